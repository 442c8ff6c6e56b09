#pragma once

// A loopback server written in Python (FTP, SMTP), started by a test on a free
// port and stopped when the object goes away.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kpdv::test {

class ServidorPython {
public:
    ServidorPython(const QString& script, const QStringList& argumentos) {
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's interpreter, where python3-pyftpdlib and python3-aiosmtpd live.
        m_processo.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + argumentos);
        if (!m_processo.waitForStarted(10000)) throw std::runtime_error("python3 não iniciou");
        while (m_porta == 0) {
            if (!m_processo.canReadLine() && !m_processo.waitForReadyRead(15000))
                throw std::runtime_error(("servidor não respondeu: " + script).toStdString());
            while (m_processo.canReadLine()) {
                const QByteArray linha = m_processo.readLine().trimmed();
                if (linha.startsWith("PORTA ")) m_porta = linha.mid(6).toInt();
            }
        }
    }
    ~ServidorPython() { para(); }
    ServidorPython(const ServidorPython&) = delete;
    ServidorPython& operator=(const ServidorPython&) = delete;

    int porta() const { return m_porta; }
    qint64 pid() const { return m_processo.processId(); }
    // Ends the server at once, connections and all (a server that vanishes).
    void para() {
        if (m_processo.state() == QProcess::NotRunning) return;
        m_processo.kill();
        m_processo.waitForFinished(5000);
    }

private:
    QProcess m_processo;
    int m_porta = 0;
};

inline QString scriptTeste(const char* nome) {
    return qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/tests/installer/") +
           QLatin1String(nome);
}

} // namespace kpdv::test
