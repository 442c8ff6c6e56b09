/*
 * Builds the shared data and the two fixtures for tests that talk to the SEFAZ simulator. One
 * Ambiente, created on first use, holds the keys and certificates for the whole test process, and
 * Nota uses it to produce a signed document that a test can bend beforehand. configuracao derives
 * simulator settings from the same CA and addresses. SefazsimRede starts the simulator as a
 * process and learns its port from the first line it prints; AutorizacaoRede then writes an
 * address table pointing the services at that port.
 */
#pragma once

// What the simulator tests share: one test CA with the issuer's and the
// server's certificates, an NFC-e signed as the emitter signs it, the
// simulator's settings, and the simulator process on the loopback with the
// addresses of all its services.

#include "tests/fiscal/nfce/Pki.h"
#include "tests/fiscal/nfce/Venda.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ClienteSefaz.h"
#include "fiscal/nfce/Enderecos.h"
#include "fiscal/nfce/QrCode.h"
#include "sefazsim/Simulador.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <functional>

namespace kpdv::test {

using namespace kpdv::nfce;

inline const QByteArray kSenha = "senha";

// Members are initialised in declaration order: pki must stay ahead of the certificates it issues,
// and outraAc ahead of deOutraAc.
struct Ambiente {
    test::Pki pki;
    test::ParChave servidor = pki.servidor();
    CertificadoA1 emissor =
        abre(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")));
    CertificadoA1 outraEmpresa =
        abre(pki.emite(QStringLiteral("OUTRA LTDA"), QStringLiteral("99888777000161")));
    test::Pki outraAc{QStringLiteral("OUTRA AC")};
    // Carries the same name and CNPJ as emissor, so the issuing authority is what sets the two
    // apart.
    CertificadoA1 deOutraAc = CertificadoA1::abre(
        outraAc.pkcs12(outraAc.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")),
                       kSenha),
        kSenha);
    EnderecosUF sp = Enderecos(QStringLiteral("SP"), 2);

    CertificadoA1 abre(const test::ParChave& par) {
        return CertificadoA1::abre(pki.pkcs12(par, kSenha), kSenha);
    }
};

// Built on the first call and then shared, so the slow RSA key generation happens once per
// process. The reference is mutable: a change made by one test is seen by later ones in that
// process.
inline Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

// A test sets the fields first and then calls assinada(), which reads them at that moment.
struct Nota {
    DadosNFCe dados = test::dadosNFCe();
    sat::CFe venda = test::vendaNFCe();
    QString qrCode;   // empty: version 3 from the table
    QString urlChave; // empty: the table's
    const CertificadoA1* assinante = &ambiente().emissor;
    // Runs on the finished XML just before signing, so the signature covers whatever it changes.
    std::function<void(QByteArray&)> antesDeAssinar;
    // Offline (tpEmis 9): when the contingency began and why, and the
    // version 3 offline QR code unless `qrCode` says otherwise.
    QDateTime dhCont;
    QString xJust = QStringLiteral("Falha de comunicacao com a SEFAZ");
    // Filled in by assinada(); empty until then.
    QString chave;

    // Issued offline now (the state's clock decides what is late), the
    // contingency begun a minute before.
    void offline(const QDateTime& emissao = QDateTime::currentDateTimeUtc().toOffsetFromUtc(-3 * 3600)) {
        // Must run before assinada(), which builds the document from dados. An issue time of
        // 10:30:00 gives a contingency start of 10:29:00.
        dados.tpEmis = 9;
        dados.dhEmi = emissao;
        dhCont = emissao.addSecs(-60);
    }

    // Builds the document, picks the QR code, adds the contingency data, runs the hook and signs.
    // The order matters: an edit after AssinaXml would break the signature.
    QByteArray assinada() {
        const NFCe n(venda, dados);
        chave = n.chave();
        const EnderecosUF& sp = ambiente().sp;
        QString qr = qrCode;
        // An explicit qrCode wins; otherwise a valid dhCont selects the offline form, which also
        // needs the date, the total and the signer's certificate.
        if (qr.isEmpty())
            qr = dhCont.isValid() ? QrCodeV3Offline(sp.qrCode, n.chave(), dados.tpAmb, dados.dhEmi,
                                                    n.totais().vNF, {}, {}, *assinante)
                                  : QrCodeV3(sp.qrCode, n.chave(), dados.tpAmb);
        QByteArray xml = n.xml(qr, urlChave.isEmpty() ? sp.consulta : urlChave);
        // The contingency fields are spliced in as text right after verProc, ahead of the hook, so
        // the hook sees them too.
        if (dhCont.isValid())
            xml.replace("</verProc>", "</verProc><dhCont>" + DataHoraNFe(dhCont).toUtf8() +
                                          "</dhCont><xJust>" + xJust.toUtf8() + "</xJust>");
        if (antesDeAssinar) antesDeAssinar(xml);
        return AssinaXml(xml, "infNFe", *assinante);
    }
};

// Trusts the same CA and uses the same addresses as Nota, so a default note and these settings
// agree; the caller supplies the state folder.
inline sefazsim::Configuracao configuracao(const QString& pasta) {
    sefazsim::Configuracao c;
    c.pastaEstado = pasta;
    c.autoridadesPem = ambiente().pki.ac().certificadoPem;
    c.urlQrCode = ambiente().sp.qrCode;
    c.urlConsulta = ambiente().sp.consulta;
    c.idCsc = 1;
    c.csc = QStringLiteral("CSC-DO-SIMULADOR");
    return c;
}

// Over the loopback: the simulator process and the client with mutual TLS.
class SefazsimRede : public ::testing::Test {
protected:
    void SetUp() override {
        Ambiente& a = ambiente();
        m_ac = m_dir.write(QStringLiteral("ac.pem"), a.pki.ac().certificadoPem);
        m_proc.setProgram(QStringLiteral(KPDV_SEFAZSIM));
        m_proc.setArguments(
            {QStringLiteral("--certificado"),
             m_dir.write(QStringLiteral("srv.pem"), a.servidor.certificadoPem), QStringLiteral("--chave"),
             m_dir.write(QStringLiteral("srv.key"), a.servidor.chavePem), QStringLiteral("--ac"), m_ac,
             QStringLiteral("--estado"), m_dir.file(QStringLiteral("estado"))});
        m_proc.start();
        // The first output line doubles as the ready signal. A fatal failure here makes gtest skip
        // the test body.
        ASSERT_TRUE(m_proc.waitForReadyRead(30000)) << m_proc.readAllStandardError().toStdString();
        const QByteArray linha = m_proc.readLine().trimmed();
        ASSERT_TRUE(linha.startsWith("porta ")) << linha.toStdString();
        // The prefix "porta " has six characters, so "porta 43567" yields "43567". The host is
        // localhost because the server certificate names it.
        m_base = QStringLiteral("https://localhost:%1/ws/").arg(QString::fromLatin1(linha.mid(6)));
    }
    void TearDown() override {
        m_proc.terminate();
        m_proc.waitForFinished(10000);
    }
    // Makes one status request; certificate, trust bundle and time limit are parameters so that a
    // test can vary one of them alone.
    QByteArray status(const CertificadoA1& c, const QString& bundle, int limiteMs = 10000) {
        ClienteSefaz cliente(c, bundle, limiteMs);
        return cliente.chama(m_base + QStringLiteral("NFeStatusServico4"),
                             QStringLiteral("NFeStatusServico4"), MensagemConsStatServ(2, 35));
    }

    // Declared before m_proc, hence destroyed after it, since the process works with files in this
    // folder.
    test::TempDir m_dir;
    QString m_ac;
    QProcess m_proc;
    QString m_base;
};

// The whole path of one NFC-e, as the emitter runs it.
class AutorizacaoRede : public SefazsimRede {
protected:
    void SetUp() override {
        // Must come first: it fills m_ac and m_base, which the settings below use.
        SefazsimRede::SetUp();
        const EnderecosUF& sp = ambiente().sp;
        const QString base = m_base;
        m_config.bundleAc = m_ac;
        m_config.tempoLimiteMs = 3000;
        // The three-argument arg() replaces the markers in a single pass, so a percent sign inside
        // an address is not taken for a marker. %3 is the base address, repeated before each
        // service name.
        m_config.arquivoEnderecos =
            m_dir.write(QStringLiteral("enderecos.json"),
                        QStringLiteral(R"({"SP": {"2": {"qrCode": "%1", "consulta": "%2",
                "NFeAutorizacao4": "%3NFeAutorizacao4", "NFeStatusServico4": "%3NFeStatusServico4",
                "NFeConsultaProtocolo4": "%3NFeConsultaProtocolo4", "NFeRetAutorizacao4": "%3NFeRetAutorizacao4",
                "NFeRecepcaoEvento4": "%3NFeRecepcaoEvento4", "NFeInutilizacao4": "%3NFeInutilizacao4"}}})")
                            .arg(sp.qrCode, sp.consulta, base)
                            .toUtf8());
    }
    // Writes into the folder given to the simulator as --estado. Opening truncates the file, so a
    // second call replaces the earlier fault; the data is flushed when f goes out of scope.
    void falha(const QByteArray& ini) {
        QFile f(m_dir.file(QStringLiteral("estado/falha.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    ConfigAutorizacao m_config;
};

} // namespace kpdv::test
