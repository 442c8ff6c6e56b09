#include "sale/Dialogos.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/ParametrosNFCe.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "sale/Cores.h"
#include "sale/Pagamento.h"
#include "sale/RegrasItem.h"
#include "sale/Vendas.h"
#include "widgets/Biblio.h"
#include "widgets/controls/EditNumerico.h"
#include "widgets/controls/Maiusculas.h"
#include "widgets/controls/RotuloAtalho.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kpdv::sale {

namespace {

QLineEdit* somenteLeitura(QWidget* pai) {
    auto* e = new QLineEdit(pai);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(Qt::AlignRight);
    return e;
}

widgets::EditNumerico* campoValor(QWidget* pai, int casas = 2) {
    auto* e = new widgets::EditNumerico(pai);
    e->setCasasExibicao(casas);
    e->setCasasEdicao(casas);
    e->setFaixa(Decimal(), kValorMaximoPagamento);
    return e;
}

bool ehEnter(int tecla) {
    return tecla == Qt::Key_Return || tecla == Qt::Key_Enter;
}

QTableWidget* grade(QWidget* pai, const QStringList& colunas) {
    auto* g = new QTableWidget(0, colunas.size(), pai);
    g->setHorizontalHeaderLabels(colunas);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

void linha(QTableWidget* g, const QStringList& celulas) {
    const int r = g->rowCount();
    g->insertRow(r);
    for (int c = 0; c < celulas.size(); ++c)
        g->setItem(r, c, new QTableWidgetItem(celulas.at(c)));
}

} // namespace

// ---- the common frame ----

DialogoTeclado::DialogoTeclado(QWidget* parent, const QString& titulo) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(titulo);
    setModal(true);
    // Read at arm's length beside the sale screen's large figures.
    QFont letra = font();
    letra.setPointSize(12);
    setFont(letra);
}

void DialogoTeclado::paintEvent(QPaintEvent* evento) {
    QDialog::paintEvent(evento);
    // Without a frame the window needs an edge of its own over the sale screen.
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Dark), 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
}

void DialogoTeclado::FiltraTeclas() {
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w))
            w->installEventFilter(this);
}

widgets::RotuloAtalho* DialogoTeclado::Rotulo(const QString& texto, std::function<void()> acao) {
    auto* r = new widgets::RotuloAtalho(texto, this);
    connect(r, &widgets::RotuloAtalho::clicado, this, std::move(acao));
    return r;
}

bool DialogoTeclado::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress && Tecla(objeto, static_cast<QKeyEvent*>(evento)->key()))
        return true;
    return QDialog::eventFilter(objeto, evento);
}

void DialogoTeclado::keyPressEvent(QKeyEvent* evento) {
    if (Tecla(this, evento->key())) return;
    // Enter must never press a default button.
    if (ehEnter(evento->key())) return;
    QDialog::keyPressEvent(evento);
}

void DialogoTeclado::showEvent(QShowEvent* evento) {
    ColoreRotulos(this);
    adjustSize();
    if (const QScreen* tela = screen()) move(tela->availableGeometry().center() - rect().center());
    QDialog::showEvent(evento);
}

// ---- ticket calculator ----

TfrmDetPagTck::TfrmDetPagTck(const Decimal& totalVenda, const Decimal& descontoTicket, QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral(":: Detalhe do pagamento - ticket ::")),
      m_calculo(totalVenda, descontoTicket) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(windowTitle(), this));
    auto* form = new QFormLayout;
    edtQtd = campoValor(this, 0);
    edtVlrUnit = campoValor(this);
    edtVlrTot = somenteLeitura(this);
    edtVlrAcum = somenteLeitura(this);
    edtDif = somenteLeitura(this);
    form->addRow(QStringLiteral("Quantidade"), edtQtd);
    form->addRow(QStringLiteral("Valor Unitário"), edtVlrUnit);
    form->addRow(QStringLiteral("Valor Total"), edtVlrTot);
    form->addRow(QStringLiteral("Valor Acumulado"), edtVlrAcum);
    form->addRow(QStringLiteral("Diferença"), edtDif);
    raiz->addLayout(form);
    mmCalculo = new QPlainTextEdit(this);
    mmCalculo->setReadOnly(true);
    mmCalculo->setFocusPolicy(Qt::NoFocus);
    raiz->addWidget(mmCalculo);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(Rotulo(QStringLiteral("Retornar < Esc >"), [this] { reject(); }));
    rodape->addWidget(Rotulo(QStringLiteral("Limpar cálculo < F3 >"), [this] { Tecla(edtQtd, Qt::Key_F3); }));
    rodape->addWidget(
        Rotulo(QStringLiteral("Transporta valor < F2 >"), [this] { Tecla(edtQtd, Qt::Key_F2); }));
    raiz->addLayout(rodape);
    FiltraTeclas();
    Mostra();
    edtQtd->setFocus();
}

void TfrmDetPagTck::Mostra() {
    edtVlrTot->setText(m_calculo.ultimaLinha.toBr(2));
    edtVlrAcum->setText(m_calculo.acumulado.toBr(2));
    edtDif->setText(m_calculo.diferenca.toBr(2));
    mmCalculo->setPlainText(m_calculo.linhas.join(QLatin1Char('\n')));
}

bool TfrmDetPagTck::Tecla(QObject* origem, int tecla) {
    if (tecla == Qt::Key_F2) {
        m_confirmado = true;
        accept();
        return true;
    }
    if (tecla == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (tecla == Qt::Key_F3) {
        m_calculo.Limpa();
        edtQtd->setValor(Decimal());
        edtVlrUnit->setValor(Decimal());
        Mostra();
        edtQtd->setFocus();
        return true;
    }
    if (!ehEnter(tecla)) return false;
    if (origem == edtQtd) {
        edtVlrUnit->setFocus();
        edtVlrUnit->selectAll();
        return true;
    }
    if (origem == edtVlrUnit) {
        // The field's text is what the cashier sees, also before it is left.
        edtVlrUnit->clearFocus();
        if (m_calculo.Acrescenta(edtQtd->valor(), edtVlrUnit->valor())) {
            Mostra();
            edtQtd->setValor(Decimal());
            edtVlrUnit->setValor(Decimal());
        }
        edtQtd->setFocus();
        edtQtd->selectAll();
        return true;
    }
    return false;
}

// ---- cheques ----

TfrmInfDadosChc::TfrmInfDadosChc(db::Connection& conexao, int vennum, bool cmc7, QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral(":: Dados do Cheque ::")), m_conexao(conexao), m_vennum(vennum) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(windowTitle(), this));
    pnlCMC7 = new QWidget(this);
    auto* lin = new QHBoxLayout(pnlCMC7);
    lin->setContentsMargins(0, 0, 0, 0);
    edtCMC7 = new QLineEdit(pnlCMC7);
    edtCMC7->setMaxLength(40);
    lin->addWidget(new QLabel(QStringLiteral("CMC7"), pnlCMC7));
    lin->addWidget(edtCMC7, 1);
    auto* lerCMC7 = new widgets::RotuloAtalho(QStringLiteral(">>"), pnlCMC7);
    connect(lerCMC7, &widgets::RotuloAtalho::clicado, this, [this] { LeCMC7(); });
    lin->addWidget(lerCMC7);
    raiz->addWidget(pnlCMC7);

    auto* campos = new QHBoxLayout;
    const auto campo = [&](const QString& rotulo, QWidget* w) {
        auto* col = new QVBoxLayout;
        col->addWidget(new QLabel(rotulo, this));
        col->addWidget(w);
        campos->addLayout(col);
    };
    edtBanco = new QLineEdit(this);
    edtBanco->setMaxLength(10);
    edtAgencia = new QLineEdit(this);
    edtAgencia->setMaxLength(10);
    edtConta = new QLineEdit(this);
    edtConta->setMaxLength(20);
    edtNumCheque = new QLineEdit(this);
    edtNumCheque->setMaxLength(20);
    edtValor = campoValor(this);
    campo(QStringLiteral("Banco"), edtBanco);
    campo(QStringLiteral("Agencia"), edtAgencia);
    campo(QStringLiteral("Conta"), edtConta);
    campo(QStringLiteral("Num.Cheque"), edtNumCheque);
    campo(QStringLiteral("Valor"), edtValor);
    campos->addWidget(Rotulo(QStringLiteral(">>"), [this] { Acrescenta(); }), 0, Qt::AlignBottom);
    raiz->addLayout(campos);
    grdCheques = grade(this, {QStringLiteral("Banco"), QStringLiteral("Agencia"), QStringLiteral("Conta"),
                              QStringLiteral("Num.Cheque"), QStringLiteral("Valor")});
    grdCheques->setFocusPolicy(Qt::NoFocus);
    grdCheques->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grdCheques->horizontalHeader()->setStretchLastSection(true);
    raiz->addWidget(grdCheques);
    lblTotal = new QLabel(this);
    auto* total = new QHBoxLayout;
    total->addStretch();
    total->addWidget(new QLabel(QStringLiteral("Valor Total"), this));
    total->addWidget(lblTotal);
    raiz->addLayout(total);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(
        Rotulo(QStringLiteral("Cancelar < Esc >"), [this] { Tecla(edtBanco, Qt::Key_Escape); }));
    rodape->addWidget(Rotulo(QStringLiteral("Finalizar < F2 >"), [this] { Tecla(edtBanco, Qt::Key_F2); }));
    rodape->addWidget(Rotulo(QStringLiteral("Limpar < F3 >"), [this] { Tecla(edtBanco, Qt::Key_F3); }));
    raiz->addLayout(rodape);
    FiltraTeclas();
    Atualiza();
    pnlCMC7->setVisible(cmc7);
    if (cmc7)
        edtCMC7->setFocus();
    else
        edtBanco->setFocus();
}

void TfrmInfDadosChc::Atualiza() {
    grdCheques->setRowCount(0);
    db::Dataset q(m_conexao, QStringLiteral("SELECT BANCO, AGENCIA, CONTA, NUMCHEQUE, VALOR FROM CHEQUES "
                                            "WHERE VENNUM = :v ORDER BY SEQUENCIA"));
    q.setParam(QStringLiteral("v"), m_vennum);
    q.open();
    for (q.first(); !q.eof(); q.next())
        linha(grdCheques, {q.asString(QStringLiteral("BANCO")), q.asString(QStringLiteral("AGENCIA")),
                           q.asString(QStringLiteral("CONTA")), q.asString(QStringLiteral("NUMCHEQUE")),
                           q.asDecimal(QStringLiteral("VALOR")).toBr(2)});
    lblTotal->setText(SomaCheques(m_conexao, m_vennum).value_or(Decimal()).toBr(2));
}

void TfrmInfDadosChc::LimpaLinha() {
    for (QLineEdit* e : {edtBanco, edtAgencia, edtConta, edtNumCheque, edtCMC7})
        e->clear();
    edtValor->setValor(Decimal());
}

void TfrmInfDadosChc::Acrescenta() {
    if (!ProximaSequenciaCheque(m_conexao, m_vennum)) {
        MostraAviso(kCincoCheques, QStringLiteral("I"));
        return;
    }
    edtValor->clearFocus(); // the typed value reaches the field
    Cheque ch{edtBanco->text(),     edtAgencia->text(), edtConta->text(),
              edtNumCheque->text(), edtCMC7->text(),    edtValor->valor()};
    if (const FaltaCheque f = ConfereCheque(ch); f.campo >= 0) {
        MostraAviso(f.mensagem, QStringLiteral("I"));
        QWidget* campos[] = {edtBanco, edtAgencia, edtConta, edtNumCheque, edtValor};
        campos[f.campo]->setFocus();
        return;
    }
    const QString recusa = GravaCheque(m_conexao, m_vennum, ch);
    if (!recusa.isEmpty()) {
        MostraAviso(recusa, QStringLiteral("I"));
        return;
    }
    LimpaLinha();
    Atualiza();
    edtBanco->setFocus();
}

void TfrmInfDadosChc::LeCMC7() {
    const std::optional<Cheque> ch = ChequeDoCMC7(edtCMC7->text());
    if (!ch) {
        MostraAviso(kErroCMC7, QStringLiteral("I"));
        edtCMC7->setFocus();
        return;
    }
    edtBanco->setText(ch->banco);
    edtAgencia->setText(ch->agencia);
    edtConta->setText(ch->conta);
    edtNumCheque->setText(ch->numero);
    pnlCMC7->hide();
    edtValor->setFocus();
    Atualiza();
}

bool TfrmInfDadosChc::Tecla(QObject* origem, int tecla) {
    if (origem == edtCMC7) {
        if (ehEnter(tecla)) {
            LeCMC7();
            return true;
        }
        if (tecla == Qt::Key_Escape) {
            pnlCMC7->hide();
            edtCMC7->clear();
            edtBanco->setFocus();
            return true;
        }
    }
    switch (tecla) {
    case Qt::Key_F2:
        LimpaLinha();
        accept();
        return true;
    case Qt::Key_F3:
        ExcluiCheques(m_conexao, m_vennum);
        LimpaLinha();
        Atualiza();
        edtBanco->setFocus();
        return true;
    case Qt::Key_Escape:
        LimpaLinha();
        ExcluiCheques(m_conexao, m_vennum);
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (origem == edtValor) {
            Acrescenta();
        } else {
            focusNextChild();
        }
        return true;
    default:
        return false;
    }
}

// ---- unconditional discount ----

TfrmDescIncond::TfrmDescIncond(db::Connection& conexao, const Decimal& totalVenda, QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral("Desconto Incondicional")), m_conexao(conexao),
      m_total(totalVenda) {
    auto* raiz = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtSenha = new QLineEdit(this);
    edtSenha->setEchoMode(QLineEdit::Password);
    edtSenha->setMaxLength(64);
    widgets::ForcaMaiusculas(edtSenha);
    edtDesconto = campoValor(this);
    form->addRow(QStringLiteral("Senha"), edtSenha);
    form->addRow(QStringLiteral("Desconto Incondicional"), edtDesconto);
    raiz->addLayout(form);
    lblInforme = new QLabel(this);
    raiz->addWidget(lblInforme);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(
        Rotulo(QStringLiteral("Confirmar <Enter>"), [this] { Tecla(edtDesconto, Qt::Key_Return); }));
    rodape->addWidget(
        Rotulo(QStringLiteral("Cancelar <Esc>"), [this] { Tecla(edtDesconto, Qt::Key_Escape); }));
    raiz->addLayout(rodape);
    FiltraTeclas();
    edtSenha->setFocus();
}

bool TfrmDescIncond::Tecla(QObject* origem, int tecla) {
    if (tecla == Qt::Key_Escape) {
        m_valor = Decimal();
        reject();
        return true;
    }
    if (!ehEnter(tecla)) return false;
    if (origem == edtSenha) {
        edtDesconto->setFocus();
        edtDesconto->selectAll();
        return true;
    }
    edtDesconto->clearFocus();
    const RespostaDesconto r =
        ConfereDescontoIncondicional(m_conexao, edtSenha->text().trimmed(), edtDesconto->valor(), m_total);
    lblInforme->setText(r.mensagem);
    if (!r.mensagem.isEmpty()) {
        if (r.senhaErrada) {
            edtSenha->setFocus();
            edtSenha->selectAll();
        } else {
            edtDesconto->setFocus();
            edtDesconto->selectAll();
        }
        return true;
    }
    m_valor = edtDesconto->valor();
    accept();
    return true;
}

// ---- agreement detail ----

TfrmDetVenCnv::TfrmDetVenCnv(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum,
                             DadosConvenio& dados, const Decimal& valorConvenio, Decimal& descontoVenda,
                             QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral(":: Detalhe da venda Convenio ::")), m_retaguarda(retaguarda),
      m_local(local), m_vennum(vennum), m_dados(dados), m_valor(valorConvenio), m_desconto(descontoVenda) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(windowTitle(), this));
    auto* form = new QFormLayout;
    lblCliente = new QLabel(this);
    lblVencimento = new QLabel(this);
    lblValor = new QLabel(this);
    lblDesconto = new QLabel(this);
    form->addRow(QStringLiteral("Cliente"), lblCliente);
    form->addRow(QStringLiteral("Data Vencimento"), lblVencimento);
    form->addRow(QStringLiteral("Valor"), lblValor);
    form->addRow(QStringLiteral("Desconto"), lblDesconto);
    raiz->addLayout(form);
    lblInforme = new QLabel(this);
    lblInforme->setWordWrap(true);
    // A refusal is what the cashier must see first.
    QPalette recusa = lblInforme->palette();
    recusa.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblInforme->setPalette(recusa);
    QFont forte = lblInforme->font();
    forte.setBold(true);
    lblInforme->setFont(forte);
    raiz->addWidget(lblInforme);
    setMinimumWidth(480);
    auto* rodape = new QHBoxLayout;
    lblConfirmar = Rotulo(QStringLiteral("Confirmar < Enter >"), [this] { Tecla(this, Qt::Key_Return); });
    rodape->addWidget(lblConfirmar);
    rodape->addWidget(Rotulo(QStringLiteral("Cancelar < Esc >"), [this] { Tecla(this, Qt::Key_Escape); }));
    raiz->addLayout(rodape);
    setFocusPolicy(Qt::StrongFocus);
}

void TfrmDetVenCnv::Executa() {
    lblCliente->setText(m_dados.nome);
    lblVencimento->setText(m_dados.vencimento.toString(QStringLiteral("dd/MM/yyyy")));
    lblValor->setText(m_valor.toBr(2));
    lblConfirmar->show();
    m_recusa = ConfirmaConvenio(m_retaguarda, m_local, m_vennum, m_dados, m_desconto);
    lblDesconto->setText(m_desconto.toBr(2));
    if (!m_recusa.isEmpty()) {
        lblInforme->setText(m_recusa);
        lblConfirmar->hide();
    }
}

bool TfrmDetVenCnv::Tecla(QObject*, int tecla) {
    if (tecla == Qt::Key_Escape) {
        m_dados.confirmado = false;
        m_desconto = Decimal();
        reject();
        return true;
    }
    if (!ehEnter(tecla) || lblConfirmar->isHidden()) return ehEnter(tecla);
    if (m_dados.bloqueado) {
        MostraAviso(kClienteBloqueado, QStringLiteral("E"));
        return true;
    }
    accept();
    return true;
}

// ---- customer search ----

TfrmPesqCliente::TfrmPesqCliente(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum,
                                 const Decimal& valorConvenio, DadosConvenio& dados, Decimal& descontoVenda,
                                 bool soConsulta, QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral(":: Pesquisa de Clientes ::")), m_retaguarda(retaguarda),
      m_local(local), m_vennum(vennum), m_valor(valorConvenio), m_dados(dados), m_desconto(descontoVenda),
      m_soConsulta(soConsulta) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(windowTitle(), this));
    edtNomFantasia = new QLineEdit(this);
    edtNomFantasia->setMaxLength(60);
    widgets::ForcaMaiusculas(edtNomFantasia);
    raiz->addWidget(edtNomFantasia);
    grdClientes = grade(this, {QStringLiteral("Código"), QStringLiteral("Nome Fantasia")});
    grdClientes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    raiz->addWidget(grdClientes);
    setMinimumWidth(640); // a whole trade name in view
    lblMensagem = new QLabel(this);
    lblMensagem->setWordWrap(true);
    raiz->addWidget(lblMensagem);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(Rotulo(QStringLiteral("Confirma <Enter>"), [this] { Confirma(); }));
    rodape->addWidget(Rotulo(QStringLiteral("Cancela <Esc>"), [this] { Tecla(this, Qt::Key_Escape); }));
    raiz->addLayout(rodape);
    connect(edtNomFantasia, &QLineEdit::textEdited, this, [this] { Pesquisa(); });
    FiltraTeclas();
    m_dados.Limpa();
    edtNomFantasia->setFocus();
}

void TfrmPesqCliente::Pesquisa() {
    grdClientes->setRowCount(0);
    lblMensagem->clear();
    try {
        m_clientes = PesquisaClientes(m_retaguarda, edtNomFantasia->text());
    } catch (const db::Error& e) {
        // The sale goes on without the agreement.
        m_clientes.clear();
        lblMensagem->setText(QStringLiteral("Retaguarda indisponível: ") + e.message());
        return;
    }
    for (const ClienteConvenio& c : std::as_const(m_clientes))
        linha(grdClientes, {QString::number(c.codigo), c.nome});
    if (!m_clientes.isEmpty()) grdClientes->selectRow(0);
}

void TfrmPesqCliente::Confirma() {
    const int atual = grdClientes->currentRow();
    if (atual < 0 || atual >= m_clientes.size()) return;
    const ClienteConvenio& c = m_clientes.at(atual);
    const QVariant vdr = m_local.scalar(QStringLiteral("SELECT VDRPADRAO_CONVENIO FROM PARAMETRO LIMIT 1"));
    const QVariant pdr = m_local.scalar(QStringLiteral("SELECT VendPdr FROM PARAMETRO LIMIT 1"));
    m_dados = EscolheCliente(c, vdr.toString(), pdr.toInt());
    edtNomFantasia->setText(c.nome);
    if (registraAcesso) registraAcesso(QStringLiteral("DetVenCnv"));
    TfrmDetVenCnv detalhe(m_retaguarda, m_local, m_vennum, m_dados, m_valor, m_desconto, this);
    detalhe.Executa();
    if (m_soConsulta) {
        // Only the credit was asked for: nothing stays for the sale.
        lblMensagem->setText(detalhe.recusa().isEmpty() ? QStringLiteral("Crédito liberado")
                                                        : detalhe.recusa());
        m_dados.Limpa();
        m_desconto = Decimal();
        accept();
        return;
    }
    if (detalhe.exec() != QDialog::Accepted) m_dados.confirmado = false;
    accept();
}

bool TfrmPesqCliente::Tecla(QObject* origem, int tecla) {
    if (tecla == Qt::Key_Escape) {
        m_dados.Limpa();
        reject();
        return true;
    }
    if (ehEnter(tecla)) {
        Confirma();
        return true;
    }
    if (origem == edtNomFantasia && (tecla == Qt::Key_Up || tecla == Qt::Key_Down)) {
        grdClientes->setFocus();
        return true;
    }
    return false;
}

// ---- order link ----

TfrmVincPed::TfrmVincPed(data::TdmRetaguarda& retaguarda, std::function<void(const QString&)> status,
                         QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral("Vincular Pedido")), m_retaguarda(retaguarda),
      m_status(std::move(status)) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(windowTitle(), this));
    auto* form = new QFormLayout;
    cbbFilial = new QComboBox(this);
    edtPedido = new QLineEdit(this);
    edtPedido->setMaxLength(14);
    edtPedido->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edtPedido));
    form->addRow(QStringLiteral("Filial"), cbbFilial);
    form->addRow(QStringLiteral("Pedido"), edtPedido);
    raiz->addLayout(form);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(Rotulo(QStringLiteral("< Enter >"), [this] { Tecla(edtPedido, Qt::Key_Return); }));
    rodape->addWidget(Rotulo(QStringLiteral("Cancelar < F6 >"), [this] { Tecla(edtPedido, Qt::Key_F6); }));
    raiz->addLayout(rodape);
    try {
        CarregaFiliais(cbbFilial, *m_retaguarda.AdoQryFilial);
    } catch (const db::Error& e) {
        m_status(QStringLiteral("Retaguarda indisponível: ") + e.message());
    }
    FiltraTeclas();
    edtPedido->setFocus();
}

bool TfrmVincPed::Tecla(QObject* origem, int tecla) {
    if (tecla == Qt::Key_F6) {
        m_pedido.reset();
        reject();
        return true;
    }
    if (tecla == Qt::Key_Escape) return true; // F6 leaves
    if (!ehEnter(tecla) || origem == cbbFilial) return false;
    const ConsultaVinculo c = ConsultaPedido(m_retaguarda, cbbFilial->currentText(), edtPedido->text());
    if (!c.erro.isEmpty()) m_status(c.erro);
    if (!c.pedido) {
        edtPedido->setFocus();
        return true;
    }
    m_pedido = c.pedido;
    accept();
    return true;
}

// ---- buyer identification ----

TfrmAbreCupomMfd::TfrmAbreCupomMfd(data::TdmRetaguarda* retaguarda, db::Connection& local, bool vinculaPedido,
                                   std::function<void(const QString&)> status,
                                   std::function<void(const QString&)> acesso, QWidget* parent)
    : DialogoTeclado(parent, QStringLiteral("CNPJ/CPF")), m_retaguarda(retaguarda), m_local(local),
      m_vinculaPedido(vinculaPedido), m_status(std::move(status)), m_acesso(std::move(acesso)) {
    auto* raiz = new QVBoxLayout(this);
    raiz->addWidget(new QLabel(QStringLiteral("CNPJ/CPF"), this));
    edtCNPJCPF = new QLineEdit(this);
    edtCNPJCPF->setMaxLength(14);
    // Digits; upper case letters only so that an alphanumeric CNPJ is told apart.
    edtCNPJCPF->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Za-z]*")), edtCNPJCPF));
    widgets::ForcaMaiusculas(edtCNPJCPF);
    raiz->addWidget(edtCNPJCPF);
    auto* rodape = new QHBoxLayout;
    rodape->addWidget(Rotulo(QStringLiteral("< Enter >"), [this] { Confirma(); }));
    rodape->addWidget(Rotulo(QStringLiteral("Limpar < F3 >"), [this] { edtCNPJCPF->clear(); }));
    lblVincPed = Rotulo(QStringLiteral("Vincular Pedido < F4 >"), [this] { Confirma(); });
    lblVincPed->setVisible(m_vinculaPedido);
    rodape->addWidget(lblVincPed);
    rodape->addWidget(
        Rotulo(QStringLiteral("Consultar Créd. Cliente < F5 >"), [this] { Tecla(edtCNPJCPF, Qt::Key_F5); }));
    raiz->addLayout(rodape);
    FiltraTeclas();
    edtCNPJCPF->setFocus();
}

QString TfrmAbreCupomMfd::documento() const {
    QString t = edtCNPJCPF->text();
    return t.remove(QLatin1Char(' '));
}

void TfrmAbreCupomMfd::Confirma() {
    const QString recusa = RecusaDocumentoComprador(edtCNPJCPF->text(), fiscal::EmiteNFCe(m_local));
    if (!recusa.isEmpty()) {
        m_status(recusa);
        edtCNPJCPF->setFocus();
        return;
    }
    accept();
}

void TfrmAbreCupomMfd::reject() {}

bool TfrmAbreCupomMfd::Tecla(QObject*, int tecla) {
    switch (tecla) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Confirma();
        return true;
    case Qt::Key_F3:
        edtCNPJCPF->clear();
        return true;
    case Qt::Key_F4: {
        if (!m_vinculaPedido) return true;
        if (!m_retaguarda) {
            m_status(QStringLiteral("Retaguarda não configurada"));
            return true;
        }
        m_acesso(QStringLiteral("VinculaPedido"));
        TfrmVincPed vinculo(*m_retaguarda, m_status, this);
        if (vinculo.exec() == QDialog::Accepted) m_pedido = vinculo.pedido();
        edtCNPJCPF->setFocus();
        return true;
    }
    case Qt::Key_F5: {
        if (!m_retaguarda) {
            m_status(QStringLiteral("Retaguarda não configurada"));
            return true;
        }
        m_acesso(QStringLiteral("PesqCliente"));
        DadosConvenio consulta;
        Decimal desconto;
        TfrmPesqCliente pesquisa(*m_retaguarda, m_local, 0, Decimal(), consulta, desconto, true, this);
        pesquisa.registraAcesso = m_acesso;
        pesquisa.exec();
        edtCNPJCPF->setFocus();
        return true;
    }
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

// ---- the sale screen's hooks ----

namespace {

// The order linked while the sale opens, until its items are in.
std::optional<PedidoVinculado>& pedidoPendente() {
    static std::optional<PedidoVinculado> pedido;
    return pedido;
}

db::Connection& local() {
    return *data::dmVDA->adoconnVendas;
}

QString parametroLocal(const char* nome) {
    return local()
        .scalar(QStringLiteral("SELECT %1 FROM PARAMETRO LIMIT 1").arg(QLatin1String(nome)))
        .toString()
        .trimmed();
}

} // namespace

void RegistraDialogosVenda() {
    GanchosVenda& g = Ganchos();
    g.identificaComprador = [](TfrmVendas& tela, int& pedido) {
        pedidoPendente().reset();
        TfrmAbreCupomMfd dialogo(
            data::dmRetaguarda, local(), parametroLocal("PARHABVINCPED") == QLatin1String("S"),
            [&tela](const QString& t) { tela.MostraMensagem(t); },
            [&tela](const QString& rotina) { tela.registraAcesso(rotina); }, &tela);
        dialogo.exec();
        pedidoPendente() = dialogo.pedido();
        pedido = dialogo.pedido() ? dialogo.pedido()->pedido : 0;
        return dialogo.documento();
    };
    g.incluiItensPedido = [](TfrmVendas& tela) {
        CargaPedido carga;
        if (!pedidoPendente()) return carga;
        const PedidoVinculado pedido = *pedidoPendente();
        pedidoPendente().reset();
        return IncluiItensPedido(*data::dmVDA, data::dmRetaguarda, tela.numeroVenda(), tela.contadorItens(),
                                 pedido, tela.usuarioLogado());
    };
    g.detalheTicket = [](TfrmVendas& tela, Decimal& dinheiro, Decimal& ticket) {
        TfrmDetPagTck dialogo(tela.totalVenda(),
                              Decimal::fromVariant(local().scalar(
                                  QStringLiteral("SELECT PARDESCTICKET FROM PARAMETRO LIMIT 1"))),
                              &tela);
        if (dialogo.exec() == QDialog::Accepted && dialogo.confirmado())
            AplicaTicket(dialogo.calculo(), dinheiro, ticket);
    };
    g.detalheCheque = [](TfrmVendas& tela) {
        TfrmInfDadosChc dialogo(local(), tela.numeroVenda(),
                                parametroLocal("PARHABCMC7") == QLatin1String("S"), &tela);
        dialogo.exec();
    };
    g.descontoIncondicional = [](TfrmVendas& tela) {
        TfrmDescIncond dialogo(local(), tela.totalVenda(), &tela);
        dialogo.exec();
        return dialogo.valor();
    };
    g.pesquisaCliente = [](TfrmVendas& tela, DadosConvenio& dados, Decimal& descontos) {
        dados.Limpa();
        if (!data::dmRetaguarda) {
            tela.MostraMensagem(QStringLiteral("Retaguarda não configurada: convênio indisponível"));
            return;
        }
        TfrmPesqCliente dialogo(*data::dmRetaguarda, local(), tela.numeroVenda(), tela.edtPagtoCnv()->valor(),
                                dados, descontos, false, &tela);
        dialogo.registraAcesso = [&tela](const QString& rotina) { tela.registraAcesso(rotina); };
        dialogo.exec();
    };
}

} // namespace kpdv::sale
