/*
 * Runs the KPDV_PIXSIM program as a child process for each test that starts it and gives the test
 * what it needs to talk to it. SetUp() writes the PEM files and the secret to a temporary
 * directory, inicia() launches the program on them and learns its port, and config() turns that
 * port into client settings. The certificates are built once and shared by the tests of a run,
 * while the directory, process and port belong to one test. falha() and paga() go through the
 * state directory instead of the port.
 */
#pragma once

// The PIX provider simulator as a process on the loopback, with a test CA,
// its server certificate and the store's PKCS#12 certificate, and a client
// set up the way the checkout sets it up.

#include "tests/fiscal/nfce/Pki.h"

#include "fiscal/nfce/Certificado.h"
#include "fiscal/pix/ClientePix.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace kpdv::test {

inline const QString kChavePix = QStringLiteral("7d9f0335-8dcc-4054-9bf9-0dbd61d36906");

// Members initialise in declaration order, so each Pki must stay above the certificates it issues.
// `deOutraAc` carries the same name and CNPJ as `loja`, which leaves the issuing CA to tell them
// apart.
struct AmbientePix {
    test::Pki pki;
    test::ParChave servidor = pki.servidor();
    nfce::CertificadoA1 loja = nfce::CertificadoA1::abre(
        pki.pkcs12(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")),
                   "senha"),
        "senha");
    test::Pki outraAc{QStringLiteral("OUTRA AC")};
    nfce::CertificadoA1 deOutraAc = nfce::CertificadoA1::abre(
        outraAc.pkcs12(outraAc.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")),
                       "senha"),
        "senha");
};

// Built on the first call and kept until the program ends, so a change made through the reference
// reaches later tests.
inline AmbientePix& ambientePix() {
    static AmbientePix a;
    return a;
}

class PixsimProcesso : public ::testing::Test {
protected:
    void SetUp() override {
        AmbientePix& a = ambientePix();
        m_ac = m_dir.write(QStringLiteral("ac.pem"), a.pki.ac().certificadoPem);
        m_outraAc = m_dir.write(QStringLiteral("outra-ac.pem"), a.outraAc.ac().certificadoPem);
        m_dir.write(QStringLiteral("srv.pem"), a.servidor.certificadoPem);
        m_dir.write(QStringLiteral("srv.key"), a.servidor.chavePem);
        // The file ends in a newline that the secret in config() lacks; the text before it must
        // stay the same in both.
        m_dir.write(QStringLiteral("segredo"), "segredo-da-loja\n");
    }
    void TearDown() override { para(); }

    // Starts pixsim (on the same port as before when it ran already).
    void inicia(const QStringList& extra = {}) {
        m_proc.setProgram(QStringLiteral(KPDV_PIXSIM));
        // `m_porta` is 0 on the first launch and the announced port on later ones. `extra` goes
        // last, after the fixed options.
        m_proc.setArguments(QStringList{QStringLiteral("--certificado"),
                                        m_dir.file(QStringLiteral("srv.pem")), QStringLiteral("--chave"),
                                        m_dir.file(QStringLiteral("srv.key")), QStringLiteral("--ac"), m_ac,
                                        QStringLiteral("--estado"), estado(), QStringLiteral("--client-id"),
                                        QStringLiteral("loja"), QStringLiteral("--client-secret-arquivo"),
                                        m_dir.file(QStringLiteral("segredo")), QStringLiteral("--chave-pix"),
                                        kChavePix, QStringLiteral("--porta"), QString::number(m_porta),
                                        QStringLiteral("--liquidacao"), QStringLiteral("200")} +
                            extra);
        m_proc.start();
        // A failed ASSERT returns from inicia() alone; the calling test goes on.
        ASSERT_TRUE(m_proc.waitForReadyRead(30000)) << m_proc.readAllStandardError().toStdString();
        const QByteArray linha = m_proc.readLine().trimmed();
        ASSERT_TRUE(linha.startsWith("porta ")) << linha.toStdString();
        // "porta " is six characters, so "porta 40123" gives 40123.
        m_porta = linha.mid(6).toUShort();
    }
    void para() {
        // Lets a test stop the simulator itself and TearDown() call this again.
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.terminate();
        m_proc.waitForFinished(10000);
    }
    QString estado() const { return m_dir.file(QStringLiteral("estado")); }
    pix::ConfigPix config(int limiteMs = 5000) const {
        pix::ConfigPix c;
        // Call after inicia(), since the port is still 0 before it. A config stays usable across a
        // restart because the port is kept.
        c.urlBase = QStringLiteral("https://localhost:%1/api/v2/").arg(m_porta);
        c.urlToken = QStringLiteral("https://localhost:%1/oauth/token").arg(m_porta);
        c.clientId = QStringLiteral("loja");
        c.clientSecret = QStringLiteral("segredo-da-loja");
        c.bundleAc = m_ac;
        c.tempoLimiteMs = limiteMs;
        return c;
    }
    void falha(const QByteArray& ini) {
        // QFile creates no directories, so the state directory must exist by now. Opening with
        // WriteOnly replaces the earlier contents.
        QFile f(estado() + QStringLiteral("/falha.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    // The customer's phone; returns the exit code, the line in `saida`.
    int paga(const QStringList& argumentos, QString* saida = nullptr) {
        QProcess p;
        p.start(QStringLiteral(KPDV_PIXSIM), argumentos + QStringList{QStringLiteral("--estado"), estado()});
        p.waitForFinished(30000);
        if (saida) *saida = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return p.exitCode();
    }

    test::TempDir m_dir;
    QString m_ac, m_outraAc;
    QProcess m_proc;
    quint16 m_porta = 0;
};

} // namespace kpdv::test
