// tefsim: stands in for the card-payment manager. Watches REQ/INTPOS.001 in
// the exchange folder, acknowledges each request with RESP/INTPOS.STS and
// answers card requests (CRT) and status checks (ATV) with RESP/INTPOS.001.
// Confirmations (CNF) and non-confirmations (NCN) are acknowledged only.
//
// How it answers is set on the command line or, read before each request,
// by the switch file "tefsim.cfg" in the exchange folder ("modo=recusa",
// "atraso=500", one setting a line):
//   modo=aprova      approve, with a three-line receipt (default)
//   modo=recusa      refuse, with an operator message
//   modo=mudo        never acknowledge (a manager that is not running)
//   modo=semcupom    approve without receipt lines
//   modo=antigo      first an answer of another request, then the right one
//   modo=lixo        an answer that is not a record
//   modo=grande      an answer far larger than any real one
//   atraso=MS        wait this long between acknowledgement and answer
// Every request taken is logged as one line ("CNF 001=103000 002=7 ...") to
// tefsim.log in the exchange folder (or --log). SIGTERM or SIGINT stops it.

#include "fiscal/TEFRegistro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace kpdv::fiscal::tef;

namespace {

volatile std::sig_atomic_t g_parar = 0;

void paraAoSinal(int) {
    g_parar = 1;
}

struct Ajustes {
    QString modo = QStringLiteral("aprova");
    int atrasoMs = 0;
};

const QStringList kModos = {QStringLiteral("aprova"),   QStringLiteral("recusa"), QStringLiteral("mudo"),
                            QStringLiteral("semcupom"), QStringLiteral("antigo"), QStringLiteral("lixo"),
                            QStringLiteral("grande")};

// "chave=valor" settings; false (with a message) for an unknown one.
bool aplica(Ajustes& a, const QString& chave, const QString& valor, QString& erro) {
    if (chave == QLatin1String("modo")) {
        if (!kModos.contains(valor)) {
            erro = QStringLiteral("modo desconhecido: %1").arg(valor);
            return false;
        }
        a.modo = valor;
        return true;
    }
    if (chave == QLatin1String("atraso")) {
        bool ok = false;
        const int ms = valor.toInt(&ok);
        if (!ok || ms < 0) {
            erro = QStringLiteral("atraso inválido: %1").arg(valor);
            return false;
        }
        a.atrasoMs = ms;
        return true;
    }
    erro = QStringLiteral("ajuste desconhecido: %1").arg(chave);
    return false;
}

class Simulador {
public:
    Simulador(QString pasta, QString log, Ajustes base)
        : m_pasta(std::move(pasta)), m_log(std::move(log)), m_base(base) {
        QDir().mkpath(m_pasta + QStringLiteral("/REQ"));
        QDir().mkpath(m_pasta + QStringLiteral("/RESP"));
    }

    void executa() {
        registra(QStringLiteral("INICIO %1").arg(m_pasta));
        while (!g_parar) {
            if (!atende()) QThread::msleep(20);
        }
        registra(QStringLiteral("FIM"));
    }

private:
    QString req() const { return m_pasta + QStringLiteral("/REQ/INTPOS.001"); }
    QString sts() const { return m_pasta + QStringLiteral("/RESP/INTPOS.STS"); }
    QString resp() const { return m_pasta + QStringLiteral("/RESP/INTPOS.001"); }

    Ajustes ajustes() {
        Ajustes a = m_base;
        QFile f(m_pasta + QStringLiteral("/tefsim.cfg"));
        if (!f.open(QIODevice::ReadOnly)) return a;
        for (const QString& linha : QString::fromUtf8(f.read(4096)).split(QLatin1Char('\n'))) {
            const QString l = linha.trimmed();
            if (l.isEmpty() || l.startsWith(QLatin1Char('#'))) continue;
            QString erro;
            if (!aplica(a, l.section(QLatin1Char('='), 0, 0).trimmed(),
                        l.section(QLatin1Char('='), 1).trimmed(), erro))
                registra(QStringLiteral("ERRO tefsim.cfg: %1").arg(erro));
        }
        return a;
    }

    void registra(const QString& linha) {
        QFile f(m_log);
        if (f.open(QIODevice::Append)) f.write((linha + QLatin1Char('\n')).toUtf8());
        std::fprintf(stdout, "%s\n", qPrintable(linha));
        std::fflush(stdout);
    }

    static void grava(const QString& caminho, const QByteArray& bytes) {
        QSaveFile f(caminho);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(bytes);
            f.commit();
        }
    }

    // One request, when there is one; false when there was none.
    bool atende() {
        const Ajustes a = ajustes();
        if (a.modo == QLatin1String("mudo")) return false; // leaves the request unread
        QFile f(req());
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray bytes = f.read(kTamanhoMaximoResposta + 1);
        f.close();
        const Leitura l = LeRegistro(bytes);
        if (!l.valido()) {
            if (!l.bemFormado || bytes.size() > kTamanhoMaximoResposta) {
                registra(QStringLiteral("ERRO pedido ilegível: %1").arg(l.erro));
                QFile::remove(req());
                return true;
            }
            return false; // still being written by a checkout that writes in place
        }
        QFile::remove(req());
        const Registro& p = l.registro;
        const QString cabecalho = p.valor(0);
        QString linha = cabecalho;
        for (int campo : {1, 2, 3, 10, 12, 27})
            if (p.tem(campo))
                linha += QStringLiteral(" %1=%2").arg(campo, 3, 10, QLatin1Char('0')).arg(p.valor(campo));
        registra(linha);

        Registro st;
        st.campos = {{0, 0, cabecalho}, {1, 0, p.valor(1)}, {999, 999, QStringLiteral("0")}};
        grava(sts(), EscreveRegistro(st));

        if (cabecalho == QLatin1String("CRT")) {
            if (a.atrasoMs > 0) QThread::msleep(static_cast<unsigned long>(a.atrasoMs));
            responde(a, p);
        } else if (cabecalho == QLatin1String("ATV")) {
            Registro r;
            r.campos = {{0, 0, cabecalho},
                        {1, 0, p.valor(1)},
                        {9, 0, QStringLiteral("0")},
                        {999, 999, QStringLiteral("0")}};
            grava(resp(), EscreveRegistro(r));
        }
        return true;
    }

    void responde(const Ajustes& a, const Registro& p) {
        if (a.modo == QLatin1String("lixo")) {
            grava(resp(), QByteArrayLiteral("\x01\x02 isto nao e um registro\r\n\xff\xfe"));
            return;
        }
        if (a.modo == QLatin1String("grande")) {
            grava(resp(), QByteArray(kTamanhoMaximoResposta * 4, 'A'));
            return;
        }
        const bool aprova = a.modo != QLatin1String("recusa");
        ++m_nsu;
        const QString nsu = QStringLiteral("%1").arg(m_nsu, 6, 10, QLatin1Char('0'));
        Registro r;
        r.campos = {{0, 0, QStringLiteral("CRT")},
                    {1, 0, p.valor(1)},
                    {2, 0, p.valor(2)},
                    {3, 0, p.valor(3)},
                    {9, 0, aprova ? QStringLiteral("0") : QStringLiteral("5")},
                    {10, 0, QStringLiteral("REDESIM")},
                    {12, 0, nsu},
                    {27, 0, QStringLiteral("CTRL%1").arg(nsu)}};
        if (aprova && a.modo != QLatin1String("semcupom")) {
            const QStringList cupom = {QStringLiteral("     COMPROVANTE DE CARTAO"),
                                       QStringLiteral("DOC %1  NSU %2").arg(p.valor(2), nsu),
                                       QStringLiteral("VALOR (centavos) %1").arg(p.valor(3))};
            r.campos.append({28, 0, QString::number(cupom.size())});
            for (int i = 0; i < cupom.size(); ++i)
                r.campos.append({29, i + 1, QLatin1Char('"') + cupom.at(i) + QLatin1Char('"')});
        }
        r.campos.append(
            {30, 0, aprova ? QStringLiteral("TRANSACAO APROVADA") : QStringLiteral("TRANSACAO NEGADA")});
        r.campos.append({999, 999, QStringLiteral("0")});

        if (a.modo == QLatin1String("antigo")) {
            // An approval of an earlier request sits there for a while first.
            Registro velho = r;
            velho.campos[1].valor = QStringLiteral("000001");
            grava(resp(), EscreveRegistro(velho));
            QThread::msleep(500);
        }
        grava(resp(), EscreveRegistro(r));
    }

    QString m_pasta;
    QString m_log;
    Ajustes m_base;
    int m_nsu = 0;
};

int uso(const QString& erro) {
    std::fprintf(stderr, "%s\nuso: tefsim [--dir PASTA] [--log ARQUIVO] [--modo %s] [--atraso MS]\n",
                 qPrintable(erro), qPrintable(kModos.join(QLatin1Char('|'))));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString pasta = qEnvironmentVariable("TEF_DIAL");
    if (pasta.isEmpty()) pasta = QStringLiteral("/var/lib/TEF_DIAL");
    QString log;
    Ajustes base;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& o = args.at(i);
        if (i + 1 >= args.size()) return uso(QStringLiteral("falta o valor de %1").arg(o));
        const QString v = args.at(++i);
        QString erro;
        if (o == QLatin1String("--dir"))
            pasta = v;
        else if (o == QLatin1String("--log"))
            log = v;
        else if (o == QLatin1String("--modo")) {
            if (!aplica(base, QStringLiteral("modo"), v, erro)) return uso(erro);
        } else if (o == QLatin1String("--atraso")) {
            if (!aplica(base, QStringLiteral("atraso"), v, erro)) return uso(erro);
        } else
            return uso(QStringLiteral("opção desconhecida: %1").arg(o));
    }
    if (log.isEmpty()) log = pasta + QStringLiteral("/tefsim.log");

    struct sigaction sa {};
    sa.sa_handler = paraAoSinal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Simulador(pasta, log, base).executa();
    return 0;
}
