#include "platform/scale/P05.h"

#include "platform/scale/P05Ini.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSerialPort>
#include <QThread>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr char ENQ = 0x05;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
// Bytes read while looking for one frame before the answer counts as noise.
constexpr int kMaximoQuadro = 64;
constexpr int kDigitos = 5;

QString pastaPrograma() {
    const QString env = qEnvironmentVariable("KESTROPDV_DIR").trimmed();
    if (!env.isEmpty()) return QDir(env).absolutePath();
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

struct Configuracao {
    QString dispositivo;
    qint32 baud = 0;
    QSerialPort::DataBits bits = QSerialPort::Data8;
    QSerialPort::Parity paridade = QSerialPort::NoParity;
    int tempoResposta = 1000;
    int tempoEstabilizacao = 5000;

    bool operator==(const Configuracao&) const = default;
};

struct Estado {
    std::mutex mutex;
    QSerialPort* porta = nullptr; // no thread affinity between calls
    Configuracao cfg;

    ~Estado() {
        // At unload: take the port into this thread to delete it.
        if (porta) {
            porta->moveToThread(QThread::currentThread());
            delete porta;
        }
    }
};

Estado& estado() {
    static Estado e;
    return e;
}

// The port is kept with no thread affinity, so whichever thread calls next can
// take it (Qt lets an object without a thread be pulled into the current one)
// and leave it free again.
class Emprestimo {
public:
    explicit Emprestimo(QObject* objeto) : m_objeto(objeto) {
        // A thread not started by Qt has no event dispatcher for the port's
        // notifiers; the blocking reads do not need them there.
        if (m_objeto && m_objeto->thread() != QThread::currentThread() &&
            QAbstractEventDispatcher::instance())
            m_objeto->moveToThread(QThread::currentThread());
    }
    ~Emprestimo() {
        if (m_objeto) m_objeto->moveToThread(nullptr);
    }
    Emprestimo(const Emprestimo&) = delete;
    Emprestimo& operator=(const Emprestimo&) = delete;

private:
    QObject* m_objeto;
};

void avisa(const QString& texto) {
    qWarning("P05: %s", qPrintable(texto));
}

qint32 baudDe(int codigo) {
    static const qint32 codigos[] = {2400, 4800, 9600, 19200, 38400};
    if (codigo >= 0 && codigo < int(std::size(codigos))) return codigos[codigo];
    static const qint32 taxas[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (qint32 t : taxas)
        if (codigo == t) return t;
    return 0;
}

bool bitsDe(int codigo, QSerialPort::DataBits& bits) {
    switch (codigo) {
    case 0:
    case 7:
        bits = QSerialPort::Data7;
        return true;
    case 1:
    case 8:
        bits = QSerialPort::Data8;
        return true;
    case 5:
        bits = QSerialPort::Data5;
        return true;
    case 6:
        bits = QSerialPort::Data6;
        return true;
    default:
        return false;
    }
}

bool paridadeDe(int codigo, QSerialPort::Parity& p) {
    switch (codigo) {
    case 0:
        p = QSerialPort::NoParity;
        return true;
    case 1:
        p = QSerialPort::OddParity;
        return true;
    case 2:
        p = QSerialPort::EvenParity;
        return true;
    case 3:
        p = QSerialPort::MarkParity;
        return true;
    case 4:
        p = QSerialPort::SpaceParity;
        return true;
    default:
        return false;
    }
}

void fecha(Estado& e) {
    if (!e.porta) return;
    {
        Emprestimo emp(e.porta);
        e.porta->close();
    }
    e.porta->moveToThread(QThread::currentThread());
    delete e.porta;
    e.porta = nullptr;
}

enum class Leitura { Quadro, Nada, Ruido };

// One frame STX ... ETX within the time given; bytes before STX are skipped.
Leitura leQuadro(QSerialPort& porta, int tempoMs, QByteArray& conteudo) {
    QDeadlineTimer prazo(tempoMs);
    QByteArray recebido;
    bool recebeuAlgo = false;
    while (true) {
        if (porta.bytesAvailable() == 0 &&
            !porta.waitForReadyRead(int(qMax<qint64>(1, prazo.remainingTime()))))
            return recebeuAlgo ? Leitura::Ruido : Leitura::Nada;
        recebido += porta.readAll();
        if (!recebido.isEmpty()) recebeuAlgo = true;
        const int inicio = recebido.indexOf(STX);
        if (inicio >= 0) {
            const int fim = recebido.indexOf(ETX, inicio + 1);
            if (fim > inicio) {
                conteudo = recebido.mid(inicio + 1, fim - inicio - 1);
                return Leitura::Quadro;
            }
        }
        if (recebido.size() > kMaximoQuadro) return Leitura::Ruido;
        if (prazo.hasExpired()) return Leitura::Ruido;
    }
}

bool todos(const QByteArray& texto, char c) {
    if (texto.isEmpty()) return false;
    for (char x : texto)
        if (x != c) return false;
    return true;
}

// The frame's weight as five digits; the scale may send a sixth leading zero.
int interpreta(const QByteArray& conteudo, QByteArray& digitos) {
    const QByteArray t = conteudo.trimmed();
    if (todos(t, 'I')) return P05_INSTAVEL;
    if (todos(t, 'S')) return P05_SOBRECARGA;
    if (todos(t, 'N')) return P05_NEGATIVO;
    if (t.size() < kDigitos || t.size() > kDigitos + 1) return P05_RESPOSTA_INVALIDA;
    for (char c : t)
        if (c < '0' || c > '9') return P05_RESPOSTA_INVALIDA;
    if (t.size() == kDigitos + 1) {
        if (t.front() != '0') return P05_SOBRECARGA;
        digitos = t.mid(1);
    } else {
        digitos = t;
    }
    return P05_OK;
}

int gravaArquivo(const char* dirPeso, const QByteArray& digitos) {
    if (!dirPeso || !*dirPeso) return P05_ARQUIVO;
    const QString pasta = QString::fromLocal8Bit(dirPeso);
    if (!QFileInfo(pasta).isDir()) return P05_ARQUIVO;
    QSaveFile f(QDir(pasta).filePath(QStringLiteral("PESO.TXT")));
    if (!f.open(QIODevice::WriteOnly)) return P05_ARQUIVO;
    f.write(digitos);
    return f.commit() ? P05_OK : P05_ARQUIVO;
}

} // namespace

extern "C" int AbrePorta(int porta, int baudRate, int dataBits, int paridade) {
    try {
        Estado& e = estado();
        const std::lock_guard<std::mutex> trava(e.mutex);

        Configuracao cfg;
        cfg.baud = baudDe(baudRate);
        if (porta < 1 || porta > 256 || cfg.baud == 0 || !bitsDe(dataBits, cfg.bits) ||
            !paridadeDe(paridade, cfg.paridade)) {
            avisa(QStringLiteral("parâmetros inválidos da porta %1").arg(porta));
            return P05_PARAMETRO;
        }
        const QString arquivoIni = QDir(pastaPrograma()).filePath(QStringLiteral("P05.INI"));
        QFile f(arquivoIni);
        if (!f.open(QIODevice::ReadOnly)) {
            avisa(QStringLiteral("%1 não encontrado").arg(arquivoIni));
            return P05_PARAMETRO;
        }
        const kpdv::scale::ConfiguracaoP05Ini ini =
            kpdv::scale::LeP05Ini(f.read(kpdv::scale::kTamanhoMaximoP05Ini), porta);
        if (ini.dispositivo.isEmpty()) {
            avisa(
                QStringLiteral("%1 sem dispositivo para COM%2 na seção [PORTAS]").arg(arquivoIni).arg(porta));
            return P05_PARAMETRO;
        }
        cfg.dispositivo = ini.dispositivo;
        cfg.tempoResposta = ini.tempoResposta;
        cfg.tempoEstabilizacao = ini.tempoEstabilizacao;

        if (e.porta) {
            if (e.cfg == cfg) return P05_OK;
            fecha(e);
        }
        auto* p = new QSerialPort;
        p->setPortName(cfg.dispositivo);
        p->setBaudRate(cfg.baud);
        p->setDataBits(cfg.bits);
        p->setParity(cfg.paridade);
        p->setStopBits(QSerialPort::OneStop);
        p->setFlowControl(QSerialPort::NoFlowControl);
        if (!p->open(QIODevice::ReadWrite)) {
            avisa(QStringLiteral("não foi possível abrir %1: %2").arg(cfg.dispositivo, p->errorString()));
            delete p;
            return P05_SEM_RESPOSTA;
        }
        p->moveToThread(nullptr);
        e.porta = p;
        e.cfg = cfg;
        return P05_OK;
    } catch (...) {
        return P05_SEM_RESPOSTA;
    }
}

extern "C" int PegaPeso(int disponibilizacao, char* peso, const char* dirPeso) {
    try {
        if (!peso) return P05_PARAMETRO;
        peso[0] = '\0';
        if (disponibilizacao != 0 && disponibilizacao != 1) return P05_PARAMETRO;
        Estado& e = estado();
        const std::lock_guard<std::mutex> trava(e.mutex);
        if (!e.porta) return P05_PORTA_FECHADA;
        Emprestimo emp(e.porta);
        QSerialPort& porta = *e.porta;

        QDeadlineTimer estabilizacao(e.cfg.tempoEstabilizacao);
        while (true) {
            porta.clear(QSerialPort::Input); // an old answer is not this weight
            porta.readAll();
            if (porta.write(&ENQ, 1) != 1 || !porta.waitForBytesWritten(e.cfg.tempoResposta)) {
                avisa(QStringLiteral("falha ao enviar o pedido de peso: %1").arg(porta.errorString()));
                return P05_SEM_RESPOSTA;
            }
            QByteArray conteudo;
            switch (leQuadro(porta, e.cfg.tempoResposta, conteudo)) {
            case Leitura::Nada:
                return P05_SEM_RESPOSTA;
            case Leitura::Ruido:
                return P05_RESPOSTA_INVALIDA;
            case Leitura::Quadro:
                break;
            }
            QByteArray digitos;
            const int r = interpreta(conteudo, digitos);
            if (r == P05_INSTAVEL) {
                if (estabilizacao.hasExpired()) return P05_INSTAVEL;
                QThread::msleep(100);
                continue;
            }
            if (r != P05_OK) return r;
            if (disponibilizacao == 1) {
                const int g = gravaArquivo(dirPeso, digitos);
                if (g != P05_OK) return g;
            }
            std::memcpy(peso, digitos.constData(), kDigitos);
            peso[kDigitos] = '\0';
            return P05_OK;
        }
    } catch (...) {
        if (peso) peso[0] = '\0';
        return P05_SEM_RESPOSTA;
    }
}

extern "C" int FechaPorta(void) {
    try {
        Estado& e = estado();
        const std::lock_guard<std::mutex> trava(e.mutex);
        fecha(e);
        return P05_OK;
    } catch (...) {
        return P05_SEM_RESPOSTA;
    }
}
