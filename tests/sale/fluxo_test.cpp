// A whole sale on the sale screen driven by keys: the buyer and the linked
// order at F2, every payment detail dialog, and the coupon from the SAT
// emulator, with the reference back office on the private PostgreSQL.

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/AdministracaoSAT.h"
#include "fiscal/ComponenteSAT.h"
#include "fiscal/EmissorFiscal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "sale/DetalhesPagamento.h"
#include "sale/Dialogos.h"
#include "sale/Vendas.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/shell/Captura.h"
#include "tests/support/Janelas.h"
#include "tests/support/PgCluster.h"
#include "tests/support/RecordingPrompt.h"
#include "widgets/controls/EditNumerico.h"
#include "widgets/controls/RotuloAtalho.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::PgCluster;

namespace {

const QString kCpf = QStringLiteral("52998224725");
const QString kCMC7 = QStringLiteral("<23712341<0180001235>276543210124:");

class sale_Fluxo : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<data::TdmRetaguarda> bo;
    std::unique_ptr<TfrmVendas> tela;
    QString banco;
    QObject vigias; // parent of the timers that wait for a dialog

    void SetUp() override {
        pasta.ativa();
        for (const char* p : {"PARHABVINCPED", "PARDIGCHC", "PARHABCMC7"})
            pasta.param(QString::fromLatin1(p), QStringLiteral("S"));
        // The receipt goes to a PDF file.
        pasta.param(QStringLiteral("IMP_IMPRESSORA"), pasta.dir.file(QStringLiteral("extrato.pdf")));
        pasta.param(QStringLiteral("IMP_MOSTRA_PREVIEW"), QStringLiteral("N"));
        pasta.param(QStringLiteral("PARSENDSCINC"), QStringLiteral("DESC")); // stored as its verifier
        PgCluster& pg = PgCluster::shared();
        if (!pg.isRunning()) pg.startServer();
        banco = pg.createDatabase(QStringLiteral("fluxo"));
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") +
                                     QLatin1String(s));
        pg.writeUdl(pasta.dir.path(), banco);

        dm = std::make_unique<data::TdmVDA>(pasta.dir.path());
        data::dmVDA = dm.get();
        bo = std::make_unique<data::TdmRetaguarda>(pasta.dir.path());
        data::dmRetaguarda = bo.get();
        dm->tblParametro->open();
        dm->tblUsuarios->setSql(QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'CAIXA1'"));
        dm->tblUsuarios->open();
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
            {QDateTime(QDate::currentDate(), QTime(0, 0))});
        // The demo order's products.
        produto(1001, QStringLiteral("ARROZ BRANCO TIPO 1 5KG"), QStringLiteral("24.90"));
        produto(1002, QStringLiteral("FEIJAO CARIOCA TIPO 1 1KG"), QStringLiteral("7.99"));
        produto(1005, QStringLiteral("REFRIGERANTE COLA 2L"), QStringLiteral("9.49"));

        dm->adodtsSATParam->open();
        fiscal::Componente().ConfiguraSAT();
        fiscal::Componente().Inicializar();
        ASSERT_NE(fiscal::Emissor(), nullptr);
        RegistraDialogosVenda();
    }
    void TearDown() override {
        tela.reset();
        Ganchos() = GanchosVenda{};
        fiscal::LiberaComponenteSAT();
        data::dmRetaguarda = nullptr;
        bo.reset();
        data::dmVDA = nullptr;
        dm.reset();
        if (!PgCluster::shared().isRunning()) PgCluster::shared().startServer();
    }

    void sql(const QString& comando, const QVariantList& valores = {}) {
        dm->adoconnVendas->exec(comando, valores);
    }
    QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return dm->adoconnVendas->scalar(consulta, valores);
    }
    QVariant remoto(const QString& consulta, const QVariantList& valores = {}) {
        return bo->adoconRetaguarda->scalar(consulta, valores);
    }
    void produto(int cod, const QString& des, const QString& preco) {
        sql(QStringLiteral(
                "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
                "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
                "PROALIQ_COFINS) VALUES (?, ?, ?, ?, ?, 'UN', '10063021', '102', '5102', '0', 0, '49', "
                "'49', 0, 0)"),
            {cod, QString::number(cod), des, des, preco});
    }

    void abreTela() {
        tela = std::make_unique<TfrmVendas>();
        tela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tela.get()));
        tela->edtProduto()->setFocus();
    }
    QWidget* foco() const { return tela->focusWidget(); }
    void tecla(Qt::Key k) { QTest::keyClick(foco(), k); }
    // Types over the payment field's text.
    void paga(widgets::EditNumerico* campo, const QString& texto) {
        test::AtivaJanela(tela.get()); // the field edits only with the focus in
        campo->setFocus();
        campo->selectAll();
        QTest::keyClicks(campo, texto);
    }
    QString status() const { return tela->lblMensagem()->text(); }

    // Runs `passo` on the modal dialog of type T once it shows; the flag
    // returned tells whether it did.
    template <class T> std::shared_ptr<bool> quandoAbrir(std::function<void(T&)> passo) {
        auto feito = std::make_shared<bool>(false);
        auto* vigia = new QTimer(&vigias);
        vigia->setInterval(10);
        QObject::connect(vigia, &QTimer::timeout, vigia, [vigia, feito, passo] {
            auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) return;
            vigia->stop();
            vigia->deleteLater();
            *feito = true;
            test::AtivaJanela(d); // its number fields edit only with the focus in
            passo(*d);
        });
        vigia->start();
        return feito;
    }
    static void teclaEm(QDialog& d, Qt::Key k) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, k); }
    static void digitaEm(QDialog& d, const QString& texto) { QTest::keyClicks(d.focusWidget(), texto); }
    // Everything inside on both monitors, and a picture for the eye.
    static void confere(QDialog& d, const char* nome) {
        for (const QSize monitor : test::kTelasCheckout)
            EXPECT_EQ(test::ProblemasDeTamanho(&d, monitor, false), QStringList())
                << nome << " " << monitor.width();
        test::CapturaTela(&d, QStringLiteral("fluxo-%1").arg(QLatin1String(nome)));
    }

    // F2: the buyer's CPF and, at F4, order `pedido` of the first branch.
    void abreVendaComPedido(const QString& pedido) {
        auto vinculo = std::make_shared<std::shared_ptr<bool>>();
        const auto comprador = quandoAbrir<TfrmAbreCupomMfd>([&, vinculo](TfrmAbreCupomMfd& d) {
            confere(d, "comprador");
            digitaEm(d, kCpf);
            *vinculo = quandoAbrir<TfrmVincPed>([&](TfrmVincPed& v) {
                confere(v, "pedido");
                digitaEm(v, pedido);
                teclaEm(v, Qt::Key_Return);
            });
            teclaEm(d, Qt::Key_F4);
            EXPECT_TRUE(d.pedido().has_value());
            teclaEm(d, Qt::Key_Return);
        });
        tecla(Qt::Key_F2);
        ASSERT_TRUE(*comprador);
        ASSERT_TRUE(*vinculo && **vinculo);
    }
};

} // namespace

TEST_F(sale_Fluxo, BuyerOrderTicketsChequeAndAgreementUpToTheCoupon) {
    abreTela();
    abreVendaComPedido(QStringLiteral("1"));
    ASSERT_TRUE(tela->vendaAberta());
    const int vennum = tela->numeroVenda();
    EXPECT_EQ(tela->documentoComprador(), kCpf);
    EXPECT_EQ(tela->pedidoVinculado(), 1);
    // The order's three items: 2 x 24,90 + 7,99 + 2 x 8,42.
    EXPECT_EQ(tela->contadorItens(), 3);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 74,63"));
    EXPECT_TRUE(tela->mmVendas()->toPlainText().contains(QStringLiteral("REFRIGERANTE COLA 2L")));
    EXPECT_EQ(remoto(QStringLiteral("SELECT COD_NUMECF FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = 1")).toInt(),
              vennum);

    test::CapturaTela(tela.get(), QStringLiteral("fluxo-venda-pedido"));
    tecla(Qt::Key_F4);
    ASSERT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);

    // F8 in the ticket field: two tickets of 10,00; cash takes the rest.
    const auto ticket = quandoAbrir<TfrmDetPagTck>([](TfrmDetPagTck& d) {
        confere(d, "ticket");
        digitaEm(d, QStringLiteral("2"));
        teclaEm(d, Qt::Key_Return);
        digitaEm(d, QStringLiteral("10"));
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.edtDif->text(), QStringLiteral("54,63"));
        teclaEm(d, Qt::Key_F2);
    });
    tela->edtPagtoTic()->setFocus();
    tecla(Qt::Key_F8);
    ASSERT_TRUE(*ticket);
    EXPECT_EQ(tela->edtPagtoTic()->valor(), Decimal::fromInt(20));
    EXPECT_EQ(tela->edtPagtoDin()->valor(), Decimal::parse(QStringLiteral("54.63")));

    // F10 in the cheque field: one cheque read from its CMC-7 line.
    const auto cheque = quandoAbrir<TfrmInfDadosChc>([](TfrmInfDadosChc& d) {
        confere(d, "cheque");
        digitaEm(d, kCMC7);
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.edtBanco->text(), QStringLiteral("237"));
        digitaEm(d, QStringLiteral("10"));
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.grdCheques->rowCount(), 1);
        teclaEm(d, Qt::Key_F2);
    });
    tela->edtPagtoCheq()->setFocus();
    tecla(Qt::Key_F10);
    ASSERT_TRUE(*cheque);
    EXPECT_EQ(tela->edtPagtoCheq()->valor(), Decimal::fromInt(10));

    // The rest on agreement: F5 asks for the customer and checks the credit.
    paga(tela->edtPagtoDin(), QStringLiteral("10"));
    paga(tela->edtPagtoCnv(), QStringLiteral("34,63"));
    auto detalhe = std::make_shared<std::shared_ptr<bool>>();
    const auto cliente = quandoAbrir<TfrmPesqCliente>([&, detalhe](TfrmPesqCliente& d) {
        digitaEm(d, QStringLiteral("marc"));
        ASSERT_EQ(d.grdClientes->rowCount(), 1);
        confere(d, "cliente");
        *detalhe = quandoAbrir<TfrmDetVenCnv>([](TfrmDetVenCnv& v) {
            confere(v, "convenio");
            EXPECT_EQ(v.lblCliente->text(), QStringLiteral("MARCOS FICTICIO"));
            EXPECT_EQ(v.lblValor->text(), QStringLiteral("34,63"));
            EXPECT_TRUE(v.lblInforme->text().isEmpty());
            teclaEm(v, Qt::Key_Return);
        });
        teclaEm(d, Qt::Key_Return);
    });
    test::CapturaTela(tela.get(), QStringLiteral("fluxo-venda-pagamento"));
    tecla(Qt::Key_F5);
    ASSERT_TRUE(*cliente);
    ASSERT_TRUE(*detalhe && **detalhe);

    EXPECT_EQ(caixas.texts(), QStringList());
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    EXPECT_FALSE(tela->vendaAberta());
    EXPECT_TRUE(tela->mmVendas()->toPlainText().contains(QStringLiteral("C F E  S @ T  E M I T I D O")));
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG || ' ' || VENCFE_COD_RET_SAT || ' ' || CLICOD || ' ' || "
                                   "VENCNPJCPF FROM VENDA WHERE VENNUM = ?"),
                    {vennum})
                  .toString(),
              QStringLiteral("1 6000 3 52998224725"));
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(COD_MODPAGTO || '=' || VALOR, ' ') FROM "
                                   "(SELECT * FROM PAGTO_VENDA WHERE VENNUM = ? ORDER BY COD_MODPAGTO)"),
                    {vennum})
                  .toString(),
              QStringLiteral("1=10 2=10 3=20 4=34.63"));
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT BANCO || '/' || AGENCIA || '/' || NUMCHEQUE || '/' || VALOR FROM CHEQUES "
                        "WHERE VENNUM = ?"),
                    {vennum})
                  .toString(),
              QStringLiteral("237/1234/000123/10"));
    EXPECT_EQ(remoto(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO_VINC_ECF")).toInt(), 1);
}

// The credit refused: the reason in the window, Enter cannot confirm, Esc
// goes back to the payment with the sale whole, and cash then completes it.
TEST_F(sale_Fluxo, RefusedCreditKeepsTheSale) {
    abreTela();
    abreVendaComPedido(QStringLiteral("1"));
    const int vennum = tela->numeroVenda();
    tecla(Qt::Key_F4);
    paga(tela->edtPagtoCnv(), QStringLiteral("74,63"));
    const auto cliente = quandoAbrir<TfrmPesqCliente>([&](TfrmPesqCliente& d) {
        digitaEm(d, QStringLiteral("JOAO"));
        ASSERT_EQ(d.grdClientes->rowCount(), 1);
        quandoAbrir<TfrmDetVenCnv>([](TfrmDetVenCnv& v) {
            confere(v, "convenio-recusado");
            EXPECT_EQ(v.lblInforme->text(), QStringLiteral("Cliente bloqueado: Cadastro em revisão"));
            EXPECT_FALSE(v.lblConfirmar->isVisible());
            teclaEm(v, Qt::Key_Return);
            EXPECT_TRUE(v.isVisible());
            teclaEm(v, Qt::Key_Escape);
        });
        teclaEm(d, Qt::Key_Return);
    });
    tecla(Qt::Key_F5);
    ASSERT_TRUE(*cliente);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    EXPECT_TRUE(tela->vendaAberta());
    EXPECT_FALSE(tela->convenio().confirmado);
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {vennum}).toString(),
              QStringLiteral("0"));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA")).toInt(), 0);
    EXPECT_EQ(
        valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVNUM = ? AND MOVATUFLG = '0'"), {vennum})
            .toInt(),
        3);

    paga(tela->edtPagtoCnv(), QStringLiteral("0"));
    paga(tela->edtPagtoDin(), QStringLiteral("80"));
    tecla(Qt::Key_F5);
    EXPECT_EQ(status(), QStringLiteral("Troco >>> R$ 5,37"));
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG || ' ' || VENCFE_COD_RET_SAT || ' ' || CLICOD "
                                   "FROM VENDA WHERE VENNUM = ?"),
                    {vennum})
                  .toString(),
              QStringLiteral("1 6000 0"));
    EXPECT_EQ(remoto(QStringLiteral("SELECT COD_NUMECF FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = 1")).toInt(),
              vennum);
}

// F9: the password, an amount as large as the sale refused in the window, and
// a second discount that replaces the first instead of adding to it.
TEST_F(sale_Fluxo, UnconditionalDiscountUpToTheCoupon) {
    abreTela();
    const auto semDocumento =
        quandoAbrir<TfrmAbreCupomMfd>([](TfrmAbreCupomMfd& d) { teclaEm(d, Qt::Key_Return); });
    tecla(Qt::Key_F2);
    ASSERT_TRUE(*semDocumento);
    const int vennum = tela->numeroVenda();
    for (const char* codigo : {"1001", "1002"}) {
        test::AtivaJanela(tela.get());
        tela->edtProduto()->setFocus();
        QTest::keyClicks(tela->edtProduto(), QString::fromLatin1(codigo));
        tecla(Qt::Key_Return);
    }
    ASSERT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 32,89"));
    tecla(Qt::Key_F4);

    const auto primeiro = quandoAbrir<TfrmDescIncond>([](TfrmDescIncond& d) {
        confere(d, "desconto");
        digitaEm(d, QStringLiteral("errada"));
        teclaEm(d, Qt::Key_Return);
        digitaEm(d, QStringLiteral("2"));
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.lblInforme->text(), QStringLiteral("Senha incorreta"));
        d.edtSenha->clear();
        digitaEm(d, QStringLiteral("desc"));
        teclaEm(d, Qt::Key_Return);
        d.edtDesconto->selectAll();
        digitaEm(d, QStringLiteral("32,89"));
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.lblInforme->text(), kDescontoIgualVenda);
        EXPECT_TRUE(d.isVisible());
        d.edtDesconto->selectAll();
        digitaEm(d, QStringLiteral("2,89"));
        teclaEm(d, Qt::Key_Return);
    });
    tela->edtPagtoDin()->setFocus();
    tecla(Qt::Key_F9);
    ASSERT_TRUE(*primeiro);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("30,00"));

    const auto segundo = quandoAbrir<TfrmDescIncond>([](TfrmDescIncond& d) {
        digitaEm(d, QStringLiteral("DESC"));
        teclaEm(d, Qt::Key_Return);
        d.edtDesconto->selectAll();
        digitaEm(d, QStringLiteral("1"));
        teclaEm(d, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    });
    tela->edtPagtoDin()->setFocus();
    tecla(Qt::Key_F9);
    ASSERT_TRUE(*segundo);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("31,89"));
    EXPECT_EQ(tela->descontoIncondicional(), Decimal::fromInt(1));

    // Paid with a note larger than the coupon's total.
    paga(tela->edtPagtoDin(), QStringLiteral("50"));
    tecla(Qt::Key_F5);
    EXPECT_EQ(caixas.texts(), QStringList());
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    EXPECT_EQ(
        valor(QStringLiteral("SELECT VENATUFLG || ' ' || VENCFE_COD_RET_SAT || ' ' || VENDSCINC || ' ' || "
                             "COALESCE(VENDSC, '-') FROM VENDA WHERE VENNUM = ?"),
              {vennum})
            .toString(),
        QStringLiteral("1 6000 1 -"));
}

// F7 and then the agreement: the agreement brings its own discount, so the
// cashier is asked before the F7 discount is taken back; No leaves the sale as
// it was. The agreement detail is recorded in the audit trail.
TEST_F(sale_Fluxo, SaleDiscountBeforeTheAgreementIsTakenBackOnlyWhenAsked) {
    sql(QStringLiteral("UPDATE PARAMETRO SET PARDESCVLR = 0, PARDESCMAX = 10"));
    dm->tblParametro->close();
    dm->tblParametro->open();
    abreTela();
    abreVendaComPedido(QStringLiteral("1"));
    const int vennum = tela->numeroVenda();
    tecla(Qt::Key_F4);
    tecla(Qt::Key_F7);
    ASSERT_EQ(tela->lblTotVen()->text(), QStringLiteral("67,17")); // 74,63 less 10 %

    paga(tela->edtPagtoCnv(), QStringLiteral("67,17"));
    caixas.answerConfirm(false);
    tecla(Qt::Key_F5);
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("R$ 7,46"))) << caixas.last().text.toStdString();
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("67,17"));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);

    caixas.answerConfirm(true);
    tecla(Qt::Key_F5);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("74,63"));
    EXPECT_EQ(status(), kConfiraConvenio);
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {vennum}).toString(),
              QStringLiteral("0"));

    paga(tela->edtPagtoCnv(), QStringLiteral("74,63"));
    const auto cliente = quandoAbrir<TfrmPesqCliente>([&](TfrmPesqCliente& d) {
        digitaEm(d, QStringLiteral("marc"));
        quandoAbrir<TfrmDetVenCnv>([](TfrmDetVenCnv& v) { teclaEm(v, Qt::Key_Return); });
        teclaEm(d, Qt::Key_Return);
    });
    tecla(Qt::Key_F5);
    ASSERT_TRUE(*cliente);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT VENATUFLG || ' ' || VENDSC || ' ' || VENCNV FROM VENDA WHERE VENNUM = ?"),
                    {vennum})
                  .toString(),
              QStringLiteral("1 0 74.63"));
    EXPECT_EQ(
        valor(QStringLiteral("SELECT GROUP_CONCAT(ROTINA, ' ') FROM TAUDITORIA_USUARIOS WHERE ROTINA IN "
                             "('PesqCliente', 'DetVenCnv')"))
            .toString(),
        QStringLiteral("PesqCliente DetVenCnv"));
}
