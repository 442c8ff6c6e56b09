#include "platform/scale/P05.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

using kpdv::test::TempDir;

namespace {

// A scale on the master side of a pseudo-terminal: each weight request (ENQ)
// takes the next queued answer; with none queued the scale stays silent.
class BalancaPty {
public:
    BalancaPty() {
        m_mestre = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_mestre < 0 || grantpt(m_mestre) != 0 || unlockpt(m_mestre) != 0) return;
        m_escravo = QString::fromLocal8Bit(ptsname(m_mestre));
        // Held open so the line never hangs up between the library's opens.
        m_escravoFd = ::open(ptsname(m_mestre), O_RDWR | O_NOCTTY);
        m_leitor = std::thread([this] { atende(); });
    }
    ~BalancaPty() {
        m_parar = true;
        if (m_leitor.joinable()) m_leitor.join();
        if (m_escravoFd >= 0) ::close(m_escravoFd);
        if (m_mestre >= 0) ::close(m_mestre);
    }
    bool ok() const { return m_escravoFd >= 0; }
    QString dispositivo() const { return m_escravo; }

    void responde(const QByteArray& bytes) {
        const std::lock_guard<std::mutex> l(m_mutex);
        m_respostas.push_back(bytes);
    }
    static QByteArray quadro(const QByteArray& conteudo) { return '\x02' + conteudo + '\x03'; }
    int pedidos() const { return m_pedidos; }
    QByteArray outrosBytes() const {
        const std::lock_guard<std::mutex> l(m_mutex);
        return m_outros;
    }

private:
    void atende() {
        while (!m_parar) {
            pollfd p{m_mestre, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[64];
            const ssize_t n = ::read(m_mestre, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\x05') {
                    const std::lock_guard<std::mutex> l(m_mutex);
                    m_outros += buf[i];
                    continue;
                }
                ++m_pedidos;
                QByteArray resposta;
                {
                    const std::lock_guard<std::mutex> l(m_mutex);
                    if (m_respostas.empty()) continue;
                    resposta = m_respostas.front();
                    m_respostas.pop_front();
                }
                if (::write(m_mestre, resposta.constData(), size_t(resposta.size())) < 0) return;
            }
        }
    }

    int m_mestre = -1;
    int m_escravoFd = -1;
    QString m_escravo;
    std::thread m_leitor;
    std::atomic<bool> m_parar{false};
    std::atomic<int> m_pedidos{0};
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_respostas;
    QByteArray m_outros;
};

class Balanca : public ::testing::Test {
protected:
    TempDir pasta;
    BalancaPty balanca;
    char peso[6] = {'x', 'x', 'x', 'x', 'x', 'x'};

    void SetUp() override {
        ASSERT_TRUE(balanca.ok());
        qputenv("KESTROPDV_DIR", pasta.path().toUtf8());
        escreveIni(balanca.dispositivo());
    }
    void TearDown() override {
        EXPECT_EQ(FechaPorta(), P05_OK);
        qunsetenv("KESTROPDV_DIR");
    }
    void escreveIni(const QString& dispositivo, int tempoEstabilizacao = 2000) {
        pasta.write(QStringLiteral("P05.INI"),
                    QStringLiteral("[CFG]\r\nSerial=0\r\nTempoResposta=300\r\nTempoEstabilizacao=%1\r\n"
                                   "[Portas]\r\ncom1=%2\r\n")
                        .arg(tempoEstabilizacao)
                        .arg(dispositivo)
                        .toUtf8());
    }
    // 2400 baud, 7 data bits, even parity: the codes of the settings' defaults.
    static int abre() { return AbrePorta(1, 0, 0, 2); }
};

} // namespace

TEST_F(Balanca, ReadsFramedWeights) {
    struct Caso {
        const char* nome;
        QList<QByteArray> respostas;
        int esperado;
        const char* peso;
    };
    const QList<Caso> casos = {
        {"peso estável", {BalancaPty::quadro("01234")}, P05_OK, "01234"},
        {"seis dígitos com zero à frente", {BalancaPty::quadro("001500")}, P05_OK, "01500"},
        {"ruído antes do quadro",
         {QByteArray("\xff\x00\x7f", 3) + BalancaPty::quadro("00250")},
         P05_OK,
         "00250"},
        {"instável e depois estável",
         {BalancaPty::quadro("IIIII"), BalancaPty::quadro("IIIII"), BalancaPty::quadro("00750")},
         P05_OK,
         "00750"},
        {"sobrecarga", {BalancaPty::quadro("SSSSS")}, P05_SOBRECARGA, ""},
        {"seis dígitos sem zero à frente", {BalancaPty::quadro("123456")}, P05_SOBRECARGA, ""},
        {"negativo", {BalancaPty::quadro("NNNNN")}, P05_NEGATIVO, ""},
        {"letras no peso", {BalancaPty::quadro("12a45")}, P05_RESPOSTA_INVALIDA, ""},
        {"quadro curto", {BalancaPty::quadro("123")}, P05_RESPOSTA_INVALIDA, ""},
        {"bytes sem quadro", {QByteArray("lixo sem quadro")}, P05_RESPOSTA_INVALIDA, ""},
        {"quadro sem fim",
         {QByteArray("\x02"
                     "01234")},
         P05_RESPOSTA_INVALIDA,
         ""},
        {"enxurrada de bytes", {QByteArray(5000, 'z')}, P05_RESPOSTA_INVALIDA, ""},
        {"sem resposta", {}, P05_SEM_RESPOSTA, ""},
    };
    ASSERT_EQ(abre(), P05_OK);
    for (const Caso& c : casos) {
        for (const QByteArray& r : c.respostas)
            balanca.responde(r);
        std::memset(peso, 'x', sizeof peso);
        EXPECT_EQ(PegaPeso(0, peso, nullptr), c.esperado) << c.nome;
        EXPECT_STREQ(peso, c.peso) << c.nome;
        QThread::msleep(50); // let leftovers of a broken answer arrive; the next request discards them
    }
    EXPECT_TRUE(balanca.outrosBytes().isEmpty()) << "only ENQ goes to the scale";
}

TEST_F(Balanca, UnstableWeightGivesUpAfterItsTime) {
    escreveIni(balanca.dispositivo(), 400);
    ASSERT_EQ(abre(), P05_OK);
    for (int i = 0; i < 100; ++i)
        balanca.responde(BalancaPty::quadro("IIIII"));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_INSTAVEL);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_GT(balanca.pedidos(), 1);
    EXPECT_STREQ(peso, "");
}

TEST_F(Balanca, DeliveryModeOneAlsoWritesTheWeightFile) {
    ASSERT_EQ(abre(), P05_OK);
    balanca.responde(BalancaPty::quadro("02500"));
    const QByteArray dir = pasta.path().toLocal8Bit();
    EXPECT_EQ(PegaPeso(1, peso, dir.constData()), P05_OK);
    EXPECT_STREQ(peso, "02500");
    QFile f(QDir(pasta.path()).filePath(QStringLiteral("PESO.TXT")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("02500"));

    balanca.responde(BalancaPty::quadro("02500"));
    EXPECT_EQ(PegaPeso(1, peso, "/caminho/que/nao/existe"), P05_ARQUIVO);
    EXPECT_EQ(PegaPeso(7, peso, nullptr), P05_PARAMETRO);
    EXPECT_EQ(PegaPeso(0, nullptr, nullptr), P05_PARAMETRO);
}

TEST_F(Balanca, PortAndSettingsFailuresReturnTheirCodes) {
    // Arguments out of range.
    EXPECT_EQ(AbrePorta(0, 0, 0, 2), P05_PARAMETRO);
    EXPECT_EQ(AbrePorta(1, 99, 0, 2), P05_PARAMETRO);
    EXPECT_EQ(AbrePorta(1, 0, 3, 2), P05_PARAMETRO);
    EXPECT_EQ(AbrePorta(1, 0, 0, 9), P05_PARAMETRO);
    // A port with no device in P05.INI.
    EXPECT_EQ(AbrePorta(2, 0, 0, 2), P05_PARAMETRO);
    // A device that does not exist.
    escreveIni(QStringLiteral("/dev/nao-existe-balanca"));
    EXPECT_EQ(abre(), P05_SEM_RESPOSTA);
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_PORTA_FECHADA);
    EXPECT_STREQ(peso, "");
    // No P05.INI at all.
    ASSERT_TRUE(QFile::remove(QDir(pasta.path()).filePath(QStringLiteral("P05.INI"))));
    EXPECT_EQ(abre(), P05_PARAMETRO);
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_PORTA_FECHADA);
}

TEST_F(Balanca, OpenReadCloseCycleAcrossThreads) {
    // The screen opens the port when it is shown and reads it later, possibly
    // from a worker thread.
    ASSERT_EQ(abre(), P05_OK);
    EXPECT_EQ(abre(), P05_OK); // already open with these settings
    int resultado = 0;
    char pesoThread[6] = {};
    balanca.responde(BalancaPty::quadro("00100"));
    std::unique_ptr<QThread> t(QThread::create([&] { resultado = PegaPeso(0, pesoThread, nullptr); }));
    t->start();
    ASSERT_TRUE(t->wait(10000));
    EXPECT_EQ(resultado, P05_OK);
    EXPECT_STREQ(pesoThread, "00100");

    balanca.responde(BalancaPty::quadro("00200"));
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_OK);
    EXPECT_STREQ(peso, "00200");

    EXPECT_EQ(FechaPorta(), P05_OK);
    EXPECT_EQ(FechaPorta(), P05_OK);
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_PORTA_FECHADA);

    // Other settings reopen the port.
    ASSERT_EQ(AbrePorta(1, 2, 1, 0), P05_OK);
    balanca.responde(BalancaPty::quadro("00300"));
    EXPECT_EQ(PegaPeso(0, peso, nullptr), P05_OK);
    EXPECT_STREQ(peso, "00300");
}

TEST(scale_Biblioteca, ExportsTheThreeFunctionsOnly) {
    void* h = dlopen(KPDV_P05_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* nome : {"AbrePorta", "PegaPeso", "FechaPorta"})
        EXPECT_NE(dlsym(h, nome), nullptr) << nome;
    // Nothing of the implementation leaks out.
    EXPECT_EQ(dlsym(h, "qt_plugin_instance"), nullptr);
    dlclose(h);
}
