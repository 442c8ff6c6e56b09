#include "foundation/Biblio.h"
#include "foundation/ChaveCripto.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace kpdv;

TEST(FoundationCipherKey, CreatedOnceAndNeverReplaced) {
    test::TempDir dir;
    const QString ini = dir.file(QStringLiteral("KestroPdv.ini"));
    EXPECT_THROW(CarregaChaveCriptografia(ini), ChaveCriptoError);
    const QChar k = CriaChaveCriptografia(ini);
    EXPECT_TRUE(k.isLetterOrNumber());
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Criptografia/Chave")).toString(),
              QString(k));
    // A second init keeps the key that enciphered data depends on.
    EXPECT_EQ(CriaChaveCriptografia(ini), k);
    CarregaChaveCriptografia(ini);
    EXPECT_EQ(ChaveCriptografia(), k);
    const QString stored = Criptografa(QStringLiteral("usuario"), u'E', ChaveCriptografia());
    CarregaChaveCriptografia(ini);
    EXPECT_EQ(Criptografa(stored, u'D', ChaveCriptografia()), "usuario");
}

TEST(FoundationCipherKey, OtherSettingsOfTheFileAreKept) {
    test::TempDir dir;
    const QString ini = dir.write(QStringLiteral("KestroPdv.ini"), "[Geral]\nIdioma=pt_BR\n");
    CriaChaveCriptografia(ini);
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Geral/Idioma")).toString(), "pt_BR");
}

TEST(FoundationCipherKey, MissingOrInvalidSettingIsAClearError) {
    test::TempDir dir;
    struct Case {
        const char* content;
        const char* message;
    };
    const Case cases[] = {
        {"[Outro]\nChave=K\n", "Chave de criptografia não configurada em "},
        {"[Criptografia]\nChave=\n", "Chave de criptografia não configurada em "},
        {"[Criptografia]\nChave=AB\n", "Chave de criptografia inválida em "},
        {"[Criptografia]\nChave=\"\\t\"\n", "Chave de criptografia inválida em "},
        {"[Criptografia]\nChave=\xE4\xB8\xAD\n",
         "Chave de criptografia inválida em "}, // outside the code page
    };
    for (const Case& c : cases) {
        const QString ini = dir.write(QStringLiteral("KestroPdv.ini"), c.content);
        try {
            CarregaChaveCriptografia(ini);
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const ChaveCriptoError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.message))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(ini)) << e.message().toStdString();
        }
    }
    // An invalid key is not silently replaced by a new one.
    EXPECT_THROW(CriaChaveCriptografia(dir.file(QStringLiteral("KestroPdv.ini"))), ChaveCriptoError);
}
