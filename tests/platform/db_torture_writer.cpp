// The checkout's side of scripts/torture-db.sh: the screens' connection held
// open on the main thread, a second one on a thread of its own (as the
// integration keeps), and sales and withdrawals through the admin commands'
// rules in this same process until the time is up. A write is appended to the
// log, flushed, only after its command reported it committed.
//
//   db_torture_writer DIR SECONDS LOG
#include "admin/Admin.h"
#include "platform/db/Connection.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <unistd.h>

using namespace kpdv;

namespace {

struct Resultado {
    int codigo;
    QString saida;
    QString erro;
};

Resultado roda(const QString& pasta, const QStringList& args) {
    QString in, out, err;
    QTextStream sin(&in), sout(&out), serr(&err);
    const int rc = admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + args, sin, sout, serr);
    sout.flush();
    serr.flush();
    return {rc, out, err};
}

void registra(std::FILE* log, const QString& linha) {
    const QByteArray b = (linha + QLatin1Char('\n')).toUtf8();
    if (std::fwrite(b.constData(), 1, size_t(b.size()), log) != size_t(b.size()) || std::fflush(log) != 0 ||
        ::fsync(::fileno(log)) != 0) {
        std::perror("log");
        std::exit(3);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    if (argc != 4) {
        std::fprintf(stderr, "uso: db_torture_writer PASTA SEGUNDOS LOG\n");
        return 2;
    }
    const QString pasta = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const qint64 limiteMs = QByteArray(argv[2]).toLongLong() * 1000;
    std::FILE* log = std::fopen(argv[3], "a");
    if (!log) {
        std::perror(argv[3]);
        return 2;
    }
    const QString udl = pasta + QStringLiteral("/KestroPdv.udl");

    db::Connection tela(udl);
    tela.open();
    tela.scalar(QStringLiteral("SELECT COUNT(*) FROM VENDA"));

    QAtomicInt parar(0);
    QString erroThread;
    std::unique_ptr<QThread> integracao(QThread::create([&] {
        try {
            db::Connection c(udl);
            while (!parar.loadRelaxed()) {
                c.scalar(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG = '1'"));
                QThread::msleep(100);
            }
        } catch (const std::exception& e) {
            erroThread = QString::fromUtf8(e.what());
        }
    }));
    integracao->start();

    // A restart settles what a kill interrupted, as the checkout does.
    Resultado r = roda(pasta, {QStringLiteral("resume"), QStringLiteral("--user"), QStringLiteral("CAIXA1")});
    if (r.codigo != 0) std::fprintf(stderr, "resume: %s\n", qPrintable(r.erro.trimmed()));

    QElapsedTimer relogio;
    relogio.start();
    int falhas = 0;
    const QString marca = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (int i = 1; relogio.elapsed() < limiteMs; ++i) {
        if (QRandomGenerator::global()->bounded(4) == 0) {
            const QString tag = QStringLiteral("T%1-%2").arg(marca).arg(i);
            r = roda(pasta, {QStringLiteral("cash"), QStringLiteral("withdraw"), QStringLiteral("--value"),
                             QStringLiteral("0,01"), QStringLiteral("--reason"), tag,
                             QStringLiteral("--user"), QStringLiteral("CAIXA1")});
            if (r.codigo == 0) registra(log, QStringLiteral("cash ") + tag);
        } else {
            r = roda(pasta, {QStringLiteral("sell"), QStringLiteral("--user"), QStringLiteral("CAIXA1"),
                             QStringLiteral("--item"), QStringLiteral("7896006716112"),
                             QStringLiteral("--pay"), QStringLiteral("1=50")});
            if (r.codigo == 0)
                registra(log, QStringLiteral("sale ") + r.saida.section(u'\n', 0, 0).trimmed());
        }
        if (r.codigo != 0) {
            ++falhas;
            std::fprintf(stderr, "falha: %s\n", qPrintable(r.erro.trimmed()));
        }
        // The screens' connection reads between sales, as the menu does.
        tela.scalar(QStringLiteral("SELECT COUNT(*) FROM SANGRIA"));
    }
    parar.storeRelaxed(1);
    integracao->wait();
    std::fclose(log);
    if (!erroThread.isEmpty()) {
        std::fprintf(stderr, "conexão da thread: %s\n", qPrintable(erroThread));
        return 1;
    }
    return falhas == 0 ? 0 : 1;
}
