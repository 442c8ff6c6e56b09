/*
 * Tests the SAT device layer against a fake libsat.so that takes its answers and delays from files
 * in a temporary folder and records the calls it gets there. The first tests check library loading
 * and the session-number file alone. The fixture tests then drive a whole SatDevice: configura,
 * inicializa, a command, and a comparison of the returned RespostaSAT with the log and the fake's
 * own record. The session file in the state folder links them, since a number is stored before a
 * call and a sale without a usable answer stays pending there until it is recovered or discarded.
 */
#include "platform/sat/device/SatDevice.h"
#include "platform/core/Cp1252.h"
#include "platform/sat/device/SatLibrary.h"
#include "platform/sat/device/SessoesSAT.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kpdv::sat;

namespace {

const QString kPastaFake = QStringLiteral(SATFAKE_PASTA); // holds libsat.so
const QString kPastaFakeIncompleta =
    QStringLiteral(SATFAKE_PASTA_INCOMPLETA); // libsat.so without BloquearSAT
// Two tests repeat this value as a literal, in a programmed answer, in the list of secrets
// searched for and in an expected byte string, so a new value must be changed there too. Being
// plain ASCII, it has the same bytes in UTF-8 and in Windows-1252.
const QString kCodigo = QStringLiteral("Segredo#2024");

// One call as the fake library recorded it.
struct Registro {
    QString funcao;
    int sessao = 0;
    bool noDisco = false;
    QByteArray codigo, texto1, texto2;
    int inteiro = 0;
};

// Builds a successful sale answer. The {sessao} mark sits where the session number of the call has
// to appear, because an answer carrying another number is refused. The Base64 field holds <CFe/>,
// which the recovery test expects back decoded from arquivo().
QByteArray respostaVenda() {
    return "{sessao}|06000|0000|Emitido com sucesso + conteúdo notas.|||" + QByteArray("<CFe/>").toBase64() +
           "|20240115103000|CFe35240112345678000199590000000010000012345678|10.00||" + QByteArray(344, 'A');
}

// Gives each test a configured but not initialized device, a folder for the fake and a separate
// one for state and log. Tests call inicializa() themselves, so they can first damage the session
// file, leave a pending sale or change the configuration.
class SatDispositivo : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("SATFAKE_DIR", QFile::encodeName(m_fake.path()));
        // Tells the fake where the device keeps its session file, the same path that pastaEstado
        // leads to. The noDisco flag of a recorded call depends on the two agreeing.
        qputenv("SATFAKE_SESSOES", QFile::encodeName(estado() + QStringLiteral("/sessoes-sat.txt")));
        m_device.setSaidaLog([this](const QString& l) { m_log << l; });
        m_device.setProvedorCodigoAtivacao([] { return kCodigo; });
        ASSERT_TRUE(m_device.configura(config()));
    }

    void TearDown() override {
        // An abandoned call must come back before the fake's folder goes away.
        aguardaLivre();
        qunsetenv("SATFAKE_DIR");
        qunsetenv("SATFAKE_SESSOES");
    }

    // A subfolder that is not there at the start of a test, so a test that writes the session file
    // by hand has to create it with mkpath first.
    QString estado() const { return m_estado.path() + QStringLiteral("/estado"); }

    ConfiguracaoSAT config() const {
        ConfiguracaoSAT c;
        c.modelo = 1;
        c.pathDll = kPastaFake + QLatin1Char('/');
        c.utf8 = true;
        c.pastaEstado = estado();
        c.arquivoLog = m_estado.file(QStringLiteral("sat.log"));
        c.tempoLimiteMs = 5000;
        return c;
    }

    // Sets the answer for later calls of one function by writing a file named after it. A second
    // write replaces the first, which lets a test change the answer between calls.
    void programa(const QString& funcao, const QByteArray& resposta) {
        m_fake.write(QStringLiteral("resposta-%1.txt").arg(funcao), resposta);
    }
    void atraso(const QString& funcao, int ms) {
        m_fake.write(QStringLiteral("atraso-%1").arg(funcao), QByteArray::number(ms));
    }

    // Reads the calls in the order they were made. A line has seven fields split by '|': function,
    // session, on-disk flag, three texts in hex and an integer. Hex keeps a '|' or line break
    // inside a text from breaking the split. Pieces with another field count are skipped, such as
    // the empty one after the last newline, and a log that does not exist yet gives an empty list,
    // meaning no call.
    QList<Registro> chamadas() const {
        QFile f(m_fake.file(QStringLiteral("chamadas.log")));
        QList<Registro> r;
        if (!f.open(QIODevice::ReadOnly)) return r;
        for (const QByteArray& linha : f.readAll().split('\n')) {
            const QList<QByteArray> c = linha.split('|');
            if (c.size() != 7) continue;
            r.append({QString::fromLatin1(c[0]), c[1].toInt(), c[2] == "1", QByteArray::fromHex(c[3]),
                      QByteArray::fromHex(c[4]), QByteArray::fromHex(c[5]), c[6].toInt()});
        }
        return r;
    }

    // Polls until the device is free while running this thread's event loop, so queued work still
    // gets done. It gives up after 10 seconds without failing the test, so a caller that depends
    // on a free device must check ocupado() afterwards.
    void aguardaLivre() {
        QDeadlineTimer prazo(10000);
        while (m_device.ocupado() && !prazo.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    bool logContem(const QString& trecho) const {
        for (const QString& l : m_log) {
            if (l.contains(trecho)) return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the device goes before the two folders it works
    // with.
    kpdv::test::TempDir m_fake;
    kpdv::test::TempDir m_estado;
    SatDevice m_device;
    QStringList m_log;
};

} // namespace

TEST(SatLibrary, LoadsFromAFolderOrAFileAndRefusesBadSetups) {
    // erro is a fragment that errorString() must contain. It stays empty for the cases that load,
    // where it is not looked at.
    struct Caso {
        const char* nome;
        QString caminho;
        int modelo;
        bool carrega;
        QString erro;
    };
    const QList<Caso> casos = {
        {"pasta com barra", kPastaFake + QLatin1Char('/'), 1, true, {}},
        {"pasta sem barra", kPastaFake, 2, true, {}},
        {"arquivo", kPastaFake + QStringLiteral("/libsat.so"), 1, true, {}},
        {"modelo 0", kPastaFake + QLatin1Char('/'), 0, false, QStringLiteral("Modelo de SAT não definido")},
        {"modelo desconhecido", kPastaFake + QLatin1Char('/'), 3, false, QStringLiteral("desconhecido")},
        {"arquivo ausente", kPastaFake + QStringLiteral("/nada/"), 1, false,
         QStringLiteral("não encontrada")},
        {"não é biblioteca", QStringLiteral(SATFAKE_NAO_BIBLIOTECA), 1, false,
         QStringLiteral("Erro ao carregar")},
        {"função ausente", kPastaFakeIncompleta + QLatin1Char('/'), 1, false, QStringLiteral("BloquearSAT")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        SatLibrary lib;
        EXPECT_EQ(lib.carrega(c.caminho, c.modelo), c.carrega) << lib.errorString().toStdString();
        EXPECT_EQ(lib.estado(), c.carrega ? SatLibrary::Estado::Carregada : SatLibrary::Estado::Erro);
        if (c.carrega) {
            // All three accepted spellings, folder with slash, folder without and the file itself,
            // must end in the same full path.
            EXPECT_EQ(lib.caminho(), QDir(kPastaFake).filePath(QStringLiteral("libsat.so")));
            EXPECT_NE(lib.funcoes().TrocarCodigoDeAtivacao, nullptr);
        } else {
            EXPECT_TRUE(lib.errorString().contains(c.erro)) << lib.errorString().toStdString();
            // A failed load must not leave a partly filled table. This matters most for the
            // incomplete library, which lacks just one function.
            EXPECT_EQ(lib.funcoes().ConsultarSAT, nullptr);
        }
    }
    SatLibrary incompleta;
    incompleta.carrega(kPastaFakeIncompleta, 1);
    EXPECT_EQ(incompleta.funcoesAusentes(), QStringList{QStringLiteral("BloquearSAT")});
}

TEST(SatSessoes, NeverRepeatsOneOfTheLastHundredAndPersists) {
    kpdv::test::TempDir pasta;
    SessoesSAT s(pasta.path());
    ASSERT_TRUE(s.carrega(nullptr));
    // The 101 draws yield 100001 to 100101. The window keeps the last hundred, so the oldest
    // number left is 100002.
    int proximo = 100001;
    s.setGerador([&] { return proximo++; });
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(s.nova(FuncaoSAT::ConsultarSAT, false, nullptr).has_value());
    EXPECT_EQ(s.historico().size(), SessoesSAT::kHistorico);
    EXPECT_EQ(s.historico().first(), 100002); // 100001 fell out of the window

    // Candidates: out of range, still in the window, then one that left it.
    QList<int> candidatos{42, 1000000, 100002, 100101, 100001};
    s.setGerador([&] { return candidatos.takeFirst(); });
    // The first four candidates must be turned down: 42 and 1000000 lie outside 100000 to 999999,
    // while 100002 and 100101 are the oldest and newest numbers of the window. 100001 has left it
    // and is free again. The empty list afterwards proves that all five were tried and no more.
    // The true argument makes this session the pending one.
    EXPECT_EQ(s.nova(FuncaoSAT::EnviarDadosVenda, true, nullptr), 100001);
    EXPECT_TRUE(candidatos.isEmpty());

    // A second object on the same folder sees only what reached the disk, so equal histories prove
    // that nova() saved the file itself.
    SessoesSAT relida(pasta.path());
    ASSERT_TRUE(relida.carrega(nullptr));
    EXPECT_EQ(relida.historico(), s.historico());
    ASSERT_TRUE(relida.pendente().has_value());
    EXPECT_EQ(relida.pendente()->numero, 100001);
    EXPECT_EQ(relida.pendente()->funcao, FuncaoSAT::EnviarDadosVenda);

    // A generator stuck on used numbers ends with an error, not a hang.
    s.setGerador([] { return 100050; });
    QString erro;
    EXPECT_FALSE(s.nova(FuncaoSAT::ConsultarSAT, false, &erro).has_value());
    EXPECT_FALSE(erro.isEmpty());

    // Here no generator is set and carrega() is not called, so the default source of numbers and a
    // folder with no session file are covered together.
    SessoesSAT aleatoria(pasta.path() + QStringLiteral("/outra"));
    for (int i = 0; i < 50; ++i) {
        const auto n = aleatoria.nova(FuncaoSAT::ConsultarSAT, false, nullptr);
        ASSERT_TRUE(n.has_value());
        EXPECT_GE(*n, 100000);
        EXPECT_LE(*n, 999999);
    }
}

// A file as written before the checksum came, with a pending sale.
const QByteArray kArquivoVersao1 =
    "KPDV-SESSOES-SAT 1\npendente 123456 EnviarDadosVenda 2024-01-15T10:30:00\n654321\n123456\n";

TEST(SatSessoes, ReadsFilesOfTheFirstVersion) {
    const auto c = SessoesSAT::interpreta(kArquivoVersao1, nullptr);
    ASSERT_TRUE(c.has_value());
    // The numbers keep the order of the file, oldest first. The pending number also stands in the
    // history, so it stays blocked from reuse after the pending record ends.
    EXPECT_EQ(c->historico, (QList<int>{654321, 123456}));
    ASSERT_TRUE(c->pendente.has_value());
    EXPECT_EQ(c->pendente->numero, 123456);
    EXPECT_EQ(c->pendente->funcao, FuncaoSAT::EnviarDadosVenda);
    EXPECT_EQ(c->pendente->inicio, QDateTime(QDate(2024, 1, 15), QTime(10, 30)));
}

TEST(SatSessoes, DamagedFilesAreRefusedNamingTheFileAndWhatToDo) {
    // Each entry breaks one rule of the format: the header comes first, the pending record may
    // only follow it directly, and the other lines hold one number of six digits from 100000 up.
    // The last entry loses its final three bytes, so 123456 and its newline shrink to 1234.
    const struct {
        const char* nome;
        QByteArray dados;
    } casos[] = {
        {"vazio", ""},
        {"sem cabeçalho", "123456\n"},
        {"cabeçalho alterado", "KPDV-SESSOES-SAT 3\n123456\n"},
        {"registro pendente alterado", "KPDV-SESSOES-SAT 1\npendentf 123456 EnviarDadosVenda\n"},
        {"número pendente ilegível", "KPDV-SESSOES-SAT 1\npendente 12x EnviarDadosVenda\n123456\n"},
        {"função desconhecida", "KPDV-SESSOES-SAT 1\npendente 123456 Vender\n"},
        {"pendente fora de lugar", "KPDV-SESSOES-SAT 1\n654321\npendente 123456 EnviarDadosVenda\n"},
        {"número fora da faixa", "KPDV-SESSOES-SAT 1\n099999\n"},
        {"número longo", "KPDV-SESSOES-SAT 1\n1234567\n"},
        {"linha em branco", "KPDV-SESSOES-SAT 1\n\n123456\n"},
        {"cortado", kArquivoVersao1.chopped(3)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        kpdv::test::TempDir pasta;
        pasta.write(QStringLiteral("sessoes-sat.txt"), c.dados);
        SessoesSAT s(pasta.path());
        QString erro;
        EXPECT_FALSE(s.carrega(&erro));
        EXPECT_TRUE(erro.contains(s.arquivo())) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QStringLiteral("restaure o arquivo"))) << erro.toStdString();
    }
}

// Every one-byte change and every cut of a file written today is caught:
// none is read as another history or without its pending sale.
TEST(SatSessoes, EveryOneByteChangeOrCutIsCaught) {
    kpdv::test::TempDir pasta;
    SessoesSAT s(pasta.path());
    ASSERT_TRUE(s.nova(FuncaoSAT::ConsultarSAT, false, nullptr).has_value());
    // The second number is drawn as a pending sale, so the file under test holds a history as well
    // as a pending record.
    ASSERT_TRUE(s.nova(FuncaoSAT::EnviarDadosVenda, true, nullptr).has_value());
    QFile f(s.arquivo());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    ASSERT_TRUE(SessoesSAT::interpreta(original, nullptr).has_value());

    int aceitas = 0;
    for (qsizetype i = 0; i < original.size(); ++i) {
        // Each position gets up to five replacement bytes: digits that could form another valid
        // number, separators that could split or join fields, and a letter. A byte equal to the
        // original is skipped, as that would be the intact file.
        for (const char troca : {'0', '9', ' ', '\n', 'x'}) {
            QByteArray alterado = original;
            if (alterado[i] == troca) continue;
            alterado[i] = troca;
            if (SessoesSAT::interpreta(alterado, nullptr)) ++aceitas;
        }
        // The first i bytes cover every cut, from the empty file to one that lacks just its last
        // byte.
        if (SessoesSAT::interpreta(original.first(i), nullptr)) ++aceitas;
    }
    EXPECT_EQ(aceitas, 0);
}

TEST(SatSessoes, SpecialAndHugeFilesAreRefusedAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends,
    // so a plain open and read would hang here. The directory and the line of 100000 digits cover
    // a path that is no file and a file far too large.
    kpdv::test::TempDir fifo, zero, pastaNoLugar, grande;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo.file(QStringLiteral("sessoes-sat.txt"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero.file(QStringLiteral("sessoes-sat.txt"))));
    ASSERT_TRUE(QDir(pastaNoLugar.path()).mkdir(QStringLiteral("sessoes-sat.txt")));
    grande.write(QStringLiteral("sessoes-sat.txt"), "KPDV-SESSOES-SAT 1\n" + QByteArray(100000, '1'));
    for (const auto* pasta : {&fifo, &zero, &pastaNoLugar, &grande}) {
        SessoesSAT s(pasta->path());
        QString erro;
        EXPECT_FALSE(s.carrega(&erro));
        EXPECT_TRUE(erro.contains(s.arquivo())) << erro.toStdString();
    }
}

TEST_F(SatDispositivo, ADamagedSessionFileBlocksTheSatNamingIt) {
    QDir().mkpath(estado());
    QFile f(estado() + QStringLiteral("/sessoes-sat.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("KPDV-SESSOES-SAT 1\npendentf 123456 EnviarDadosVenda\n");
    f.close();
    EXPECT_FALSE(m_device.inicializa());
    EXPECT_TRUE(m_device.errorString().contains(f.fileName())) << m_device.errorString().toStdString();
    EXPECT_EQ(m_device.EnviarDadosVenda(QStringLiteral("<CFe/>")).falha(), FalhaSAT::NaoInicializado);
    // The empty record shows that the refused sale was stopped before it reached the library.
    EXPECT_TRUE(chamadas().isEmpty());
}

// The time of a pending session only informs: an unreadable one keeps the
// session pending and recoverable instead of blocking the SAT for good.
TEST_F(SatDispositivo, APendingSessionWithABadTimeIsStillRecovered) {
    QDir().mkpath(estado());
    QFile f(estado() + QStringLiteral("/sessoes-sat.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The date is written day first instead of in the ISO form of the other files. The session
    // number and the function are still readable, and recovery needs no more than these.
    f.write("KPDV-SESSOES-SAT 1\npendente 123456 EnviarDadosVenda 15/01/2024 10:30:00\n123456\n");
    f.close();
    ASSERT_TRUE(m_device.inicializa()) << m_device.errorString().toStdString();
    ASSERT_TRUE(m_device.sessaoPendente().has_value());
    EXPECT_EQ(m_device.sessaoPendente()->numero, 123456);
    EXPECT_EQ(m_device.EnviarDadosVenda(QStringLiteral("<CFe/>")).falha(), FalhaSAT::SessaoPendente);

    EXPECT_EQ(m_device.recuperaPendente().codigoRetorno(), 11003);
    EXPECT_FALSE(m_device.sessaoPendente().has_value());
    SessoesSAT relida(estado());
    ASSERT_TRUE(relida.carrega(nullptr));
    // Recovery ends the pending record but leaves the number in the history, so it cannot be drawn
    // again right away.
    EXPECT_TRUE(relida.historico().contains(123456));
}

TEST_F(SatDispositivo, InitializationFailuresReachTheLog) {
    SatDevice d;
    QStringList log;
    d.setSaidaLog([&](const QString& l) { log << l; });
    ConfiguracaoSAT c = config();
    c.modelo = 0;
    ASSERT_TRUE(d.configura(c));
    EXPECT_FALSE(d.inicializa());
    EXPECT_FALSE(d.inicializado());
    EXPECT_TRUE(d.errorString().contains(QStringLiteral("Modelo de SAT não definido")));
    EXPECT_EQ(d.ConsultarSAT().falha(), FalhaSAT::NaoInicializado);
    // One failed initialization and one refused call must give exactly two lines, so a missing or
    // a doubled entry fails here.
    EXPECT_EQ(log.size(), 2);

    c.modelo = 1;
    c.pathDll = kPastaFakeIncompleta;
    ASSERT_TRUE(d.configura(c));
    EXPECT_FALSE(d.inicializa());
    EXPECT_TRUE(log.last().contains(QStringLiteral("BloquearSAT")));

    ASSERT_TRUE(m_device.inicializa());
    c = config();
    c.modelo = 2;
    EXPECT_FALSE(m_device.configura(c)); // not while initialized
    EXPECT_EQ(m_device.configuracao().modelo, 1);
    c.paginaDeCodigo = 437;
    c.utf8 = false;
    // Puts the model back to the one in use, so that this refusal is due to code page 437 and not
    // to a changed model. Other settings, such as the time limit, may change while the device is
    // initialized.
    c.modelo = 1;
    EXPECT_FALSE(m_device.configura(c));
}

TEST_F(SatDispositivo, EachSessionIsOnDiskBeforeTheCallAndDiffers) {
    ASSERT_TRUE(m_device.inicializa());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(m_device.ConsultarSAT().sucesso());
    EXPECT_TRUE(m_device.AtivarSAT(1, QStringLiteral("12345678000199"), 35).sucesso());

    const QList<Registro> r = chamadas();
    ASSERT_EQ(r.size(), 6);
    // A set drops duplicates, so six entries for six calls prove that no number was used twice.
    QSet<int> sessoes;
    for (const Registro& c : r) {
        EXPECT_TRUE(c.noDisco) << c.sessao;
        EXPECT_GE(c.sessao, 100000);
        EXPECT_LE(c.sessao, 999999);
        sessoes.insert(c.sessao);
    }
    EXPECT_EQ(sessoes.size(), 6);
    EXPECT_EQ(r.last().texto1, QByteArray("12345678000199"));
    EXPECT_EQ(r.last().inteiro, 135); // subComando 1, cUF 35
    EXPECT_EQ(m_device.ultimaResposta().numeroSessao(), r.last().sessao);
    EXPECT_FALSE(m_device.sessaoPendente().has_value());
}

TEST_F(SatDispositivo, AHungCallTimesOutStaysPendingAndIsRecovered) {
    ASSERT_TRUE(m_device.inicializa());
    programa(QStringLiteral("EnviarDadosVenda"), respostaVenda());
    atraso(QStringLiteral("EnviarDadosVenda"), 1500);
    ConfiguracaoSAT c = config();
    // The fake takes 1500 ms and the device waits 200 ms, which leaves over a second in which the
    // call is abandoned but still running. The checks for a busy device below rely on that gap.
    c.tempoLimiteMs = 200;
    ASSERT_TRUE(m_device.configura(c));

    // The waiting loop keeps timers (and painting) running.
    int ticks = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] { ++ticks; });
    relogio.start(10);
    const RespostaSAT r = m_device.EnviarDadosVenda(QStringLiteral("<CFe/>"));
    relogio.stop();
    // A 10 ms timer could fire about 20 times in the 200 ms wait. Asking for more than 5 leaves
    // room for a slow machine, yet still fails if the wait blocks the event loop.
    EXPECT_GT(ticks, 5);

    EXPECT_EQ(r.falha(), FalhaSAT::TempoEsgotado);
    ASSERT_TRUE(m_device.sessaoPendente().has_value());
    const int sessao = m_device.sessaoPendente()->numero;
    EXPECT_EQ(r.numeroSessao(), sessao);
    EXPECT_EQ(m_device.sessaoPendente()->funcao, FuncaoSAT::EnviarDadosVenda);
    EXPECT_TRUE(logContem(QStringLiteral("sem resposta em 200 ms")));

    // The abandoned thread is still inside the library.
    EXPECT_TRUE(m_device.ocupado());
    EXPECT_EQ(m_device.ConsultarSAT().falha(), FalhaSAT::Ocupado);
    aguardaLivre();
    ASSERT_FALSE(m_device.ocupado());
    EXPECT_TRUE(logContem(QStringLiteral("após o tempo limite")));
    EXPECT_EQ(m_device.sessaoPendente()->numero, sessao); // a late answer does not settle it

    // No second coupon while the first one is unknown.
    EXPECT_EQ(m_device.EnviarDadosVenda(QStringLiteral("<CFe/>")).falha(), FalhaSAT::SessaoPendente);
    EXPECT_EQ(m_device.CancelarUltimaVenda(QStringLiteral("CFe1"), QStringLiteral("<CFeCanc/>")).falha(),
              FalhaSAT::SessaoPendente);
    EXPECT_TRUE(m_device.ConsultarSAT().sucesso()); // other commands go on
    EXPECT_EQ(m_device.sessaoPendente()->numero, sessao);

    // Recovery sends ConsultarNumeroSessao with the pending number as its argument. The result
    // carries the function and session of the original sale, not those of the query, so a caller
    // can treat it as the sale's own answer.
    const RespostaSAT recuperada = m_device.recuperaPendente();
    ASSERT_TRUE(recuperada.sucesso()) << recuperada.erro().toStdString();
    EXPECT_EQ(recuperada.funcao(), FuncaoSAT::EnviarDadosVenda);
    EXPECT_EQ(recuperada.numeroSessao(), sessao);
    EXPECT_EQ(recuperada.arquivo(), QByteArray("<CFe/>"));
    EXPECT_FALSE(m_device.sessaoPendente().has_value());
    EXPECT_EQ(chamadas().last().funcao, QStringLiteral("ConsultarNumeroSessao"));
    EXPECT_EQ(chamadas().last().inteiro, sessao);

    // The 200 ms limit still applies, so with the old delay this sale would time out as well.
    atraso(QStringLiteral("EnviarDadosVenda"), 0);
    EXPECT_TRUE(m_device.EnviarDadosVenda(QStringLiteral("<CFe/>")).sucesso());
    EXPECT_FALSE(m_device.sessaoPendente().has_value());
}

TEST_F(SatDispositivo, APendingSessionSurvivesARestart) {
    // What a crash in the middle of a sale leaves behind.
    {
        SessoesSAT s(estado());
        // Draws a pending number and drops the object without settling it, so the file is left as
        // if the program had ended between saving the number and getting the answer.
        ASSERT_TRUE(s.nova(FuncaoSAT::EnviarDadosVenda, true, nullptr).has_value());
    }
    ASSERT_TRUE(m_device.inicializa());
    ASSERT_TRUE(m_device.sessaoPendente().has_value());
    EXPECT_TRUE(logContem(QStringLiteral("sem resposta")));
    EXPECT_EQ(m_device.EnviarDadosVenda(QStringLiteral("<CFe/>")).falha(), FalhaSAT::SessaoPendente);

    // The device never saw it: the pending record ends and the sale may go.
    const RespostaSAT r = m_device.recuperaPendente();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.codigoRetorno(), 11003);
    EXPECT_FALSE(m_device.sessaoPendente().has_value());
    // The first recovery cleared the record, so a second one has nothing to ask about and is
    // refused.
    EXPECT_EQ(m_device.recuperaPendente().falha(), FalhaSAT::ArgumentoInvalido);
}

TEST_F(SatDispositivo, UnusableAnswersAreRefusedAndKeepTheSalePending) {
    ASSERT_TRUE(m_device.inicializa());
    struct Caso {
        const char* nome;
        QByteArray resposta;
    };
    // The last two cases are well formed except for one detail: a session number that is not the
    // one of the call, and a '$', which is outside the Base64 alphabet. PENGZS8+ is <CFe/>
    // encoded.
    for (const Caso& c : {Caso{"lixo", "Erro interno do equipamento"}, Caso{"vazia", ""},
                          Caso{"outra sessão", "999999|06000|0000|ok|||PENGZS8+|1|2|3|4|5"},
                          Caso{"Base64 inválido", "{sessao}|06000|0000|ok|||PEN$ZS8+|1|2|3|4|5"}}) {
        SCOPED_TRACE(c.nome);
        programa(QStringLiteral("EnviarDadosVenda"), c.resposta);
        // Cleared for each case, so that the error found in the log below belongs to this call and
        // not to an earlier one.
        m_log.clear();
        const RespostaSAT r = m_device.EnviarDadosVenda(QStringLiteral("<CFe/>"));
        EXPECT_EQ(r.falha(), FalhaSAT::RespostaInvalida);
        EXPECT_TRUE(logContem(r.erro()));
        ASSERT_TRUE(m_device.sessaoPendente().has_value());
        EXPECT_EQ(m_device.sessaoPendente()->numero, chamadas().last().sessao);
        // Ends the pending record by hand. Without this the sale of the next case would be refused
        // with SessaoPendente and its answer never tried.
        ASSERT_TRUE(m_device.descartaPendente());
    }
}

TEST_F(SatDispositivo, TheActivationCodeNeverReachesTheLog) {
    ASSERT_TRUE(m_device.inicializa());
    // The programmed answer repeats the activation code, so the masking must cover what the device
    // sends back and not only the arguments of the call.
    programa(QStringLiteral("BloquearSAT"), "{sessao}|16000|Bloqueado (código Segredo#2024)|0000|");
    EXPECT_TRUE(m_device.BloquearSAT().sucesso());
    EXPECT_TRUE(
        m_device
            .TrocarCodigoDeAtivacao(kCodigo, 1, QStringLiteral("NovoCod#99"), QStringLiteral("NovoCod#99"))
            .sucesso());
    EXPECT_TRUE(
        m_device
            .ConfigurarInterfaceDeRede(QStringLiteral(
                "<config><tipoInter>WIFI</tipoInter><codigo>wifi-key-1</codigo><tipoLan>PPPoE</tipoLan>"
                "<usuario>loja</usuario><senha>pppoe-pw</senha><proxy_senha>px-pw</proxy_senha></config>"))
            .sucesso());

    const QList<Registro> r = chamadas();
    ASSERT_GE(r.size(), 3);
    EXPECT_EQ(r[0].codigo, kCodigo.toUtf8()); // the device did get it
    // The network configuration was the last call, so the change of code is the one before it.
    const Registro& troca = r[r.size() - 2];
    EXPECT_EQ(troca.funcao, QStringLiteral("TrocarCodigoDeAtivacao"));
    EXPECT_EQ(troca.texto1, QByteArray("NovoCod#99"));
    EXPECT_EQ(troca.inteiro, 1);

    QFile arquivo(m_estado.file(QStringLiteral("sat.log")));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QString noArquivo = QString::fromUtf8(arquivo.readAll());
    const QString tudo = m_log.join(QLatin1Char('\n')) + noArquivo;
    // These two checks keep the search below from passing on an empty log: the calls must have
    // been logged, and a field that is not secret must still be readable in the file.
    ASSERT_TRUE(tudo.contains(QStringLiteral("TrocarCodigoDeAtivacao")));
    ASSERT_TRUE(noArquivo.contains(QStringLiteral("<usuario>loja</usuario>")));
    for (const char* segredo : {"Segredo#2024", "NovoCod#99", "wifi-key-1", "pppoe-pw", "px-pw"})
        EXPECT_FALSE(tudo.contains(QString::fromLatin1(segredo))) << segredo;

    // No code, no call.
    const int antes = chamadas().size();
    m_device.setProvedorCodigoAtivacao([] { return QString(); });
    EXPECT_EQ(m_device.ExtrairLogs().falha(), FalhaSAT::ArgumentoInvalido);
    EXPECT_EQ(chamadas().size(), antes);
}

TEST_F(SatDispositivo, TextsCrossInTheConfiguredCodePage) {
    ConfiguracaoSAT c = config();
    c.utf8 = false;
    // With utf8 off, page 0 must give the bytes of Windows-1252, as the comparison with toCp1252
    // below shows.
    c.paginaDeCodigo = 0;
    ASSERT_TRUE(m_device.configura(c));
    ASSERT_TRUE(m_device.inicializa());
    // The bytes are the Windows-1252 codes of the accented letters. The literal is split after
    // \xed because a hex escape takes in every hex digit that follows, and the d and a of the word
    // would become part of it.
    programa(QStringLiteral("ComunicarCertificadoICPBRASIL"),
             "{sessao}|05000|Certificado transmitido com sucesso \xe0 SEFAZ - a\xe7\xe3o conclu\xed"
             "da|0000|");
    const RespostaSAT r = m_device.ComunicarCertificadoICPBRASIL(QStringLiteral("Certificação €"));
    ASSERT_TRUE(r.sucesso()) << r.erro().toStdString();
    EXPECT_EQ(r.mensagem(), QStringLiteral("Certificado transmitido com sucesso à SEFAZ - ação concluída"));
    // The euro sign tells the encodings apart: it is the single byte 0x80 in Windows-1252, has no
    // place in Latin-1 and takes three bytes in UTF-8.
    EXPECT_EQ(chamadas().last().texto1, kpdv::toCp1252(QStringLiteral("Certificação €")));
    EXPECT_EQ(chamadas().last().codigo, QByteArray("Segredo#2024"));

    c.utf8 = true;
    // The encoding is switched without a new initialization, so the next call must already use it
    // for both the text sent and the answer read.
    ASSERT_TRUE(m_device.configura(c));
    programa(QStringLiteral("ComunicarCertificadoICPBRASIL"), "{sessao}|05000|a\xc3\xa7\xc3\xa3o|0000|");
    const RespostaSAT u = m_device.ComunicarCertificadoICPBRASIL(QStringLiteral("Certificação €"));
    EXPECT_EQ(u.mensagem(), QStringLiteral("ação"));
    EXPECT_EQ(chamadas().last().texto1, QStringLiteral("Certificação €").toUtf8());
}

TEST_F(SatDispositivo, RefusesBadArgumentsWithoutCallingTheDevice) {
    ASSERT_TRUE(m_device.inicializa());
    EXPECT_EQ(m_device.ConsultarNumeroSessao(0).falha(), FalhaSAT::ArgumentoInvalido);
    EXPECT_TRUE(logContem(QStringLiteral("Numero de sessão informado é inválido")));
    // A C string ends at its first NUL, so a callee reading this text as one would see just "a".
    // It is refused instead of being sent cut short.
    EXPECT_EQ(m_device.TesteFimAFim(QStringLiteral("a") + QChar(0) + QStringLiteral("b")).falha(),
              FalhaSAT::ArgumentoInvalido);
    EXPECT_TRUE(chamadas().isEmpty());
}

TEST_F(SatDispositivo, AsyncCallsFinishInTheOwnerThread) {
    ASSERT_TRUE(m_device.inicializa());
    // The delay keeps the first call running while the next two lines check that it is unfinished
    // and that a second one is refused as busy.
    atraso(QStringLiteral("ConsultarSAT"), 100);
    QFuture<RespostaSAT> f = m_device.executaAsync(ComandoSAT::consultarSAT());
    EXPECT_FALSE(f.isFinished());
    // result() blocks this thread, so the refusal has to come in a future that finishes without
    // help from the event loop.
    EXPECT_EQ(m_device.executaAsync(ComandoSAT::consultarSAT()).result().falha(), FalhaSAT::Ocupado);
    QDeadlineTimer prazo(5000);
    // The wait runs the event loop because the call finishes in this thread. Blocking on
    // f.result() here would keep the loop from running.
    while (!f.isFinished() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(f.isFinished());
    EXPECT_TRUE(f.result().sucesso());
}
