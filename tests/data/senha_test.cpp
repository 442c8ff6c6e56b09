#include "data/Senha.h"

#include <gtest/gtest.h>

using namespace kpdv::data;

TEST(data_Senha, VerificadorConfereSomenteASenhaCerta) {
    const QString v = CriaVerificador(QStringLiteral("MARÇO2024"));
    EXPECT_TRUE(EhVerificador(v));
    EXPECT_LE(v.size(), 128); // fits USUSEN / PARSENDSCINC
    EXPECT_FALSE(v.contains(QStringLiteral("MARÇO2024")));
    EXPECT_NE(v, CriaVerificador(QStringLiteral("MARÇO2024"))); // salted

    bool atualizar = true;
    EXPECT_TRUE(ConfereSenha(v, QStringLiteral("MARÇO2024"), &atualizar));
    EXPECT_FALSE(atualizar);
    EXPECT_FALSE(ConfereSenha(v, QStringLiteral("MARCO2024"), &atualizar));
    EXPECT_FALSE(ConfereSenha(v, QStringLiteral("MARÇO2024 "), &atualizar));
    EXPECT_FALSE(ConfereSenha(v, QString(), &atualizar));
    EXPECT_FALSE(atualizar);
}

TEST(data_Senha, ValorAntigoEmClaroAceitoUmaVezESubstituido) {
    // What the login does with an old CHAR(15) column: check, then store the verifier.
    QString armazenado = QStringLiteral("SEGREDO        ");
    bool atualizar = false;
    EXPECT_FALSE(ConfereSenha(armazenado, QStringLiteral("OUTRA"), &atualizar));
    EXPECT_FALSE(atualizar);
    ASSERT_TRUE(ConfereSenha(armazenado, QStringLiteral("SEGREDO"), &atualizar));
    ASSERT_TRUE(atualizar);
    armazenado = CriaVerificador(QStringLiteral("SEGREDO"));

    EXPECT_TRUE(ConfereSenha(armazenado, QStringLiteral("SEGREDO"), &atualizar));
    EXPECT_FALSE(atualizar);
    EXPECT_FALSE(ConfereSenha(armazenado, QStringLiteral("SEGREDO        "), &atualizar));
    // A clear value that merely looks like the typed verifier text is no way in.
    EXPECT_FALSE(ConfereSenha(armazenado, armazenado, &atualizar));
}

TEST(data_Senha, ValorInvalidoNaFormaDeVerificadorNuncaConfere) {
    EXPECT_FALSE(ConfereSenha(QStringLiteral("$argon2id$lixo"), QStringLiteral("$argon2id$lixo")));
    EXPECT_FALSE(EhVerificador(QStringLiteral("SEGREDO")));
}

TEST(data_Senha, SenhaOcultaUmAsteriscoPorCaractere) {
    const struct {
        QString armazenado;
        QString mostrado;
    } casos[] = {
        {QString(), QString()},
        {QStringLiteral("ABC"), QStringLiteral("***")},
        {QStringLiteral("SEGREDO        "), QString(15, QLatin1Char('*'))},
    };
    for (const auto& k : casos)
        EXPECT_EQ(SenhaOculta(k.armazenado), k.mostrado) << k.armazenado.toStdString();
    const QString v = CriaVerificador(QStringLiteral("X"));
    EXPECT_EQ(SenhaOculta(v), QString(v.size(), QLatin1Char('*')));
}
