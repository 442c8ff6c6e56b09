/*
 * Runs the closing of a cash day from one dialog with two states, navigation and editing. LeDia
 * loads the newest CAIXA row into m_dia, m_status and the two fund fields, and the handlers work
 * from that state. Fechar computes the totals and enters editing, then Salvar hands the day to
 * FechaDiaCaixa or Cancelar drops the proposal; both reread the day and return to navigation. The
 * m_editando flag and the enabled buttons change together, so a handler can rely on the flag. The
 * two reports are built outside this cycle, while navigating.
 */
#include "cash/FchCxa.h"

#include "cash/JanelaCaixa.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "shell/Aplicacao.h"
#include "widgets/Biblio.h"
#include "widgets/PreviewRelatorio.h"
#include "widgets/controls/EditNumerico.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTableWidget>

namespace kpdv::cash {

TfrmFchCxa::TfrmFchCxa(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfrmFchCxa"));
    setWindowTitle(QStringLiteral("Fechamento do Caixa"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    btnFechar = Botao(this, QStringLiteral("&Fechar"), "btnFechar");
    btnAcomp = Botao(this, QStringLiteral("&Acomp. Fechamento"), "btnAcomp");
    dtpDataBase = new QDateEdit(this);
    dtpDataBase->setObjectName(QStringLiteral("dtpDataBase"));
    dtpDataBase->setCalendarPopup(true);
    dtpDataBase->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    auto* lblDataBase = new QLabel(QStringLiteral("Data &Base"), this);
    lblDataBase->setBuddy(dtpDataBase);
    auto* topo = new QHBoxLayout;
    topo->addWidget(btnFechar);
    topo->addWidget(btnAcomp);
    topo->addStretch();
    topo->addWidget(lblDataBase);
    topo->addWidget(dtpDataBase);

    edtCxaDat = new QDateEdit(this);
    edtCxaDat->setObjectName(QStringLiteral("edtCxaDat"));
    edtCxaDat->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edtCxaDat->setReadOnly(true);
    edtCxaDat->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edtCxaDat->setFocusPolicy(Qt::NoFocus);
    edtFundoIni = CampoMoeda(this, "edtFundoIni", false);
    edtDinheiro = CampoMoeda(this, "edtDinheiro", true);
    edtCheque = CampoMoeda(this, "edtCheque", true);
    edtTicket = CampoMoeda(this, "edtTicket", true);
    edtConvenio = CampoMoeda(this, "edtConvenio", true);
    edtCartao = CampoMoeda(this, "edtCartao", true);
    edtSangrias = CampoMoeda(this, "edtSangrias", true);
    edtRetiradas = CampoMoeda(this, "edtRetiradas", true);
    edtAbastecimentos = CampoMoeda(this, "edtAbastecimentos", true);
    edtFundoFim = CampoMoeda(this, "edtFundoFim", true);
    // The final fund accepts zero upwards with no upper limit, as it is the one amount Salvar
    // reads back from the window.
    edtFundoFim->setFaixa(Decimal(), std::nullopt);
    lblTroco = new QLabel(QStringLiteral("Troco"), this);
    lblTroco->setObjectName(QStringLiteral("lblTroco"));
    grdCartoes = new QTableWidget(0, 2, this);
    grdCartoes->setObjectName(QStringLiteral("grdCartoes"));
    grdCartoes->setHorizontalHeaderLabels({QStringLiteral("Cartão"), QStringLiteral("Valor")});
    grdCartoes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grdCartoes->verticalHeader()->hide();
    grdCartoes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdCartoes->setMaximumHeight(130);
    // Stays hidden until MostraTotais receives a card total above zero.
    grdCartoes->hide();

    auto* campos = new QGridLayout;
    int linha = 0;
    // Adds one row made of sign, label and field in columns 0 to 2, then advances linha, which it
    // captures by reference. After a call, the row just filled is therefore linha - 1.
    auto poe = [&](const QString& sinal, const QString& rotulo, QWidget* campo) {
        campos->addWidget(new QLabel(sinal, this), linha, 0);
        auto* l = new QLabel(rotulo, this);
        l->setBuddy(campo);
        campos->addWidget(l, linha, 1);
        campos->addWidget(campo, linha, 2);
        ++linha;
    };
    poe(QString(), QStringLiteral("Data"), edtCxaDat);
    poe(QString(), QStringLiteral("Fundo Caixa (Inicial)"), edtFundoIni);
    poe(QStringLiteral("+"), QStringLiteral("Dinheiro"), edtDinheiro);
    // Three rows exist by now, so linha is 3 and the change label lands on row 2, beside Dinheiro.
    campos->addWidget(lblTroco, linha - 1, 3);
    poe(QStringLiteral("+"), QStringLiteral("Cheque"), edtCheque);
    poe(QStringLiteral("+"), QStringLiteral("Ticket"), edtTicket);
    poe(QStringLiteral("+"), QStringLiteral("Convênio"), edtConvenio);
    poe(QStringLiteral("+"), QStringLiteral("Cartão"), edtCartao);
    // With seven rows placed, linha - 1 is 6: the card grid starts beside Cartão and spans rows 6
    // to 8, down to Retiradas.
    campos->addWidget(grdCartoes, linha - 1, 3, 3, 1);
    poe(QStringLiteral("-"), QStringLiteral("Sangrias"), edtSangrias);
    poe(QStringLiteral("-"), QStringLiteral("Retiradas"), edtRetiradas);
    poe(QStringLiteral("+"), QStringLiteral("Abastecimentos"), edtAbastecimentos);
    poe(QStringLiteral("="), QStringLiteral("Fundo de Caixa (Fi&nal)"), edtFundoFim);
    campos->setColumnStretch(3, 1);

    btnSalvar = Botao(this, QStringLiteral("&Salvar"), "btnSalvar");
    btnCancelar = Botao(this, QStringLiteral("&Cancelar"), "btnCancelar");
    btnRelatorio = Botao(this, QStringLiteral("&Relatório"), "btnRelatorio");
    btnSair = Botao(this, QStringLiteral("&Sair"), "btnSair");
    auto* base = new QHBoxLayout;
    base->addWidget(btnRelatorio);
    base->addStretch();
    base->addWidget(btnSalvar);
    base->addWidget(btnCancelar);
    base->addWidget(btnSair);

    stbFchCxa = new QStatusBar(this);
    stbFchCxa->setObjectName(QStringLiteral("stbFchCxa"));
    stbFchCxa->setSizeGripEnabled(false);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(topo);
    tudo->addLayout(campos);
    tudo->addStretch();
    tudo->addLayout(base);
    tudo->addWidget(stbFchCxa);

    connect(btnFechar, &QPushButton::clicked, this, &TfrmFchCxa::btnFecharClick);
    connect(btnSalvar, &QPushButton::clicked, this, &TfrmFchCxa::btnSalvarClick);
    connect(btnCancelar, &QPushButton::clicked, this, &TfrmFchCxa::btnCancelarClick);
    connect(btnAcomp, &QPushButton::clicked, this, &TfrmFchCxa::btnAcompClick);
    connect(btnRelatorio, &QPushButton::clicked, this, &TfrmFchCxa::btnRelatorioClick);
    connect(btnSair, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmFchCxa::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Skipping them keeps a closing in progress from being reset.
    if (!event->spontaneous()) FormShow();
}

// Loads the newest day, open or closed. The state is cleared before the row is looked at, so an
// empty table leaves an invalid m_dia and an empty m_status, which btnFecharClick treats like a
// day that is not open. Exceptions go to the caller.
void TfrmFchCxa::LeDia() {
    db::Dataset q(ConexaoLocal(), QStringLiteral("SELECT * FROM CAIXA ORDER BY CxaDat DESC LIMIT 1"));
    q.open();
    m_dia = {};
    m_status.clear();
    edtFundoIni->limpa();
    edtFundoFim->limpa();
    if (q.isEmpty()) return;
    // Keeps the date part alone, since the column may carry a time: "2024-03-05 00:00:00" becomes
    // "2024-03-05", which the ISO format can parse.
    m_dia = QDate::fromString(q.asString(QStringLiteral("CxaDat")).left(10), Qt::ISODate);
    m_status = q.asString(QStringLiteral("CxaSta"));
    edtCxaDat->setDate(m_dia);
    edtFundoIni->setValor(q.asDecimal(QStringLiteral("CxaFunCxaIni")));
    edtFundoFim->setValor(q.asDecimal(QStringLiteral("CxaFunCxaFim")));
}

// Puts the window in its starting state on each programmatic show. If the day or the user type
// can't be read, the error is reported and gerente stays false, so the window still opens but
// without the follow-up button.
void TfrmFchCxa::FormShow() {
    bool gerente = false;
    try {
        LeDia();
        gerente =
            ConexaoLocal()
                .scalar(QStringLiteral("SELECT USUTIP FROM USUARIOS WHERE USUNOM = ?"), {UsuarioLogado()})
                .toString() == QLatin1String("G");
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    dtpDataBase->setDate(QDate::currentDate());
    btnAcomp->setVisible(gerente);
    MostraTotais(TotaisFechamento{});
    EstadoNavegacao();
    // Focus comes after EstadoNavegacao, because a button that is still disabled can't take it.
    btnFechar->setFocus();
}

// Sets the flag and the controls together; the first list is enabled and the second disabled. Sair
// is in the enabled list here and in the disabled one while editing, so that button can't leave a
// closing half done.
void TfrmFchCxa::EstadoNavegacao() {
    m_editando = false;
    HabilitaControles({btnFechar, btnSair, btnAcomp, btnRelatorio}, {btnSalvar, btnCancelar, edtFundoFim});
}

void TfrmFchCxa::EstadoEdicao() {
    m_editando = true;
    HabilitaControles({btnSalvar, btnCancelar, edtFundoFim}, {btnFechar, btnSair, btnAcomp, btnRelatorio});
}

// Fills the computed fields, the change label and the card grid from one set of totals; a
// default-constructed set blanks the display. The two fund fields are left alone, as they belong
// to LeDia and btnFecharClick.
void TfrmFchCxa::MostraTotais(const TotaisFechamento& t) {
    edtDinheiro->setValor(t.dinheiro);
    edtCheque->setValor(t.cheque);
    edtTicket->setValor(t.ticket);
    edtConvenio->setValor(t.convenio);
    edtCartao->setValor(t.cartao);
    edtSangrias->setValor(t.sangrias);
    edtRetiradas->setValor(t.retiradas);
    edtAbastecimentos->setValor(t.abastecimentos);
    lblTroco->setText(t.troco.isZero() ? QStringLiteral("Troco")
                                       : QStringLiteral("Troco R$: ") + relatorio::Moeda(t.troco));
    // Dropping the old rows first keeps repeated calls from piling up cards of an earlier display.
    grdCartoes->setRowCount(0);
    for (const CartaoDia& c : t.cartoes) {
        const int l = grdCartoes->rowCount();
        grdCartoes->insertRow(l);
        grdCartoes->setItem(l, 0, new QTableWidgetItem(c.cartao));
        auto* v = new QTableWidgetItem(relatorio::Moeda(c.valor));
        v->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grdCartoes->setItem(l, 1, v);
    }
    // Visibility follows the card total and not the number of rows, so a zero total hides the grid
    // even when cards are listed.
    grdCartoes->setVisible(t.cartao > Decimal());
}

void TfrmFchCxa::btnFecharClick() {
    if (m_editando) return;
    try {
        // Read again because the day may have changed since the window was shown; the status test
        // below must judge the current row.
        LeDia();
        if (m_status != QLatin1String("A")) {
            MostraAviso(kDiaCaixaFechado, QStringLiteral("I"));
            return;
        }
        // Computed before EstadoEdicao, so an exception here leaves the window navigating with
        // nothing half entered.
        const TotaisFechamento t = CalculaTotaisFechamento(ConexaoLocal(), m_dia);
        EstadoEdicao();
        MostraTotais(t);
        // Replaces the stored final fund that LeDia has just shown with the proposed one. It is
        // selected afterwards so that typing overwrites it.
        edtFundoFim->setValor(t.fundoProposto());
        edtFundoFim->setFocus();
        edtFundoFim->selectAll();
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
}

// Closes the day after a confirmation. An exception or a refusal from FechaDiaCaixa leaves the
// window in editing with the typed fund intact, so the user can retry or cancel; success alone
// reaches the return to navigation.
void TfrmFchCxa::btnSalvarClick() {
    if (!m_editando) return;
    if (!Confirma(
            QStringLiteral("Ao fechar o caixa, não será possível realizar vendas\rpara a Data de Operação "
                           "atual. Confirma fechamento?"),
            QStringLiteral("N")))
        return;
    ResultadoFechamento r;
    try {
        FechamentoCaixa f;
        f.dia = m_dia;
        f.fundo = edtFundoFim->valor();
        f.usuario = UsuarioLogado();
        // A null pointer means the back office is away. The closing time then comes from the local
        // connection; otherwise it is taken from the back office's clock.
        f.retaguarda = RetaguardaAberta();
        if (f.retaguarda) {
            db::Dataset relogio(*f.retaguarda);
            f.fechamento = DataHoraServidor(relogio);
        } else {
            f.fechamento = ConexaoLocal().serverNow();
        }
        r = FechaDiaCaixa(ConexaoLocal(), f);
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
        return;
    }
    // A refusal arrives as text in the result and not as an exception; an empty text means the day
    // was closed.
    if (!r.recusa.isEmpty()) {
        MostraAviso(r.recusa, QStringLiteral("I"));
        // Refusals that begin with this text get a second notice sending the user to the
        // administrator. The match is on the wording, so changing the message where it is produced
        // would silence this notice.
        if (r.recusa.startsWith(QLatin1String("Erro ao processar")))
            MostraAviso(QStringLiteral(
                            "O processo de fechamento de caixa foi interrompido.\rConsulte o Administrador!"),
                        QStringLiteral("I"));
        return;
    }
    // Has its own try because the day is already closed by now: a failed reread is reported, but
    // the window must still leave editing.
    try {
        LeDia();
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    EstadoNavegacao();
    btnSair->setFocus();
}

// Discards the proposal by blanking the totals and letting LeDia put the stored funds back over
// whatever was typed in the final fund.
void TfrmFchCxa::btnCancelarClick() {
    if (!m_editando) return;
    MostraTotais(TotaisFechamento{});
    try {
        LeDia();
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    EstadoNavegacao();
    btnFechar->setFocus();
}

// Reports on the date picked in dtpDataBase, independent of the day loaded in m_dia. The back
// office pointer may be null and is passed on as it is. The status message is cleared on the
// success and the error path alike, before any notice or preview appears.
void TfrmFchCxa::btnAcompClick() {
    stbFchCxa->showMessage(QStringLiteral("Gerando Relatório...."));
    try {
        const Acompanhamento a = LeAcompanhamento(ConexaoLocal(), RetaguardaAberta(), dtpDataBase->date());
        stbFchCxa->clearMessage();
        if (a.vazio) {
            MostraAviso(kSemDadosImpressao, QStringLiteral("I"));
            return;
        }
        widgets::MostraPreview(RelatorioAcompanhamento(a, NomeLoja(ConexaoLocal())), this);
    } catch (const std::exception& e) {
        stbFchCxa->clearMessage();
        MostraAviso(QStringLiteral("Erro ao gerar relatório. Msg Original :") + QString::fromUtf8(e.what()),
                    QStringLiteral("E"));
    }
}

// Prints the day that LeDia last loaded. A report without lines gives a notice in place of an
// empty preview.
void TfrmFchCxa::btnRelatorioClick() {
    try {
        const relatorio::Relatorio r = RelatorioFechamento(ConexaoLocal(), m_dia);
        if (r.linhas.isEmpty()) {
            MostraAviso(kSemDadosImpressao, QStringLiteral("I"));
            return;
        }
        widgets::MostraPreview(r, this);
    } catch (const std::exception& e) {
        MostraAviso(QStringLiteral("Erro ao gerar relatório. Msg Original :") + QString::fromUtf8(e.what()),
                    QStringLiteral("E"));
    }
}

} // namespace kpdv::cash
