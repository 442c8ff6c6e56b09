// nfce inutilizar against sefazsim on the loopback, on a program folder made
// by init with the NFC-e settings pointing at the simulator.
#include "tests/admin/Roda.h"
#include "tests/fiscal/nfce/Sefazsim.h"

#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/Evento.h"
#include "platform/db/Connection.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kpdv;

namespace {

// Builds on the fixture that provides the simulator, its certificate chain and the address file,
// and adds a program folder whose settings point there. The tests then run the command as a user
// would and look at its output and at the XML folder.
class AdminNfce : public test::AutorizacaoRede {
protected:
    void SetUp() override {
        // The base goes first: m_ac and m_config, used in the settings below, come from it.
        test::AutorizacaoRede::SetUp();
        const test::Resultado init = test::roda(m_pasta.path(), {QStringLiteral("init")});
        ASSERT_EQ(init.codigo, 0) << init.erro.toStdString();
        // The certificate is issued to the same CNPJ that the settings give as the issuer, and
        // locked with the password stored beside it.
        const QString certificado = m_pasta.write(
            QStringLiteral("emissor.pfx"),
            test::ambiente().pki.pkcs12(test::ambiente().pki.emite(QStringLiteral("MERCADO TESTE LTDA"),
                                                                   QStringLiteral("03123456000190")),
                                        test::kSenha));
        QDir().mkpath(m_pasta.file(QStringLiteral("xml")));
        db::Connection c(m_pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        // The next number is set to 100, so the numbers up to 99 count as passed and those from
        // 100 on as not yet issued. The five values are bound in the order of the question marks.
        // The time limit is short so that a simulator that does not answer fails the test soon.
        c.exec(
            QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_EMISSAO = 'NFCE', NFCE_BUNDLE_AC = ?, "
                           "NFCE_ARQUIVO_ENDERECOS = ?, NFCE_CERTIFICADO = ?, NFCE_SENHA_CERTIFICADO = ?, "
                           "NFCE_PASTA_XML = ?, NFCE_TEMPO_LIMITE = 5, NFCE_PROXIMO_NUMERO = 100, "
                           "NFCE_EMIT_CNPJ = '03123456000190', NFCE_EMIT_IE = '111111111119', "
                           "NFCE_EMIT_XNOME = 'MERCADO TESTE LTDA', NFCE_EMIT_XLGR = 'RUA DAS FLORES', "
                           "NFCE_EMIT_NRO = '100', NFCE_EMIT_XBAIRRO = 'CENTRO', NFCE_EMIT_CMUN = '3550308', "
                           "NFCE_EMIT_XMUN = 'SAO PAULO', NFCE_EMIT_CEP = '01001000', NFCE_RESPTEC_CNPJ = "
                           "'11222333000181', "
                           "NFCE_RESPTEC_CONTATO = 'SUPORTE', NFCE_RESPTEC_EMAIL = 'suporte@example.com', "
                           "NFCE_RESPTEC_FONE = '1130000000' WHERE CODIGO = 1"),
            {m_ac, m_config.arquivoEnderecos, certificado, QString::fromUtf8(test::kSenha),
             m_pasta.file(QStringLiteral("xml"))});
        // A sale sent whose answer never came: its number may be authorised.
        c.exec(QStringLiteral("INSERT INTO VENDA_NFCE (VENNUM, CHAVE, SERIE, NUMERO, TPAMB, SITUACAO) "
                              "VALUES (7, ?, 1, 50, 2, 'ENVIADA')"),
               {QString(44, u'1')});
    }
    // The default reason has 35 characters, inside the 15 to 255 the command accepts, so a test
    // that is about the range need not give one.
    test::Resultado inutiliza(int de, int ate,
                              const QString& motivo = QStringLiteral("Numeros pulados na queda de energia")) {
        return test::roda(m_pasta.path(),
                          {QStringLiteral("nfce"), QStringLiteral("inutilizar"), QStringLiteral("--from"),
                           QString::number(de), QStringLiteral("--to"), QString::number(ate),
                           QStringLiteral("--reason"), motivo});
    }
    test::TempDir m_pasta;
};

TEST_F(AdminNfce, InutilizaSoOsNumerosQueOCaixaNuncaUsou) {
    struct Caso {
        const char* nome;
        int de, ate;
        QString motivo;
        const char* erro;
    };
    // Each case breaks one rule. 45 to 55 takes in number 50, sent with sale 7; 90 to 100 reaches
    // 100, the next number to be issued; "curta" has 5 characters; and 62 to 60 runs backwards.
    const Caso recusados[] = {
        {"número de uma venda enviada", 45, 55, QStringLiteral("Numeros pulados na queda de energia"),
         "venda 7"},
        {"número ainda não emitido", 90, 100, QStringLiteral("Numeros pulados na queda de energia"),
         "próximo número"},
        {"justificativa curta", 60, 62, QStringLiteral("curta"), "15 a 255"},
        {"faixa invertida", 62, 60, QStringLiteral("Numeros pulados na queda de energia"), "--from"},
    };
    for (const Caso& c : recusados) {
        const test::Resultado r = inutiliza(c.de, c.ate, c.motivo);
        EXPECT_NE(r.codigo, 0) << c.nome;
        EXPECT_TRUE(r.erro.contains(QString::fromUtf8(c.erro))) << c.nome << ": " << r.erro.toStdString();
    }
    // Files are written here by an accepted request, so an empty folder shows that none of the
    // refused ranges left a record.
    EXPECT_TRUE(QDir(m_pasta.file(QStringLiteral("xml"))).isEmpty());

    // 60 to 62 lies below 100 and does not touch number 50, so nothing in the register's own
    // records speaks against it.
    const test::Resultado feito = inutiliza(60, 62);
    ASSERT_EQ(feito.codigo, 0) << feito.saida.toStdString() << feito.erro.toStdString();
    EXPECT_TRUE(feito.saida.contains(QStringLiteral("cStat: 102")));
    const QStringList arquivos = QDir(m_pasta.file(QStringLiteral("xml"))).entryList(QDir::Files);
    // The range makes one file, not one for each of its three numbers.
    ASSERT_EQ(arquivos.size(), 1);
    EXPECT_TRUE(arquivos.first().endsWith(QStringLiteral("-procInutNFe.xml")));
    QFile f(m_pasta.file(QStringLiteral("xml/")) + arquivos.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The saved file, request and answer together, must follow the schema; an empty list means no
    // errors.
    EXPECT_EQ(nfce::ErrosEsquema(f.readAll(), nfce::EsquemaProcInutNFe), QStringList());

    // Number 62 was already given up in the range before. The command still sends the request, and
    // the refusal comes from the simulator as cStat 256. That is why it is looked for in the
    // normal output, where the answer is printed, and not in the error text as for the cases
    // above.
    const test::Resultado de_novo = inutiliza(62, 63);
    EXPECT_EQ(de_novo.codigo, 1);
    EXPECT_TRUE(de_novo.saida.contains(QStringLiteral("cStat: 256"))) << de_novo.saida.toStdString();
}

} // namespace
