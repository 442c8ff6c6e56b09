#include "foundation/Segredo.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kpdv;

TEST(Segredo, SealsWithTheKeyFileAndOpensOnlyWithIt) {
    test::TempDir dir;
    const QString chave = dir.file(QStringLiteral("a.key"));
    EXPECT_THROW(Segredo::sela(QStringLiteral("x"), chave), std::runtime_error);
    Segredo::criaChaveSeFaltar(chave);
    EXPECT_EQ(QFile::permissions(chave) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    const QByteArray conteudo = [&] {
        QFile f(chave);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    Segredo::criaChaveSeFaltar(chave); // an existing key is never replaced
    QFile f(chave);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), conteudo);

    const QString claro = QStringLiteral("código 'ativação' 123");
    const QString selado = Segredo::sela(claro, chave);
    EXPECT_TRUE(Segredo::selado(selado));
    EXPECT_FALSE(selado.contains(QStringLiteral("123")));
    EXPECT_NE(Segredo::sela(claro, chave), selado); // fresh nonce each time
    EXPECT_EQ(Segredo::abre(selado, chave), claro);

    // A value from before sealing reads as it is; an empty one stays empty.
    EXPECT_EQ(Segredo::abre(QStringLiteral("12345678"), chave), QStringLiteral("12345678"));
    EXPECT_EQ(Segredo::sela(QString(), chave), QString());

    const QString outra = dir.file(QStringLiteral("b.key"));
    Segredo::criaChaveSeFaltar(outra);
    EXPECT_THROW(Segredo::abre(selado, outra), std::runtime_error);
    QString adulterado = selado;
    const int meio = 5 + 20; // inside the cipher text, far from the padding
    adulterado[meio] = adulterado[meio] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_THROW(Segredo::abre(adulterado, chave), std::runtime_error);
    EXPECT_THROW(Segredo::abre(QStringLiteral("enc1:@@@"), chave), std::runtime_error);
}
