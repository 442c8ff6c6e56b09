// IBS/CBS through the emitter: the rates from the checkout's settings, the
// classes from the product records, and a bad class refused before a number
// is reserved. The state's address is a closed port: nothing here needs an
// answer.

#include "tests/fiscal/nfce/Emitente.h"
#include "tests/fiscal/nfce/Pki.h"

#include "admin/Admin.h"
#include "data/DataMod.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/ParametrosNFCe.h"
#include "fiscal/nfce/Esquema.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>

using namespace kpdv;

namespace {

// Used for both the certificate and the issuer's settings, so the two agree.
const QString kCnpj = QStringLiteral("03123456000190");

// Built once and shared by all tests in the process, since generating keys is slow. The password
// has to match the one sealed into the settings in SetUp().
QByteArray certificado() {
    static const QByteArray p12 = [] {
        test::Pki pki;
        return pki.pkcs12(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), kCnpj), "senha do certificado");
    }();
    return p12;
}

// Gives each test a new folder with its own database, certificate and settings. The helpers then
// fill in products and one sale.
class IbsCbsEmissor : public ::testing::Test {
protected:
    void SetUp() override {
        // Set first because later calls, such as Segredo::criaChaveSeFaltar(), receive no folder
        // as an argument. Each test overwrites the value left by the one before.
        qputenv("KESTROPDV_DIR", dir.path().toUtf8());
        QString e = QStringLiteral("SEGREDO1\n"), s;
        QTextStream entrada(&e), saida(&s);
        // Creates the database that dm opens below. Output and errors share one text, shown if the
        // command fails, and a failed assertion here keeps the test body from running.
        ASSERT_EQ(admin::Executa({QStringLiteral("--dir"), dir.path(), QStringLiteral("init"),
                                  QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                                 entrada, saida, saida),
                  0)
            << s.toStdString();
        // The key has to exist before sela() seals the certificate's password further down.
        Segredo::criaChaveSeFaltar();
        QDir(dir.path()).mkpath(QStringLiteral("nfce"));
        dm = std::make_unique<data::TdmVDA>(dir.path());
        // Port 1 on the local machine, where a connection is expected to be refused. A single
        // arg() call fills every %1 in the address file.
        const QString fechado = QStringLiteral("https://127.0.0.1:1/ws/");
        // A flat list of column and value in turn, with the issuer's pairs appended. An entry
        // without its partner would shift every pair after it.
        const QStringList valores =
            QStringList{
                QStringLiteral("NFCE_EMISSAO"),
                QStringLiteral("NFCE"),
                QStringLiteral("NFCE_CERTIFICADO"),
                dir.write(QStringLiteral("a1.pfx"), certificado()),
                QStringLiteral("NFCE_SENHA_CERTIFICADO"),
                Segredo::sela(QStringLiteral("senha do certificado")),
                QStringLiteral("NFCE_BUNDLE_AC"),
                dir.write(QStringLiteral("ac.pem"), "-"),
                QStringLiteral("NFCE_ARQUIVO_ENDERECOS"),
                dir.write(QStringLiteral("enderecos.json"),
                          QStringLiteral(R"({"SP": {"2": {"qrCode": "%1qr", "consulta": "%1consulta",
                "NFeAutorizacao4": "%1NFeAutorizacao4", "NFeStatusServico4": "%1NFeStatusServico4",
                "NFeConsultaProtocolo4": "%1NFeConsultaProtocolo4", "NFeRecepcaoEvento4": "%1NFeRecepcaoEvento4"}}})")
                              .arg(fechado)
                              .toUtf8()),
                QStringLiteral("NFCE_TEMPO_LIMITE"),
                QStringLiteral("1"),
                QStringLiteral("NFCE_PASTA_XML"),
                dir.file(QStringLiteral("nfce")),
                QStringLiteral("NFCE_EMIT_CRT"),
                QStringLiteral("3"),
                QStringLiteral("NFCE_PROXIMO_NUMERO"),
                QStringLiteral("41"),
            } +
            test::EmitenteNFCe(kCnpj);
        for (int i = 0; i < valores.size(); i += 2)
            parametro(valores.at(i), valores.at(i + 1));
    }

    db::Connection& conn() { return *dm->adoconnVendas; }
    void parametro(const QString& coluna, const QString& valor) {
        // A column name cannot be a bound parameter, so it is put into the text; the value is
        // bound.
        conn().exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET %1 = ? WHERE CODIGO = 1").arg(coluna),
                    {valor});
    }
    QVariant valor(const QString& sql) { return conn().scalar(sql); }
    // A product without the class columns takes their defaults.
    void produto(int codigo, const QString& cst = {}, const QString& classe = {}) {
        conn().exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES) VALUES (?, ?, ?)"),
                    {codigo, QString::number(codigo), QStringLiteral("PRODUTO %1").arg(codigo)});
        // Without a class the two columns are left out of the SQL altogether, so the table's own
        // defaults apply and not an empty text.
        if (!cst.isEmpty())
            conn().exec(QStringLiteral(
                            "UPDATE PRODUTOS SET PROCST_IBSCBS = ?, PROCCLASSTRIB = ? WHERE PROCODINT = ?"),
                        {cst, classe, codigo});
    }
    // Sale 1: 1.5 x 10.00 of each product, ICMS 18 %, cash.
    void venda(const QList<int>& produtos) {
        // Can run once per test, as the sale number is fixed at 1. Items are numbered from 1 in
        // list order, which is where "Item 2" in the refusal message comes from.
        const QString agora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        conn().exec(QStringLiteral(
                        "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU) VALUES (1, '1', ?, 'CAIXA1')"),
                    {agora});
        int ite = 0;
        for (const int p : produtos)
            conn().exec(
                QStringLiteral(
                    "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVDAT, MOVPRO, MOVQTD, MOVVEN, MOVUSU, "
                    "MOVATUFLG, MOVALIQ, MOVREDICM, MOVNCM, MOVCST_ICMS, MOVCST_PIS, MOVALIQ_PIS, "
                    "MOVCST_COFINS, MOVALIQ_COFINS, MOVORIGEM_MERC, MOVCFOP, MOVPRODES, MOVPROCOD, "
                    "MOVPROUND, MOVPROTXTFISAPLTOD) VALUES (1, ?, ?, ?, '1.5', '10.00', 'CAIXA1', '1', "
                    "'18', '0', '22021000', '00', '49', '0', '49', '0', '0', '5102', ?, "
                    "'7891234567895', 'UN', 'N')"),
                {++ite, agora, p, QStringLiteral("PRODUTO %1").arg(p)});
        conn().exec(QStringLiteral(
            "INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (1, 1, 1, '50.00')"));
    }

    // Declared before dm so that the database is closed before its folder goes away.
    test::TempDir dir;
    std::unique_ptr<data::TdmVDA> dm;
};

} // namespace

TEST_F(IbsCbsEmissor, AliquotasDaConfiguracao) {
    const nfce::AliquotasIBSCBS padrao = fiscal::LeParametrosNFCe(conn()).dados.aliquotasIBSCBS;
    EXPECT_EQ(padrao.pCBS, Decimal::parse("0.9"));
    EXPECT_EQ(padrao.pIBSUF, Decimal::parse("0.1"));
    EXPECT_TRUE(padrao.pIBSMun.isZero());

    struct Caso {
        const char *coluna, *valor;
    };
    // Values just outside the rules: below zero, above 100, not a number, or with more than four
    // decimals. Both 0.12345 and 1,23456 have five.
    const Caso ruins[] = {{"NFCE_ALIQ_CBS", "-0.5"},        {"NFCE_ALIQ_CBS", "100.01"},
                          {"NFCE_ALIQ_IBS_UF", "abc"},      {"NFCE_ALIQ_IBS_UF", ""},
                          {"NFCE_ALIQ_IBS_MUN", "0.12345"}, {"NFCE_ALIQ_IBS_MUN", "1,23456"}};
    for (const Caso& c : ruins) {
        SCOPED_TRACE(std::string(c.coluna) + " = " + c.valor);
        parametro(QLatin1String(c.coluna), QLatin1String(c.valor));
        try {
            fiscal::LeParametrosNFCe(conn());
            ADD_FAILURE() << "aceito";
        } catch (const std::runtime_error& e) {
            // The message must name the column, so whoever set the value knows which one to
            // correct.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.coluna))) << e.what();
        }
        // Puts a valid rate back. If 100.01 stayed in NFCE_ALIQ_CBS, the rows for the other
        // columns could fail because of it and not because of their own value.
        parametro(QLatin1String(c.coluna), QStringLiteral("1"));
    }
}

TEST_F(IbsCbsEmissor, ParamSetAceitaSoPercentuais) {
    // Runs the admin command inside the test process with no input, hands back its exit code and
    // replaces the text in saida with what it printed.
    const auto param = [&](const QStringList& args, QString* saida) {
        QString e, s;
        QTextStream entrada(&e), out(&s);
        const int rc =
            admin::Executa(QStringList{QStringLiteral("--dir"), dir.path(), QStringLiteral("param")} + args,
                           entrada, out, out);
        *saida = s;
        return rc;
    };
    QString saida;
    // Each value must fail with a non-zero code and name the setting in the output.
    for (const char* ruim : {"150", "-1", "0,12345", "x"}) {
        EXPECT_NE(
            param({QStringLiteral("set"), QStringLiteral("NFCE_ALIQ_IBS_MUN"), QLatin1String(ruim)}, &saida),
            0)
            << ruim;
        EXPECT_TRUE(saida.contains(QStringLiteral("NFCE_ALIQ_IBS_MUN"))) << saida.toStdString();
    }
    // A decimal comma is accepted and normalised: 0,05 is printed back as 0.0500.
    ASSERT_EQ(
        param({QStringLiteral("set"), QStringLiteral("NFCE_ALIQ_IBS_MUN"), QStringLiteral("0,05")}, &saida),
        0)
        << saida.toStdString();
    ASSERT_EQ(param({QStringLiteral("get"), QStringLiteral("NFCE_ALIQ_IBS_MUN")}, &saida), 0);
    EXPECT_EQ(saida.trimmed(), QStringLiteral("0.0500"));
    // The command was given only the folder, so this read through the fixture's connection shows
    // that the change reached the database and is visible to a program already running.
    EXPECT_EQ(fiscal::LeParametrosNFCe(conn()).dados.aliquotasIBSCBS.pIBSMun, Decimal::parse("0.05"));
}

TEST_F(IbsCbsEmissor, DocumentoLevaAsClassesDosProdutosEAsAliquotas) {
    produto(101);
    produto(102, QStringLiteral("410"), QStringLiteral("410999"));
    parametro(QStringLiteral("NFCE_ALIQ_CBS"), QStringLiteral("8.8"));
    venda({101, 102});
    fiscal::CRN_NFCe emissor(conn());
    try {
        // Sending is expected to fail, so the exception is ignored and the check goes to the
        // document stored in the database.
        emissor.EmiteVenda(1);
    } catch (const fiscal::ErroEmissao&) {
        // The state cannot be reached; the signed document is kept before sending.
    }
    const QByteArray xml =
        valor(QStringLiteral("SELECT NFE_ASSINADA FROM VENDA_NFCE WHERE VENNUM = 1")).toByteArray();
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_EQ(nfce::ErrosEsquema(xml, nfce::EsquemaNFe), QStringList());
    // 15.00 less ICMS 2.70 = 12.30; CBS 8.8 % = 1.0824; IBS 0.1 % = 0.0123.
    EXPECT_TRUE(xml.contains("<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>12.30</vBC>"
                             "<gIBSUF><pIBSUF>0.1000</pIBSUF><vIBSUF>0.01</vIBSUF></gIBSUF>"))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains("<gCBS><pCBS>8.8000</pCBS><vCBS>1.08</vCBS></gCBS>"));
    // CST 410 carries only its code and class, with no base, rates or amounts.
    EXPECT_TRUE(xml.contains("<IBSCBS><CST>410</CST><cClassTrib>410999</cClassTrib></IBSCBS>"));
    // The total base equals item 1's 12.30; item 2 adds nothing to it, although it sold for the
    // same 15.00.
    EXPECT_TRUE(xml.contains("<IBSCBSTot><vBCIBSCBS>12.30</vBCIBSCBS>"));
}

TEST_F(IbsCbsEmissor, ClasseInvalidaRecusaAntesDeReservarONumero) {
    produto(101);
    // The class has five digits where the valid ones above have six. Item 1 is good, so the
    // refusal must point to the second item.
    produto(102, QStringLiteral("000"), QStringLiteral("12345"));
    venda({101, 102});
    fiscal::CRN_NFCe emissor(conn());
    try {
        emissor.EmiteVenda(1);
        ADD_FAILURE() << "emitida";
    } catch (const fiscal::ErroEmissao& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("Item 2 (102): cClassTrib \"12345\" inválido")))
            << e.what();
        // Not pending means there is nothing left to send or settle for this sale.
        EXPECT_FALSE(e.pendente());
    }
    // No document row was written and the next number is still the 41 set in SetUp(), so a refused
    // sale leaves no gap in the numbering that would have to be voided.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_NFCE")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), 41);
}
