// Package rules: versions, signatures, the maker's tool and the extractor.

#include "installer/Ferramentas.h"
#include "installer/Pacote.h"
#include "tests/installer/Apoio.h"
#include "tests/installer/ZipTeste.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kpdv::installer;
using kpdv::test::criaZipTeste;
using kpdv::test::EntradaZip;
using kpdv::test::escreve;
using kpdv::test::kestroPack;
using kpdv::test::TempDir;

namespace {

using Saida = kpdv::test::SaidaComando;

// Runs the extractor as a function inside the test. The stream has to be flushed before its text
// is copied into the result; the standard output field stays empty.
Saida qelnet(const QStringList& args) {
    QString err;
    QTextStream se(&err);
    const int rc = Qelnet(args, se);
    se.flush();
    return {rc, {}, err};
}

// The full set of switches, then the archive and the target folder, which come last. Tests put
// extra switches in front.
QStringList linhaInstalador(const QString& senha, const QString& arquivo, const QString& pasta) {
    return {"-dir=relative",  "-over=all", "-path=specify", "-silent", "-nozipextension",
            "-pass=" + senha, "-extr",     arquivo,         pasta};
}

} // namespace

TEST(Versoes, NumeroEOrdem) {
    // Each part after the first takes five digits: 1, 00000, 00006, 00000 read together give
    // 1000000000600000. Parts missing at the end count as zero, so 1_0_6 has the same value.
    EXPECT_EQ(FormatVersao("1_0_6_0"), 1000000000600000LL);
    EXPECT_EQ(FormatVersao("1.0.6.0"), 1000000000600000LL);
    EXPECT_EQ(FormatVersao("1_0_6"), 1000000000600000LL);
    EXPECT_EQ(FormatVersao("1_0_6_"), 1000000000600000LL);
    EXPECT_EQ(ComparaVersoes("1.0.10.0", "1_0_6_0"), 1); // a text comparison would say older
    EXPECT_EQ(ComparaVersoes("1.0.6.0", "1_0_6_0"), 0);
    EXPECT_EQ(ComparaVersoes("1.0.5.9", "1.0.6.0"), -1);
    EXPECT_EQ(ComparaVersoes("2.0.0.0", "1.99999.99999.99999"), 1);
    // Refused are empty text, letters, a fifth part, 100000 because it needs six digits, a
    // negative part and an empty first part. An empty last part, as in 1_0_6_ above, is accepted.
    for (const char* ruim : {"", "x", "1_a_0_0", "1_0_0_0_0", "1_100000_0_0", "1_-1_0_0", "_1"})
        EXPECT_FALSE(FormatVersao(ruim)) << ruim;
}

TEST(Versoes, NomeDoPacote) {
    // The folder and extension are dropped and the name is cut at its second V. MontaNomePacote()
    // goes the other way, from dotted versions.
    const auto n = LeNomePacote("/x/Atualizacoes/V1_0_5_0V1_0_10_0.qpk");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->nome, "V1_0_5_0V1_0_10_0");
    EXPECT_EQ(n->de, "1_0_5_0");
    EXPECT_EQ(n->para, "1_0_10_0");
    EXPECT_EQ(MontaNomePacote("1.0.5.0", "1.0.6.0"), "V1_0_5_0V1_0_6_0");
    // Both versions must be present and numeric, and they must be in the file name: V1V2 as a
    // folder does not count.
    for (const char* ruim :
         {"pacote.qpk", "V1_0_5_0.qpk", "V1_0_5_0V.qpk", "V1_0_5_0V1_x_6_0.qpk", "../V1V2/x.qpk"})
        EXPECT_FALSE(LeNomePacote(ruim)) << ruim;
}

// Drives the maker's tool through its command line. build() and verify() return the outcome
// unchecked because many tests expect them to fail.
class Pack : public ::testing::Test {
protected:
    TempDir dir;
    QString chaves = dir.file("chaves");
    QString origem = dir.file("origem");
    QString saida = dir.file("saida");
    // Has to match the versions that build() passes, as the tool names the file itself.
    QString pacote = saida + "/V1_0_5_0V1_0_6_0.qpk";

    void SetUp() override {
        ASSERT_EQ(kestroPack({"keygen", chaves}).codigo, 0);
        escreve(origem + "/V1_0_5_0/001-LOCAL.sql", "SELECT 1;");
        escreve(origem + "/V1_0_6_0/001-RET-X.sql", "SELECT 2;");
        escreve(origem + "/Tillfront", "#!/bin/sh\necho novo\n");
        // The execute permission must be in the source, since the extraction test checks that it
        // survives packing.
        QFile::setPermissions(origem + "/Tillfront",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    Saida build(const QString& token = "TOKEN123") {
        return kestroPack({"build", "--key", chaves + "/kestro-pack.sec", "--token", token, "--from",
                           "1.0.5.0", "--to", "1.0.6.0", origem, saida});
    }
    Saida verify() { return kestroPack({"verify", "--key", chaves + "/kestro-pack.pub", pacote}); }
};

TEST_F(Pack, ChavesAssinamEVerificam) {
    const auto permissoes = QFileInfo(chaves + "/kestro-pack.sec").permissions();
    EXPECT_TRUE(permissoes & QFileDevice::ReadOwner);
    EXPECT_FALSE(permissoes & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                               QFileDevice::WriteOther))
        << "the secret key is its owner's alone";
    // Replacing the keys would leave the packages already signed with them unverifiable by the new
    // public key.
    EXPECT_NE(kestroPack({"keygen", chaves}).codigo, 0) << "an existing key pair is never replaced";

    const Saida b = build();
    ASSERT_EQ(b.codigo, 0) << b.err.toStdString();
    EXPECT_TRUE(QFile::exists(pacote + ".sig"));
    EXPECT_EQ(verify().codigo, 0);

    // Any changed byte, a missing signature or another maker's key fails.
    QFile f(pacote);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Flips one bit in the middle of the file. Reading the byte moves the position on, so it must
    // seek back before writing. Closing the file puts the change on disk before verify() reads it.
    f.seek(f.size() / 2);
    char c;
    f.getChar(&c);
    f.seek(f.size() / 2);
    f.putChar(char(c ^ 1));
    f.close();
    EXPECT_EQ(verify().codigo, 1);
    // Builds the package and its signature afresh, so that the next failure comes from the other
    // key and not from the changed byte.
    build();
    ASSERT_EQ(kestroPack({"keygen", dir.file("outro")}).codigo, 0);
    EXPECT_EQ(kestroPack({"verify", "--key", dir.file("outro") + "/kestro-pack.pub", pacote}).codigo, 1);
    QFile::remove(pacote + ".sig");
    const Saida semAssinatura = verify();
    EXPECT_EQ(semAssinatura.codigo, 1);
    EXPECT_TRUE(semAssinatura.err.contains("não encontrada")) << semAssinatura.err.toStdString();
}

TEST_F(Pack, BuildRecusaEntradaRuim) {
    // Exit code 2 means the command line itself is wrong: a token that is too short, equal
    // versions, or an unknown or missing command. Code 1 means the command was understood but the
    // work failed.
    EXPECT_EQ(build("CURTO").codigo, 2);
    EXPECT_EQ(kestroPack({"build", "--key", chaves + "/kestro-pack.sec", "--token", "TOKEN123", "--from",
                          "1.0.6.0", "--to", "1.0.6.0", origem, saida})
                  .codigo,
              2);
    EXPECT_EQ(kestroPack({"build", "--key", chaves + "/kestro-pack.pub", "--token", "TOKEN123", "--from",
                          "1.0.5.0", "--to", "1.0.6.0", origem, saida})
                  .codigo,
              1)
        << "a public key is no secret key";
    QDir(origem + "/V1_0_6_0").removeRecursively();
    EXPECT_EQ(build().codigo, 1);
    EXPECT_FALSE(QFile::exists(pacote));
    EXPECT_EQ(kestroPack({"frobnicate"}).codigo, 2);
    EXPECT_EQ(kestroPack({}).codigo, 2);
}

TEST_F(Pack, QelnetExtraiOPacoteComAsPastasEOExecutavel) {
    ASSERT_EQ(build().codigo, 0);
    const QString destino = dir.file("Temp");
    const Saida r = qelnet(linhaInstalador("TOKEN123", pacote, destino));
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(destino + "/V1_0_5_0/001-LOCAL.sql"));
    EXPECT_TRUE(QFile::exists(destino + "/V1_0_6_0/001-RET-X.sql"));
    EXPECT_TRUE(QFileInfo(destino + "/Tillfront").isExecutable());

    // A wrong password has its own code, and Tillfront, which would land at the top of the folder,
    // must not be left there.
    const Saida senha = qelnet(linhaInstalador("ERRADA12", pacote, dir.file("Temp2")));
    EXPECT_EQ(senha.codigo, int(Extracao::Codigo::Senha)) << senha.err.toStdString();
    EXPECT_TRUE(QDir(dir.file("Temp2")).entryList(QDir::Files).isEmpty());

    // A truncated download.
    QFile::copy(pacote, dir.file("meio.qpk"));
    // A ZIP file keeps its directory at the end, so half a file cannot be opened as an archive.
    // That is reported as a file error and not as a wrong password.
    QFile::resize(dir.file("meio.qpk"), QFileInfo(pacote).size() / 2);
    EXPECT_EQ(qelnet(linhaInstalador("TOKEN123", dir.file("meio.qpk"), dir.file("Temp3"))).codigo,
              int(Extracao::Codigo::Arquivo));
}

TEST(Qelnet, MetodoTradicional) {
    TempDir dir;
    // Locked with the older PKWARE method, which the extractor must read as well.
    criaZipTeste(dir.file("t.zip"), {{"V1_0_6_0/a.sql", "SELECT 1;"}, {"b.txt", "bb"}}, "TOKEN123",
                 ZIP_EM_TRAD_PKWARE);
    ASSERT_EQ(qelnet(linhaInstalador("TOKEN123", dir.file("t.zip"), dir.file("out"))).codigo, 0);
    QFile f(dir.file("out/V1_0_6_0/a.sql"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "SELECT 1;");
}

TEST(Qelnet, RecusaEntradasQueSaemDaPastaSemGravarNada) {
    struct Caso {
        const char* nome;
        EntradaZip entrada;
        Extracao::Codigo codigo;
    };
    // The second case goes down one folder and up two, so it ends outside even though it starts
    // inside. The last entry is a symbolic link, refused as such whatever its name.
    const QList<Caso> casos = {
        {"pai", {"../fora.txt", "x"}, Extracao::Codigo::Inseguro},
        {"pai no meio", {"a/../../fora.txt", "x"}, Extracao::Codigo::Inseguro},
        {"absoluto", {"/tmp/fora.txt", "x"}, Extracao::Codigo::Inseguro},
        {"barra invertida", {"..\\fora.txt", "x"}, Extracao::Codigo::Inseguro},
        {"unidade", {"C:/fora.txt", "x"}, Extracao::Codigo::Inseguro},
        {"link", {"ln", "/etc/passwd", true}, Extracao::Codigo::Inseguro},
    };
    for (const Caso& c : casos) {
        TempDir dir;
        // A good entry comes first on purpose. It must not be written either, so all entries have
        // to be checked before the first is extracted.
        criaZipTeste(dir.file("z.zip"), {{"ok.txt", "primeiro"}, c.entrada}, "TOKEN123");
        // The target is one level down so that ../fora.txt would land in out, inside the temporary
        // folder, where the test can look for it.
        const Saida r = qelnet(linhaInstalador("TOKEN123", dir.file("z.zip"), dir.file("out/dentro")));
        EXPECT_EQ(r.codigo, int(c.codigo)) << c.nome << ": " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.file("out/dentro/ok.txt"))) << c.nome;
        EXPECT_FALSE(QFile::exists(dir.file("out/fora.txt"))) << c.nome;
    }
}

TEST(Qelnet, LinkJaNaPastaNaoDesviaAEscrita) {
    TempDir dir;
    QDir().mkpath(dir.file("out"));
    QDir().mkpath(dir.file("alheia"));
    // The entry name V1/a.sql is harmless by itself. The trouble is the link already at out/V1,
    // which would carry the write into the other folder, so the target must be checked on disk
    // too.
    QFile::link(dir.file("alheia"), dir.file("out/V1"));
    criaZipTeste(dir.file("z.zip"), {{"V1/a.sql", "x"}}, "TOKEN123");
    EXPECT_EQ(qelnet(linhaInstalador("TOKEN123", dir.file("z.zip"), dir.file("out"))).codigo,
              int(Extracao::Codigo::Inseguro));
    EXPECT_FALSE(QFile::exists(dir.file("alheia/a.sql")));
}

TEST(Qelnet, LimiteDeTamanhoEUso) {
    TempDir dir;
    criaZipTeste(dir.file("z.zip"), {{"a.bin", QByteArray(4000, 'a')}, {"b.bin", QByteArray(4000, 'b')}},
                 "TOKEN123");
    QStringList args = linhaInstalador("TOKEN123", dir.file("z.zip"), dir.file("out"));
    // The limit applies to the sum: two files of 4000 bytes make 8000. At 7000 even a.bin, which
    // would fit, is not written; at exactly 8000 extraction goes ahead.
    EXPECT_EQ(qelnet(QStringList{"-max=7000"} + args).codigo, int(Extracao::Codigo::Tamanho));
    EXPECT_FALSE(QFile::exists(dir.file("out/a.bin")));
    EXPECT_EQ(qelnet(QStringList{"-max=8000"} + args).codigo, 0);

    // Usage errors are no arguments, no target folder, no password and an unknown switch. A
    // correct line naming an archive that does not exist is a file error instead.
    EXPECT_EQ(qelnet({}).codigo, int(Extracao::Codigo::Uso));
    EXPECT_EQ(qelnet({"-pass=x", "-extr", dir.file("z.zip")}).codigo, int(Extracao::Codigo::Uso));
    EXPECT_EQ(qelnet({"-extr", dir.file("z.zip"), dir.file("o")}).codigo, int(Extracao::Codigo::Uso));
    EXPECT_EQ(qelnet(QStringList{"-bogus"} + args).codigo, int(Extracao::Codigo::Uso));
    EXPECT_EQ(qelnet(linhaInstalador("x", dir.file("nao-existe.zip"), dir.file("o"))).codigo,
              int(Extracao::Codigo::Arquivo));
}
