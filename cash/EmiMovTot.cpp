/*
 * Builds in code a dialog that shows the cash totals of a chosen day and previews them as a
 * report. Showing it only sets the date; the totals are read when Pesquisar is pressed. Imprimir
 * does not use the fields: it queries again for the date then selected. The handlers catch their
 * own errors and show a message, so a failed read leaves the dialog open and usable.
 */
#include "cash/EmiMovTot.h"

#include "cash/JanelaCaixa.h"
#include "cash/RegraFechamento.h"
#include "cash/RegraMovimento.h"
#include "foundation/Biblio.h"
#include "shell/Aplicacao.h"
#include "widgets/PreviewRelatorio.h"
#include "widgets/controls/EditNumerico.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kpdv::cash {

TfrmEmiMovTot::TfrmEmiMovTot(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfrmEmiMovTot"));
    setWindowTitle(QStringLiteral(":: Consulta Movimento Financeiro ::"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    dtpDataCaixa = new QDateEdit(this);
    dtpDataCaixa->setObjectName(QStringLiteral("dtpDataCaixa"));
    dtpDataCaixa->setCalendarPopup(true);
    dtpDataCaixa->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    btnPesquisar = new QPushButton(QStringLiteral("&Pesquisar"), this);
    btnPesquisar->setObjectName(QStringLiteral("btnPesquisar"));
    auto* rotulo = new QLabel(QStringLiteral("&Data Caixa"), this);
    // Makes the label's Alt+D shortcut move the focus to the date, since a label cannot take it
    // itself.
    rotulo->setBuddy(dtpDataCaixa);
    auto* topo = new QHBoxLayout;
    topo->addWidget(rotulo);
    topo->addWidget(dtpDataCaixa);
    topo->addWidget(btnPesquisar);
    topo->addStretch();

    auto* campos = new QFormLayout;
    // Creates a money field, adds it as the next row and returns it for the member to keep. The
    // order of the calls below is therefore the order on the screen.
    auto campo = [&](const QString& r, const char* nome) {
        widgets::EditNumerico* e = CampoMoeda(this, nome, false);
        campos->addRow(r, e);
        return e;
    };
    edtFundo = campo(QStringLiteral("Fundo de Caixa"), "edtFundo");
    edtDinheiro = campo(QStringLiteral("Dinheiro"), "edtDinheiro");
    edtCheque = campo(QStringLiteral("Cheque"), "edtCheque");
    edtTicket = campo(QStringLiteral("Ticket"), "edtTicket");
    edtCartao = campo(QStringLiteral("Cartão"), "edtCartao");
    edtConvenio = campo(QStringLiteral("Convênio"), "edtConvenio");
    edtTroco = campo(QStringLiteral("Troco"), "edtTroco");
    edtSangria = campo(QStringLiteral("Sangria"), "edtSangria");
    edtRetiradas = campo(QStringLiteral("Retiradas"), "edtRetiradas");
    edtTotalDinheiro = campo(QStringLiteral("Total em Dinheiro"), "edtTotalDinheiro");
    edtOutros = campo(QStringLiteral("Total outros Recebimentos"), "edtOutros");
    edtTotalCaixa = campo(QStringLiteral("Valor Total Caixa"), "edtTotalCaixa");

    btnImprimir = new QPushButton(QStringLiteral("&Imprimir"), this);
    btnImprimir->setObjectName(QStringLiteral("btnImprimir"));
    btnSair = new QPushButton(QStringLiteral("&Sair"), this);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    // Buttons in a QDialog are auto-default, so Enter in the date field would press one of them.
    // With this off, a search or a preview starts only from its own button.
    for (QPushButton* b : {btnPesquisar, btnImprimir, btnSair})
        b->setAutoDefault(false);
    auto* base = new QHBoxLayout;
    base->addStretch();
    base->addWidget(btnImprimir);
    base->addWidget(btnSair);
    // Passing the dialog makes this its main layout. The inner layouts were created without a
    // parent and become owned once they are added here.
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(topo);
    tudo->addLayout(campos);
    tudo->addStretch();
    tudo->addLayout(base);

    connect(btnPesquisar, &QPushButton::clicked, this, &TfrmEmiMovTot::Pesquisar);
    connect(btnImprimir, &QPushButton::clicked, this, &TfrmEmiMovTot::Imprimir);
    connect(btnSair, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmEmiMovTot::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window merely restored by the system keeps the date the user had chosen.
    if (event->spontaneous()) return;
    try {
        const QDate d = DataOperacaoCaixa(ConexaoLocal());
        // When there is no valid cash operation day, today is proposed. If the read throws, the
        // date stays as it was and the field still gets the focus.
        dtpDataCaixa->setDate(d.isValid() ? d : QDate::currentDate());
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    dtpDataCaixa->setFocus();
}

void TfrmEmiMovTot::Pesquisar() {
    try {
        // The query ends before the first field is written, so a failed one cannot leave figures
        // of two days mixed. The last three values are computed by the result itself from the
        // amounts it holds.
        const MovimentoFinanceiro m = ConsultaMovimento(ConexaoLocal(), dtpDataCaixa->date());
        edtFundo->setValor(m.fundo);
        edtDinheiro->setValor(m.dinheiro);
        edtCheque->setValor(m.cheque);
        edtTicket->setValor(m.ticket);
        edtCartao->setValor(m.cartao);
        edtConvenio->setValor(m.convenio);
        edtTroco->setValor(m.troco);
        edtSangria->setValor(m.sangria);
        edtRetiradas->setValor(m.retiradas);
        edtTotalDinheiro->setValor(m.totalDinheiro());
        edtOutros->setValor(m.outrosRecebimentos());
        edtTotalCaixa->setValor(m.totalCaixa());
    } catch (const std::exception& e) {
        // The fields keep what they showed.
        shell::TrataErroGlobal(e);
    }
}

void TfrmEmiMovTot::Imprimir() {
    try {
        // The date is read once, so the figures and the day given to the report agree. If the
        // fields show 10/03 and the date is then changed to 11/03 without a new search, the report
        // is for 11/03.
        const QDate d = dtpDataCaixa->date();
        widgets::MostraPreview(
            RelatorioMovimento(ConsultaMovimento(ConexaoLocal(), d), d, NomeLoja(ConexaoLocal())), this);
    } catch (const std::exception& e) {
        MostraAviso(QStringLiteral("Erro ao gerar relatório. Msg Original :") + QString::fromUtf8(e.what()),
                    QStringLiteral("E"));
    }
}

} // namespace kpdv::cash
