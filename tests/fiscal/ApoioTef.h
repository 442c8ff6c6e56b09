/*
 * Runs the tefsim program as a child process for card payment tests and reads what it did from its
 * log. Test and process meet only through files in the exchange folder: the constructor creates
 * the request and response folders, inicia() starts the process and waits for its log to report
 * readiness, and modo() rewrites its configuration.
 */
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

namespace kpdv::test {

// A tefsim process watching an exchange folder; stopped with SIGTERM when
// the object goes away.
class Tefsim {
public:
    explicit Tefsim(QString pasta) : m_pasta(std::move(pasta)) {
        QDir().mkpath(m_pasta + QStringLiteral("/REQ"));
        QDir().mkpath(m_pasta + QStringLiteral("/RESP"));
    }
    ~Tefsim() {
        // The check also covers an object whose inicia() was never called.
        if (m_p.state() != QProcess::NotRunning) {
            m_p.terminate();
            EXPECT_TRUE(m_p.waitForFinished(5000)) << "tefsim did not stop on SIGTERM";
        }
    }
    Tefsim(const Tefsim&) = delete;
    Tefsim& operator=(const Tefsim&) = delete;

    void inicia(const QString& modo = QStringLiteral("aprova")) {
        m_p.start(QStringLiteral(KPDV_TEFSIM),
                  {QStringLiteral("--dir"), m_pasta, QStringLiteral("--modo"), modo});
        ASSERT_TRUE(m_p.waitForStarted());
        QElapsedTimer t;
        t.start();
        // A started process is not yet a ready one, so the log is polled every 20 ms until INICIO
        // appears, for at most about 10 seconds. The assertion after the loop tells readiness from
        // a timeout.
        while (!log().contains(QStringLiteral("INICIO")) && t.elapsed() < 10000)
            QThread::msleep(20);
        ASSERT_TRUE(log().contains(QStringLiteral("INICIO")));
    }
    // Changes the answers while it runs.
    void modo(const QString& m) const {
        // Opening with WriteOnly alone truncates the file, so it holds just the latest mode.
        QFile f(m_pasta + QStringLiteral("/tefsim.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("modo=" + m.toUtf8() + "\n");
    }
    QString log() const {
        QFile f(m_pasta + QStringLiteral("/tefsim.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The card requests, confirmations and undoings it took, in order.
    QStringList pedidos() const {
        QStringList r;
        for (const QString& l : log().split(QLatin1Char('\n')))
            if (l.startsWith(QStringLiteral("CRT")) || l.startsWith(QStringLiteral("CNF")) ||
                l.startsWith(QStringLiteral("NCN")))
                r << l;
        return r;
    }

private:
    QString m_pasta;
    QProcess m_p;
};

// The line break inside the text is a bare \r; a comparison with \n would fail.
inline const QString kCartaoDesfeito = QStringLiteral(
    "Ocorreu um erro na venda utilizando a forma de pagamento Cartão\rA última venda será cancelada");

} // namespace kpdv::test
