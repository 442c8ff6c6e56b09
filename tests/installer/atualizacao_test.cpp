// The checkout's update check against a real FTP server on the loopback.

#include "installer/Ferramentas.h"
#include "installer/Pacote.h"
#include "platform/core/Cp1252.h"
#include "tests/installer/Apoio.h"
#include "tests/installer/ServidorTeste.h"
#include "tests/support/TempDir.h"
#include "update/Atualizacao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <signal.h>

using namespace kpdv;
using kpdv::test::escreve;
using kpdv::test::le;
using kpdv::test::pack;
using namespace kpdv::update;
using kpdv::test::ServidorPython;
using kpdv::test::TempDir;
using R = Verificacao::Resultado;

// Only [EMPRESA] counts: the same shop under [GERAL] and a shop listed under [OUTRA] are both
// passed over. The key matches whatever its case and with spaces around the equals sign, even
// after a UTF-8 byte order mark. An empty value, a shop not found and an empty list all give
// "ERRO".
TEST(ListaDeVersoes, PacoteDaLoja) {
    const QByteArray ini = "\xEF\xBB\xBF[GERAL]\r\nLOJA CENTRO=V0_1V0_2\r\n[EMPRESA]\r\n; comentario\r\n"
                           "Loja Centro = V1_0_5_0V1_0_6_0\r\nLOJA NORTE=\r\n[OUTRA]\r\nLOJA SUL=V1V2\r\n";
    EXPECT_EQ(PacoteDaLoja(ini, "LOJA CENTRO"), "V1_0_5_0V1_0_6_0");
    EXPECT_EQ(PacoteDaLoja(ini, "LOJA NORTE"), "ERRO");
    EXPECT_EQ(PacoteDaLoja(ini, "LOJA SUL"), "ERRO");
    EXPECT_EQ(PacoteDaLoja("", "LOJA"), "ERRO");
    EXPECT_EQ(PacoteDaLoja(toCp1252("[EMPRESA]\nSÃO JOÃO=V1_0V1_1\n"), "SÃO JOÃO"), "V1_0V1_1");
    // The target is what follows the second V, so V1_0_5_0V1_0_10_0 gives 1_0_10_0, and a name
    // with a single version gives an empty string.
    EXPECT_EQ(VersaoAlvo("V1_0_5_0V1_0_10_0"), "1_0_10_0");
    EXPECT_EQ(VersaoAlvo("V1_0_5_0"), "");
}

TEST(ListaDeVersoes, ArgumentosDoInstalador) {
    // The two shop names go in as "LOJA LTDA", "LOJA" and come out in the opposite order, since
    // the installer reads its arguments by position.
    EXPECT_EQ(ArgumentosInstalador("TOKEN123", "/p/Atualizacoes/V1V2.qpk", "1.0.5.0", {"LOJA LTDA", "LOJA"},
                                   "9001"),
              (QStringList{"TOKEN123", "/p/Atualizacoes/V1V2.qpk", "1.0.5.0", "LOJA", "LOJA LTDA", "TARVELLO",
                           "9001"}));
}

namespace {

// SetUp builds a signed package and its list inside the FTP tree but starts no server. Each test
// calls inicia() before servidor(), which reads the port from ftp.
class Servidor : public ::testing::Test {
protected:
    // Stays the first member: raiz and pasta are initialised from it, and reverse destruction
    // stops the server in ftp before dir goes.
    TempDir dir;
    QString raiz = dir.file("ftp");
    QString pasta = dir.file("programa");
    QString nome = "V1_0_5_0V1_0_6_0";
    QString remoto;
    QByteArray chave;
    std::unique_ptr<ServidorPython> ftp;

    void SetUp() override {
        QDir().mkpath(pasta);
        ASSERT_EQ(pack({"keygen", dir.file("chaves")}), 0);
        chave = installer::LeChave(dir.file("chaves/kestro-pack.pub"), 32);
        const QString origem = dir.file("origem");
        QDir().mkpath(origem + "/V1_0_5_0");
        QDir().mkpath(origem + "/V1_0_6_0");
        // Incompressible, so that a throttled transfer takes a while.
        QByteArray grande(200 * 1024, '\0');
        // fillRange counts 32-bit words, hence the division: 204800 bytes are 51200 words.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(grande.data()), grande.size() / 4);
        QFile f(origem + "/Tillfront");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(grande);
        f.close();
        remoto = raiz + "/base/KestroPdvSAT/" + nome;
        ASSERT_EQ(pack({"build", "--key", dir.file("chaves/kestro-pack.sec"), "--token", "TOKEN123", "--from",
                        "1.0.5.0", "--to", "1.0.6.0", origem, remoto}),
                  0);
        // Comes after the build, which creates the folders under raiz; QFile::open makes no
        // missing directories, so an earlier call would fail.
        lista("[EMPRESA]\r\nLOJA CENTRO=" + nome.toUtf8() + "\r\n");
    }
    void lista(const QByteArray& texto) {
        QFile f(raiz + "/base/KestroPdvSAT/KestroPdvSAT.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(texto);
    }
    // Returns once the server has announced its port, so a test can connect straight away. Port 0
    // lets a free one be picked; a given port lets a restarted server keep its address.
    void inicia(int limite = 0, int porta = 0) {
        ftp = std::make_unique<ServidorPython>(test::scriptTeste("servidor_ftp.py"),
                                               QStringList{"--raiz", raiz, "--usuario", "loja", "--senha",
                                                           "s3nha", "--porta", QString::number(porta),
                                                           "--limite", QString::number(limite)});
    }
    ServidorFtp servidor(const QString& senha = "s3nha") {
        return {"127.0.0.1:" + QString::number(ftp->porta()), "loja", senha, "/base/"};
    }
    QString local() const { return pasta + "/Atualizacoes/" + nome + ".qpk"; }
    QString doServidor() const { return remoto + "/" + nome + ".qpk"; }
};

} // namespace

TEST_F(Servidor, BaixaEVerificaOPacote) {
    inicia();
    QStringList etapas;
    qint64 ultimo = 0;
    Etapas e;
    e.status = [&](const QString& s) { etapas << s; };
    e.progresso = [&](qint64 recebido, qint64) { ultimo = recebido; };
    const Verificacao v = VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave, e);
    ASSERT_EQ(v.resultado, R::Baixado) << v.erro.toStdString();
    EXPECT_EQ(v.pacote, local());
    EXPECT_EQ(le(local()), le(doServidor()));
    // The last progress report must equal the full package size, not merely come close to it.
    EXPECT_EQ(ultimo, QFileInfo(doServidor()).size());
    EXPECT_EQ(etapas.first(), "Procurando por novas atualizações...");
    EXPECT_EQ(etapas.last(), "Baixando pacote de atualizações...\n" + nome + ".qpk");
    EXPECT_FALSE(QFile::exists(pasta + "/temp.up_"));
}

TEST_F(Servidor, NadaABaixar) {
    inicia();
    EXPECT_EQ(VerificaEBaixa(servidor(), "LOJA NORTE", "1.0.5.0", pasta, chave).resultado, R::NaoListada);
    // 1.0.10.0 is newer than 1.0.6.0, though a text comparison says otherwise.
    for (const char* versao : {"1.0.6.0", "1.0.10.0"})
        EXPECT_EQ(VerificaEBaixa(servidor(), "LOJA CENTRO", versao, pasta, chave).resultado, R::JaAtualizado);
    EXPECT_FALSE(QFile::exists(local()));
    // A refused login gives the same result as an unreachable server.
    EXPECT_EQ(VerificaEBaixa(servidor("errada"), "LOJA CENTRO", "1.0.5.0", pasta, chave).resultado,
              R::ErroConexao);
    // para() ends the process but keeps the object, so servidor() still yields the old port, where
    // nothing listens any more.
    ftp->para();
    EXPECT_EQ(VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave).resultado, R::ErroConexao);
}

TEST_F(Servidor, ServidorSomeNoMeioERetomaDepois) {
    inicia(64 * 1024);
    const int porta = ftp->porta();
    // Read once, while the server runs: processId() turns 0 after the process ends, and kill()
    // with 0 would signal the test's own process group.
    const qint64 pid = ftp->pid();
    Etapas e;
    e.progresso = [&](qint64 recebido, qint64) {
        // The package carries 200 KiB of random data, so at 60 KiB much of it is still to come,
        // and the limit given to inicia() keeps it from arriving before the kill.
        if (recebido >= 60 * 1024) ::kill(pid_t(pid), SIGKILL);
    };
    const Verificacao v = VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave, e);
    EXPECT_EQ(v.resultado, R::ErroDownload) << v.erro.toStdString();
    // An interrupted download leaves its part at the final path, which is what the second run
    // continues from.
    const qint64 parcial = QFileInfo(local()).size();
    EXPECT_GT(parcial, 0);
    EXPECT_LT(parcial, QFileInfo(doServidor()).size());

    // The old object goes first, because make_unique would otherwise start the new server on the
    // same port while the old one still exists.
    ftp.reset();
    inicia(0, porta);
    qint64 primeiro = -1;
    Etapas retoma;
    retoma.progresso = [&](qint64 recebido, qint64) {
        // Keeps the first non-zero count. A resumed transfer starts counting from the bytes on
        // disk, while a fresh one would first report a smaller number than parcial.
        if (primeiro < 0 && recebido > 0) primeiro = recebido;
    };
    const Verificacao w = VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave, retoma);
    ASSERT_EQ(w.resultado, R::Baixado) << w.erro.toStdString();
    EXPECT_GE(primeiro, parcial) << "resumed, not started over";
    EXPECT_EQ(le(local()), le(doServidor()));
}

TEST_F(Servidor, ParteCorrompidaEDescartadaEBaixadaDeNovo) {
    inicia();
    QDir().mkpath(pasta + "/Atualizacoes");
    QFile f(local());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These 1000 bytes are shorter than the package and so pass for an interrupted download.
    // Continuing from them gives a file that cannot match its signature, yet the same call must
    // still end with Baixado and the server's exact bytes.
    f.write(QByteArray(1000, 'x'));
    f.close();
    const Verificacao v = VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave);
    ASSERT_EQ(v.resultado, R::Baixado) << v.erro.toStdString();
    EXPECT_EQ(le(local()), le(doServidor()));
}

TEST_F(Servidor, AssinaturaFalsaNaoFicaNoDisco) {
    // A second key pair signs the untouched package, so the signature is well formed but does not
    // match chave, the public key from SetUp.
    ASSERT_EQ(pack({"keygen", dir.file("intruso")}), 0);
    QFile::remove(doServidor() + ".sig");
    QFile s(doServidor() + ".sig");
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(
        installer::AssinaArquivo(doServidor(), installer::LeChave(dir.file("intruso/kestro-pack.sec"), 64)));
    s.close();
    inicia();
    const Verificacao v = VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave);
    EXPECT_EQ(v.resultado, R::ErroIntegridade);
    // Unlike an interrupted download, a package that fails verification leaves nothing behind to
    // resume.
    EXPECT_FALSE(QFile::exists(local()));
    // With no signature on the server at all, the outcome is the same integrity error.
    QFile::remove(doServidor() + ".sig");
    EXPECT_EQ(VerificaEBaixa(servidor(), "LOJA CENTRO", "1.0.5.0", pasta, chave).resultado,
              R::ErroIntegridade);
}
