#include "sale/Vendas.h"

#include "cash/VerificaCaixa.h"
#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_SAT.h"
#include "fiscal/DocumentoVenda.h"
#include "fiscal/EmissorFiscal.h"
#include "fiscal/ParametrosNFCe.h"
#include "foundation/Biblio.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/Prompt.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"
#include "sale/CanceItem.h"
#include "sale/Cores.h"
#include "sale/Cursor.h"
#include "sale/DetalhesPagamento.h"
#include "sale/EntradaItem.h"
#include "sale/LiberaGerente.h"
#include "sale/Pagamento.h"
#include "sale/PesquisaProdutos.h"
#include "sale/RegrasItem.h"
#include "sale/Venda.h"
#include "shell/Aplicacao.h"
#include "shell/Login.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "widgets/controls/Maiusculas.h"

#include "ui_Vendas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPixmap>
#include <QScopeGuard>
#include <QStandardItemModel>

namespace kpdv::sale {

namespace {

// The sale total and the change: the largest text on the screen.
constexpr int kTamanhoTotal = 28;

QPointer<TfrmVendas>& instancia() {
    static QPointer<TfrmVendas> tela;
    return tela;
}

data::TdmVDA& dm() {
    if (!data::dmVDA) throw std::runtime_error("o módulo de dados local não existe");
    return *data::dmVDA;
}

db::Dataset& grade() {
    return *dm().qryProdutosGrid;
}

// The menu's ValidaGerente; without a menu (tests, tools) the same check.
bool ValidaGerenteVenda(const QString& usuario, const QString& senha) {
    if (shell::TfrmMenuPrin* menu = shell::frmMenuPrin()) return menu->ValidaGerente(usuario, senha);
    db::Dataset consulta(*dm().adoconnVendas);
    if (shell::ConfereGerente(consulta, usuario, senha)) return true;
    MostraAviso(QStringLiteral("Usuário/Senha de Gerente inválido!"), QStringLiteral("I"));
    return false;
}

bool ehEnter(int tecla) {
    return tecla == Qt::Key_Return || tecla == Qt::Key_Enter;
}

// Lets the widget handle the event itself before the screen acts on it.
void entregaAntes(QObject* alvo, QEvent* evento, QObject* filtro) {
    alvo->removeEventFilter(filtro);
    QCoreApplication::sendEvent(alvo, evento);
    alvo->installEventFilter(filtro);
}

} // namespace

GanchosVenda& Ganchos() {
    static GanchosVenda g;
    return g;
}

TfrmVendas* frmVendas() {
    return instancia();
}

TfrmVendas::TfrmVendas(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmVendas>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (!instancia()) instancia() = this;

    QFont diario(QStringLiteral("Monospace"));
    diario.setStyleHint(QFont::TypeWriter);
    diario.setBold(true);
    ui->mmVendas->setFont(diario);

    QFont mensagem = ui->lblMensagem->font();
    mensagem.setBold(true);
    ui->lblMensagem->setFont(mensagem);
    MostraMensagem(QString());
    QFont total = ui->lblTotVen->font();
    total.setPointSize(kTamanhoTotal);
    ui->lblTotVen->setFont(total);
    // Fields the cashier reads but does not type in keep full contrast while disabled.
    for (QLineEdit* campo : std::initializer_list<QLineEdit*>{ui->edtQtde, ui->edtVlrVenda, ui->edtTotal}) {
        QPalette p = campo->palette();
        for (const auto papel : {QPalette::Text, QPalette::Base, QPalette::Window, QPalette::WindowText})
            p.setColor(QPalette::Disabled, papel, p.color(QPalette::Active, papel));
        campo->setPalette(p);
        QFont f = campo->font();
        f.setPointSize(14);
        f.setBold(true);
        campo->setFont(f);
    }

    m_modelo = new QStandardItemModel(0, 1, this);
    m_modelo->setHorizontalHeaderLabels({QStringLiteral("P r o d u t o")});
    ui->dbgProdutos->setModel(m_modelo);
    ui->dbgProdutos->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->dbgProdutos->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->dbgProdutos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->dbgProdutos->horizontalHeader()->setStretchLastSection(true);
    ui->dbgProdutos->verticalHeader()->hide();
    connect(ui->dbgProdutos->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [](const QModelIndex& atual) {
                if (atual.isValid() && data::dmVDA && grade().isOpen() && atual.row() < grade().recordCount())
                    grade().moveTo(atual.row());
            });

    widgets::ForcaMaiusculas(ui->edtProduto);
    ui->edtQtde->setCasasEdicao(4);
    ui->edtQtde->setCasasExibicao(3);
    ui->edtQtde->setFaixa(Decimal(), Decimal(999999, 2));
    ui->edtQtde->setValor(Decimal::fromInt(1));
    ui->edtVlrVenda->setCasasEdicao(2);
    ui->edtVlrVenda->setCasasExibicao(2);
    ui->edtVlrVenda->setFaixa(Decimal(), Decimal(99999, 2));
    for (auto* campo :
         {ui->edtPagtoDin, ui->edtPagtoCheq, ui->edtPagtoCar, ui->edtPagtoTic, ui->edtPagtoCnv}) {
        campo->setCasasEdicao(4);
        campo->setCasasExibicao(2);
        campo->setFaixa(Decimal(), kValorMaximoPagamento);
    }
    ui->cbbTipoCartao->addItems(TiposCartao());

    connect(ui->edtProduto, &QLineEdit::textChanged, this, &TfrmVendas::edtProdutoChange);

    // F12, Ctrl+F1 and Ctrl+F2 work wherever the focus is: every control passes its keys here first.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus) w->installEventFilter(this);

    // Each caption runs its key's action.
    using widgets::RotuloAtalho;
    connect(ui->lblNova, &RotuloAtalho::clicado, this, &TfrmVendas::InicializaVenda);
    connect(ui->lblCancela, &RotuloAtalho::clicado, this, &TfrmVendas::CancelaVenda);
    connect(ui->lblFecha, &RotuloAtalho::clicado, this, &TfrmVendas::IniciaPagamento);
    connect(ui->lblConfirma, &RotuloAtalho::clicado, this, [this] { edtProdutoKeyDown(Qt::Key_Return, {}); });
    connect(ui->lblCancelaItem, &RotuloAtalho::clicado, this, &TfrmVendas::CancelaItem);
    connect(ui->lblF11, &RotuloAtalho::clicado, this, [this] {
        if (m_vendaAberta) EntradaQuantidade(false, true);
    });
    connect(ui->lblDescontoItem, &RotuloAtalho::clicado, this, [this] {
        if (m_vendaAberta) DescontoItem();
    });
    connect(ui->lblImpUltVda, &RotuloAtalho::clicado, this,
            [this] { TeclaGeral(Qt::Key_F1, Qt::ControlModifier); });
    connect(ui->lblCancUltVda, &RotuloAtalho::clicado, this,
            [this] { TeclaGeral(Qt::Key_F2, Qt::ControlModifier); });
    connect(ui->lblFinaliza, &RotuloAtalho::clicado, this, &TfrmVendas::TestExit);
    connect(ui->lblConfirmaPagto, &RotuloAtalho::clicado, this, &TfrmVendas::FinalizaPagto);
    connect(ui->lblCancelaPagto, &RotuloAtalho::clicado, this, &TfrmVendas::CancelaPagto);
    connect(ui->lblDesconto, &RotuloAtalho::clicado, this, &TfrmVendas::CalculaDesconto);
    connect(ui->lblF9, &RotuloAtalho::clicado, this, [this] { TeclaPagamento(ui->edtPagtoDin, Qt::Key_F9); });
    // The discount caption keeps its room when hidden: the payment fields never move.
    for (QWidget* w : {static_cast<QWidget*>(ui->lblDesconto), static_cast<QWidget*>(ui->lblVlrDesconto)}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }

    AplicaEstado(Estado::Ocioso);
}

TfrmVendas::~TfrmVendas() = default;

QLineEdit* TfrmVendas::edtProduto() const {
    return ui->edtProduto;
}
QTableView* TfrmVendas::dbgProdutos() const {
    return ui->dbgProdutos;
}
widgets::EditNumerico* TfrmVendas::edtQtde() const {
    return ui->edtQtde;
}
widgets::EditNumerico* TfrmVendas::edtVlrVenda() const {
    return ui->edtVlrVenda;
}
QLineEdit* TfrmVendas::edtTotal() const {
    return ui->edtTotal;
}
QPlainTextEdit* TfrmVendas::mmVendas() const {
    return ui->mmVendas;
}
QLabel* TfrmVendas::lblMensagem() const {
    return ui->lblMensagem;
}
QLabel* TfrmVendas::lblTotVen() const {
    return ui->lblTotVen;
}
QLabel* TfrmVendas::lblNumVen() const {
    return ui->lblNumVen;
}
QLabel* TfrmVendas::imLFriJun() const {
    return ui->imLFriJun;
}
widgets::EditNumerico* TfrmVendas::edtPagtoDin() const {
    return ui->edtPagtoDin;
}
widgets::EditNumerico* TfrmVendas::edtPagtoCheq() const {
    return ui->edtPagtoCheq;
}
widgets::EditNumerico* TfrmVendas::edtPagtoCar() const {
    return ui->edtPagtoCar;
}
widgets::EditNumerico* TfrmVendas::edtPagtoTic() const {
    return ui->edtPagtoTic;
}
widgets::EditNumerico* TfrmVendas::edtPagtoCnv() const {
    return ui->edtPagtoCnv;
}
QComboBox* TfrmVendas::cbbTipoCartao() const {
    return ui->cbbTipoCartao;
}
QComboBox* TfrmVendas::cbbAdminCartoes() const {
    return ui->cbbAdminCartoes;
}
QLabel* TfrmVendas::lblVlrDesconto() const {
    return ui->lblVlrDesconto;
}
QWidget* TfrmVendas::lblDesconto() const {
    return ui->lblDesconto;
}

QList<QWidget*> TfrmVendas::camposPagamento() const {
    return {ui->edtPagtoDin,  ui->edtPagtoCar, ui->cbbTipoCartao, ui->cbbAdminCartoes,
            ui->edtPagtoCheq, ui->edtPagtoTic, ui->edtPagtoCnv};
}

// ---- settings and helpers ----

QString TfrmVendas::parametro(const QString& nome) const {
    db::Dataset& par = *dm().tblParametro;
    if (!par.isOpen()) par.open();
    return par.isEmpty() ? QString() : par.asString(nome).trimmed();
}

int TfrmVendas::parametroInt(const QString& nome) const {
    return parametro(nome).toInt();
}

bool TfrmVendas::temProduto() const {
    return data::dmVDA && grade().isOpen() && !grade().isEmpty() && grade().recNo() >= 0;
}

Decimal TfrmVendas::produtoDecimal(const QString& campo) const {
    return temProduto() ? grade().asDecimal(campo) : Decimal();
}

QString TfrmVendas::usuarioLogado() const {
    if (shell::TfrmMenuPrin* menu = shell::frmMenuPrin()) return menu->UsuarioLogado;
    return usuarioRegistro();
}

QString TfrmVendas::usuarioRegistro() const {
    db::Dataset& u = *dm().tblUsuarios;
    return u.isOpen() && !u.isEmpty() ? u.asString(QStringLiteral("USUNOM")) : QString();
}

void TfrmVendas::registraAcesso(const QString& rotina) {
    // A failed access record goes to the error hook; the operation goes on.
    try {
        GravaAcesso(*dm().adoprcAuditoria, usuarioRegistro(), rotina);
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
}

void TfrmVendas::MostraMensagem(const QString& texto, int tamanho) {
    QFont f = ui->lblMensagem->font();
    f.setPointSize(tamanho);
    ui->lblMensagem->setFont(f);
    ui->lblMensagem->setText(texto);
    QPalette cor = ui->lblMensagem->palette();
    cor.setColor(QPalette::WindowText, QColor(0, 128, 0));
    ui->lblMensagem->setPalette(cor);
}

void TfrmVendas::MostraRecusa(const QString& texto, int tamanho) {
    MostraMensagem(texto, tamanho);
    // Told apart from the green confirmations without reading them.
    QPalette cor = ui->lblMensagem->palette();
    cor.setColor(QPalette::WindowText, QColor(192, 0, 0));
    ui->lblMensagem->setPalette(cor);
    QApplication::beep();
}

void TfrmVendas::setTotalVenda(const Decimal& total) {
    m_total = total;
    AtualizaRotuloTotal();
}

void TfrmVendas::AtualizaRotuloTotal() {
    ui->lblTotVen->setText(FormataMoeda(m_total));
}

void TfrmVendas::EscreveBloco(const QString& titulo) {
    ui->mmVendas->appendPlainText(kSeparadorDiario);
    ui->mmVendas->appendPlainText(titulo);
    ui->mmVendas->appendPlainText(kSeparadorDiario);
}

void TfrmVendas::FocaProduto() {
    ui->edtProduto->selectAll();
    ui->edtProduto->setFocus();
}

void TfrmVendas::ZeraVariaveis() {
    m_vennum = 0;
    m_item = 0;
    m_total = Decimal();
    m_descontos = Decimal();
    m_descontoIncondicional = Decimal();
}

void TfrmVendas::AplicaEstado(Estado estado) {
    m_estado = estado;
    const bool ocioso = estado == Estado::Ocioso, itens = estado == Estado::Itens,
               pagamento = estado == Estado::Pagamento;
    for (QWidget* w : {ui->lblNova, ui->lblImpUltVda, ui->lblCancUltVda})
        w->setVisible(ocioso);
    for (QWidget* w : {ui->lblCancela, ui->lblFecha, ui->lblConfirma, ui->lblCancelaItem})
        w->setVisible(itens);
    for (QWidget* w : QList<QWidget*>{ui->lblTotal, ui->lblTotVen, ui->lblPagtoDin, ui->edtPagtoDin,
                                      ui->lblPagtoCheq, ui->edtPagtoCheq, ui->lblPagtoCar, ui->edtPagtoCar,
                                      ui->lblPagtoTic, ui->edtPagtoTic, ui->lblPagtoCnv, ui->edtPagtoCnv,
                                      ui->cbbTipoCartao, ui->cbbAdminCartoes, ui->lblF11})
        w->setVisible(!ocioso);
    for (QWidget* w : {ui->lblConfirmaPagto, ui->lblCancelaPagto, ui->lblF8, ui->lblF9, ui->lblF10Cheque})
        w->setVisible(pagamento);
    if (!pagamento) {
        ui->lblDesconto->setVisible(false);
        ui->lblVlrDesconto->setVisible(false);
    }
    for (auto* campo :
         {ui->edtPagtoDin, ui->edtPagtoCheq, ui->edtPagtoCar, ui->edtPagtoTic, ui->edtPagtoCnv}) {
        campo->setEnabled(pagamento);
        if (!pagamento) campo->setValor(Decimal());
    }
    ui->cbbTipoCartao->setEnabled(pagamento);
    ui->cbbAdminCartoes->setEnabled(pagamento);
    if (!pagamento) {
        ui->cbbTipoCartao->setCurrentIndex(ui->cbbTipoCartao->count() > 0 ? 0 : -1);
        ui->cbbAdminCartoes->setCurrentIndex(ui->cbbAdminCartoes->count() > 0 ? 0 : -1);
    }
}

// ---- showing ----

void TfrmVendas::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmVendas::FormShow() {
    m_fechando = false;
    const QString pasta = os::programFolder();
    m_cfgBalanca = LeConfigBalanca(os::programPath(QStringLiteral("P05.INI")), pasta);
    if (!m_balanca) m_balanca = std::make_unique<BibliotecaBalanca>(BibliotecaBalanca::arquivoPadrao(pasta));
    if (m_cfgBalanca.continuo && !m_balanca->AbreContinuo(m_cfgBalanca))
        prompt().show(shell::kTituloAplicacao, QStringLiteral("Falha na Abertura da Porta!!!"),
                      Prompt::Icon::Information);

    ColoreRotulos(this);
    PesquisaProdutos_Completa();

    AplicaEstado(Estado::Ocioso);
    m_vendaAberta = false;
    ui->edtQtde->setEnabled(false);
    ui->lblTotVen->clear();
    ui->edtVlrVenda->setEnabled(parametro(QStringLiteral("PARHABDIGPRCVDA")) == QLatin1String("S"));

    RetomaVenda();
    CarregaLogo();
    ui->lblDescontoItem->setVisible(parametro(QStringLiteral("HAB_DESCONTO_ITEM")) == QLatin1String("S"));
    PreencheAdministradoras();
    FocaProduto();
}

void TfrmVendas::RetomaVenda() {
    const std::optional<VendaRetomada> r = VendaInterrompida(dm());
    if (!r) return;
    ui->mmVendas->clear();
    EscreveBloco(kTituloReiniciada);
    AplicaEstado(Estado::Itens);
    // A resumed sale may go on to payment at once: its fields are ready.
    for (auto* campo :
         {ui->edtPagtoDin, ui->edtPagtoCheq, ui->edtPagtoCar, ui->edtPagtoTic, ui->edtPagtoCnv}) {
        campo->setEnabled(true);
        campo->setValor(Decimal());
    }
    ui->cbbTipoCartao->setEnabled(true);
    ui->cbbAdminCartoes->setEnabled(true);
    m_vendaAberta = true;
    ZeraVariaveis();
    m_vennum = r->vennum;
    m_item = r->ultimoItem;
    m_total = r->total;
    m_descontos = r->descontos;
    for (const QString& linha : r->linhas)
        ui->mmVendas->appendPlainText(linha);
    AtualizaRotuloTotal();
    ui->edtProduto->selectAll();
    ui->lblNumVen->setText(NumeroVendaRotulo(m_vennum));
}

void TfrmVendas::CarregaLogo() {
    const QString caminho = parametro(QStringLiteral("PARDIRLOGO"));
    QPixmap figura;
    if (caminho.isEmpty() || !figura.load(caminho)) {
        ui->imLFriJun->hide();
        return;
    }
    // The wide logo or the narrow one; the layout places it beside the item fields.
    const bool larga = parametro(QStringLiteral("PARLOGEXT")) == QLatin1String("S");
    ui->imLFriJun->setFixedWidth(larga ? 433 : 77);
    ui->imLFriJun->setPixmap(figura);
    ui->imLFriJun->show();
}

void TfrmVendas::PreencheAdministradoras() {
    dm().AtualizaAdministradoras();
    db::Dataset& adm = *dm().adodtslckAdminCart;
    ui->cbbAdminCartoes->clear();
    for (adm.first(); !adm.eof(); adm.next())
        ui->cbbAdminCartoes->addItem(TextoCredenciadora(adm));
    if (ui->cbbAdminCartoes->count() > 0) ui->cbbAdminCartoes->setCurrentIndex(0);
}

// ---- product list ----

void TfrmVendas::AtualizaLista(bool mais) {
    // The cashier learns that typing more narrows a list that was cut short.
    m_modelo->setHorizontalHeaderLabels(
        {mais ? QStringLiteral("P r o d u t o   (primeiros %1; digite mais para "
                               "filtrar)")
                    .arg(kLinhasLista)
              : QStringLiteral("P r o d u t o")});
    db::Dataset& g = grade();
    const QSignalBlocker bloqueio(ui->dbgProdutos->selectionModel());
    m_modelo->setRowCount(0);
    const int n = g.recordCount();
    m_modelo->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        g.moveTo(i);
        m_modelo->setItem(i, 0, new QStandardItem(g.asString(QStringLiteral("PRODES"))));
    }
    if (n > 0) {
        g.first();
        ui->dbgProdutos->setCurrentIndex(m_modelo->index(0, 0));
    }
}

void TfrmVendas::PesquisaProdutos_Completa() {
    AtualizaLista(PesquisaCompleta(grade()));
}

void TfrmVendas::PesquisaProdutos_Codigo(const QString& texto) {
    AtualizaLista(PesquisaCodigo(grade(), texto));
}

void TfrmVendas::PesquisaProdutos_CodigoInt(qint64 codigo) {
    PesquisaCodigoInt(grade(), codigo);
    AtualizaLista();
}

void TfrmVendas::PesquisaProdutos_Descricao(const QString& padrao) {
    AtualizaLista(PesquisaDescricao(grade(), padrao));
}

// ---- product field ----

bool TfrmVendas::etiquetaPorLer() const {
    const QString texto = ui->edtProduto->text();
    return texto != m_textoLido && LeEtiqueta(texto, parametroInt(QStringLiteral("QTD_CARACT_COD_ETIQUETA")),
                                              parametroInt(QStringLiteral("CAMPO_VARIAVEL_ETIQUETA")));
}

void TfrmVendas::edtProdutoChange(const QString& texto) {
    m_textoLido.clear();
    MostraMensagem(QString());
    AtualizaLista(PesquisaDigitada(grade(), texto));
    ui->edtVlrVenda->setValor(produtoDecimal(QStringLiteral("PROVEN")));
}

// Returns false when the field's text was refused (the status line says why).
bool TfrmVendas::edtProdutoExit() {
    const QString texto = ui->edtProduto->text();
    m_saidaRecusada = false;
    if (texto.isEmpty()) return true;
    MostraMensagem(QString());
    if (!texto.at(0).isDigit()) return true;

    const ProdutoDigitado achado =
        LocalizaProduto(grade(), texto, parametroInt(QStringLiteral("QTD_CARACT_COD_ETIQUETA")),
                        parametroInt(QStringLiteral("CAMPO_VARIAVEL_ETIQUETA")));
    AtualizaLista();
    if (!achado.achado) {
        MostraRecusa(kItemNaoCadastrado, 20);
        // The next scan replaces the refused code instead of appending to it.
        ui->edtProduto->selectAll();
        m_saidaRecusada = true;
        return false;
    }
    m_textoLido = texto;
    if (achado.etiqueta) ui->edtVlrVenda->setValor(produtoDecimal(QStringLiteral("PROVEN")));
    if (ui->edtVlrVenda->valor() <= Decimal()) {
        MostraRecusa(kValorMenorIgualZero);
        ui->edtVlrVenda->setFocus();
        m_saidaRecusada = true;
        return false;
    }
    if (achado.quantidade) ui->edtQtde->setValor(*achado.quantidade);
    return true;
}

bool TfrmVendas::edtProdutoKeyDown(int tecla, Qt::KeyboardModifiers mods) {
    if (mods & Qt::ControlModifier) return false;
    switch (tecla) {
    case Qt::Key_F2:
        if (!m_vendaAberta) InicializaVenda();
        return true;
    case Qt::Key_F3:
        if (m_vendaAberta) CancelaVenda();
        return true;
    case Qt::Key_F4:
        ui->edtTotal->clear();
        IniciaPagamento();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_vendaAberta) {
            ui->dbgProdutos->setFocus();
            return true;
        }
        // With item discounts Enter must keep a discounted price, so only a
        // scale label not yet read goes through leaving the field.
        if (parametro(QStringLiteral("HAB_DESCONTO_ITEM")) != QLatin1String("S") || etiquetaPorLer()) {
            // As leaving the field for the list and coming back: a refusal there ends it.
            m_saindoDoProduto = true;
            const auto fim = qScopeGuard([this] { m_saindoDoProduto = false; });
            if (!edtProdutoExit()) return true;
        }
        IncluiItem();
        return true;
    case Qt::Key_Escape:
        if (m_vendaAberta) CancelaItem();
        return true;
    case Qt::Key_F10:
        if (m_vendaAberta) DescontoItem();
        return true;
    case Qt::Key_F11:
        if (m_vendaAberta)
            EntradaQuantidade(parametro(QStringLiteral("PARHABBALANCA")) == QLatin1String("S"), true);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        ui->dbgProdutos->setFocus();
        return true;
    default:
        return false;
    }
}

// ---- product list keys ----

bool TfrmVendas::dbgProdutosKeyDown(int tecla) {
    ui->edtTotal->clear();
    if (ui->edtQtde->valor() > Decimal::fromInt(1)) ui->edtQtde->setValor(Decimal::fromInt(1));
    switch (tecla) {
    case Qt::Key_F2:
        if (!m_vendaAberta) InicializaVenda();
        return true;
    case Qt::Key_F3:
        if (m_vendaAberta) CancelaVenda();
        return true;
    case Qt::Key_F4:
        IniciaPagamento();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EnterNaLista();
        return true;
    default:
        return false;
    }
}

void TfrmVendas::dbgProdutosKeyUp(int tecla) {
    if (tecla == Qt::Key_Up || tecla == Qt::Key_Down)
        ui->edtVlrVenda->setValor(produtoDecimal(QStringLiteral("PROVEN")));
}

void TfrmVendas::EnterNaLista() {
    if (m_vendaAberta && temProduto()) {
        const QString codigo = grade().asString(QStringLiteral("PROCOD"));
        const Decimal preco = grade().asDecimal(QStringLiteral("PROVEN"));
        ui->edtProduto->setText(codigo);
        ui->edtVlrVenda->setValor(preco);
    }
    FocaProduto();
}

// ---- quantity and price ----

void TfrmVendas::EntradaQuantidade(bool lerBalanca, bool precoDoProduto) {
    ui->edtQtde->setEnabled(true);
    ui->edtQtde->setFocus();
    ui->edtQtde->setValor(Decimal());
    if (lerBalanca) ObtemPesoBalancaToledo();
    if (precoDoProduto && temProduto()) ui->edtVlrVenda->setValor(produtoDecimal(QStringLiteral("PROVEN")));
    ui->edtQtde->setFocus();
    ui->edtQtde->selectAll(); // what the cashier types replaces it
}

bool TfrmVendas::edtQtdeKeyDown(int tecla) {
    if (tecla == Qt::Key_F11) {
        if (m_vendaAberta)
            EntradaQuantidade(parametro(QStringLiteral("PARHABBALANCA")) == QLatin1String("S"), false);
        return true;
    }
    if (ehEnter(tecla)) {
        if (parametro(QStringLiteral("PARHABDIGPRCVDA")) == QLatin1String("N") ||
            !ui->edtVlrVenda->isEnabled()) {
            FocaProduto();
        } else {
            ui->edtVlrVenda->setFocus();
            ui->edtVlrVenda->selectAll();
        }
        return true;
    }
    return false;
}

void TfrmVendas::edtQtdeExit() {
    if (ui->edtQtde->valor().isZero()) ui->edtQtde->setValor(Decimal::fromInt(1));
    ui->edtQtde->setEnabled(false);
}

bool TfrmVendas::edtVlrVendaKeyDown(int tecla) {
    if (!ehEnter(tecla)) return false;
    FocaProduto();
    return true;
}

void TfrmVendas::DescontoItem() {
    if (parametro(QStringLiteral("HAB_DESCONTO_ITEM")) != QLatin1String("S") || !temProduto()) return;
    const Decimal proven = produtoDecimal(QStringLiteral("PROVEN"));
    const Decimal maximo = produtoDecimal(QStringLiteral("PRODESC"));
    const std::optional<QString> resposta = prompt().input(
        QStringLiteral("Vlr Venda Orig.:") + proven.toBr(2),
        QStringLiteral("Informe o Desconto desejado (% Máximo ") + maximo.toBr(2) + QStringLiteral(" )"),
        QString(), false);
    if (!resposta || resposta->trimmed().isEmpty()) return;
    Decimal percentual;
    if (!Decimal::tryParseBr(resposta->trimmed(), percentual) || percentual.isNegative()) {
        MostraRecusa(QStringLiteral("Desconto informado incorreto !"));
        return;
    }
    if (percentual > maximo) {
        MostraRecusa(QStringLiteral("Desconto informado superior ao permitido !"));
        return;
    }
    // In cents, as the item records it: the field holds the very price the item gets.
    ui->edtVlrVenda->setValor(PrecoComDesconto(proven, percentual));
}

// ---- opening a sale ----

void TfrmVendas::InicializaVenda() {
    if (m_vendaAberta) return;
    data::TdmVDA& d = dm();
    if (!ExistemProdutos(*d.adoconnVendas)) return;
    if (!cash::VerificaCaixa()) return;
    // The emitter of the path in use knows what settles the last sale.
    fiscal::EmissorFiscal* emissor = fiscal::Emissor();
    if (!(emissor ? emissor->VerificaUltimaVenda() : fiscal::VerificaUltimaVenda(*d.adoconnVendas))) return;

    m_documento.clear();
    m_pedido = 0;
    registraAcesso(QStringLiteral("AbreCupomMfd"));
    if (Ganchos().identificaComprador) m_documento = Ganchos().identificaComprador(*this, m_pedido);

    // The row first: a failure leaves the screen idle.
    const int numero = AbreVenda(d, usuarioLogado(), m_documento, QDateTime::currentDateTime());
    AbreItensVenda(d, numero);
    const int pedido = m_pedido;

    ui->mmVendas->clear();
    EscreveBloco(kTituloInicializada);
    AplicaEstado(Estado::Itens);
    m_vendaAberta = true;
    ZeraVariaveis();
    m_vennum = numero;
    AtualizaRotuloTotal();

    ui->dbgProdutos->setFocus();
    ui->edtQtde->setValor(Decimal::fromInt(1));
    ui->lblNumVen->setText(NumeroVendaRotulo(numero));
    EnterNaLista();
    // After the list's row reached the product field, whose change clears the line.
    MostraMensagem(QStringLiteral("Aberta Venda Nº") + QString::number(numero));
    m_pedido = pedido;
    if (m_pedido != 0 && Ganchos().incluiItensPedido) {
        const CargaPedido carga = Ganchos().incluiItensPedido(*this);
        for (const QString& linha : carga.linhas)
            ui->mmVendas->appendPlainText(linha);
        m_item += carga.itens;
        m_total += carga.total;
        AtualizaRotuloTotal();
        if (!carga.ausentes.isEmpty()) MostraMensagem(QStringLiteral("Item não cadastrado !"));
        if (!carga.erroVinculo.isEmpty())
            MostraMensagem(QStringLiteral("Pedido não vinculado: ") + carga.erroVinculo);
    }
    FocaProduto();
}

// ---- adding an item ----

void TfrmVendas::IncluiItem() {
    // While paying the total is settled: items change only after F6.
    if (!m_vendaAberta || m_estado == Estado::Pagamento) return;
    if (!temProduto()) {
        MostraRecusa(QStringLiteral("Item não cadastrado !"));
        ui->edtProduto->selectAll();
        return;
    }
    db::Dataset& p = grade();
    const Decimal preco = ui->edtVlrVenda->valor();
    const ItemConferido conferido =
        ConfereItem(p, ui->edtQtde->valor(), preco, ui->edtVlrVenda->isEnabled() && m_pedido == 0);
    if (!conferido.recusa.isEmpty()) {
        MostraRecusa(conferido.recusa);
        return;
    }
    const Decimal quantidade = conferido.quantidade;
    const Decimal total = conferido.total;

    // Written before the screen counts it, so the screen never shows an item the database lacks.
    NovoItem item;
    item.vennum = m_vennum;
    item.item = m_item + 1;
    item.quantidade = quantidade;
    item.preco = preco;
    item.usuario = usuarioLogado();
    item.agora = QDateTime::currentDateTime();
    GravaItem(dm(), p, item);

    ui->edtTotal->setText(FormataMoeda(total));
    m_total += total;
    AtualizaRotuloTotal();
    m_item = item.item;
    ui->mmVendas->appendPlainText(
        LinhaItem(m_item, p.asString(QStringLiteral("DESCR_IMP")), quantidade, preco));

    MostraMensagem(QStringLiteral("Item adicionado"));
    ui->edtQtde->setValor(Decimal::fromInt(1));
    FocaProduto();
}

// ---- cancelling ----

void TfrmVendas::CancelaVenda() {
    const auto foco = qScopeGuard([this] { ui->edtProduto->setFocus(); });
    if (!m_vendaAberta) return;
    const int numero = m_vennum;
    data::TdmVDA& d = dm();
    if (const QString motivo = fiscal::DocumentoFiscalPossivel(*d.adoconnVendas, numero); !motivo.isEmpty()) {
        MostraRecusa(motivo);
        return;
    }
    // Its payment was taken (the coupon refused): as for the last sale, a manager releases it.
    if (PagamentoRegistrado(*d.adoconnVendas, numero) && !LiberacaoGerente()) return;
    if (!prompt().confirm(QStringLiteral("Informativo"),
                          QStringLiteral("Confirma o CANCELAMENTO da Venda por Completo ?"), true))
        return;
    try {
        CancelaVendaBanco(d, numero, usuarioLogado());
    } catch (const CancelamentoRecusado& e) {
        MostraRecusa(QString::fromUtf8(e.what()));
        return;
    }

    AplicaEstado(Estado::Ocioso);
    ui->edtQtde->setEnabled(false);
    ui->edtQtde->setValor(Decimal::fromInt(1));
    ui->edtTotal->clear();
    m_vendaAberta = false;
    EscreveBloco(kTituloCancelada);
    MostraMensagem(QStringLiteral("Venda Nº ") + QString::number(numero) + QStringLiteral(" cancelada"));
    ui->lblNumVen->clear();
    ui->lblTotVen->clear();

    if (data::dmRetaguarda && data::dmRetaguarda->Conectado())
        data::dmRetaguarda->adoconRetaguarda->exec(
            QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = ?"), {m_pedido});
}

void TfrmVendas::CancelaItem() {
    if (!m_vendaAberta) return;
    const auto foco = qScopeGuard([this] {
        activateWindow();
        FocaProduto();
    });
    registraAcesso(QStringLiteral("CancelItem"));
    int numero = 0;
    {
        TfrmCanceItem dialogo(this);
        dialogo.exec();
        numero = dialogo.NumeroItem();
    }
    if (!prompt().confirm(QStringLiteral("Informativo"),
                          QStringLiteral("Confirma o CANCELAMENTO deste Item ?"), true))
        return;
    data::TdmVDA& d = dm();
    const std::optional<ItemEscolhido> item = LocalizaItem(d, m_vennum, numero);
    if (!item) return;
    if (item->jaCancelado) {
        // Taking it off the total again would leave the screen below the database.
        MostraRecusa(QStringLiteral("Item ") + QString::number(item->item) +
                     QStringLiteral(" já cancelado !"));
        return;
    }
    PesquisaProdutos_CodigoInt(item->produto);
    try {
        MarcaItemCancelado(d, m_vennum, item->item, item->produto);
    } catch (const db::Error& e) {
        MostraAviso(
            QStringLiteral("Erro ao atualizar produto como cancelado na base de dados! Msg.Original: ") +
                QString::fromUtf8(e.what()),
            QStringLiteral("E"));
        return;
    }
    m_total -= item->valor;
    AtualizaRotuloTotal();
    MostraMensagem(QStringLiteral("Item cancelado"));
    ui->mmVendas->appendPlainText(kLinhaItemCancelado);
}

// ---- closing ----

void TfrmVendas::TestExit() {
    if (VendaAbertaSemPagamento(dm())) {
        MostraRecusa(QStringLiteral("Finalize a venda"));
        return;
    }
    grade().close();
    dm().tblMovimento->close();
    dm().tblVenda->close();
    m_vendaAberta = false;
    m_fechando = true;
    accept();
}

void TfrmVendas::closeEvent(QCloseEvent* event) {
    if (m_fechando) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    TestExit();
}

void TfrmVendas::reject() {}

void TfrmVendas::IniciaPagamento() {
    if (m_vendaAberta && m_estado == Estado::Itens) FechaVenda();
}

// ---- payment ----

void TfrmVendas::FechaVenda() {
    data::TdmVDA& d = dm();
    if (!VendaTemItens(*d.adoconnVendas, m_vennum)) {
        MostraRecusa(QStringLiteral("Venda sem item(ns), cancele a Venda"));
        return;
    }
    AplicaEstado(Estado::Pagamento);
    // Empty rather than "0,0000": what the cashier types is the amount.
    for (auto* campo : {ui->edtPagtoDin, ui->edtPagtoCheq, ui->edtPagtoCar, ui->edtPagtoTic, ui->edtPagtoCnv})
        campo->limpa();
    ui->cbbTipoCartao->setCurrentIndex(0);
    ui->cbbAdminCartoes->setCurrentIndex(ui->cbbAdminCartoes->count() > 0 ? 0 : -1);
    ui->edtQtde->setEnabled(false);
    ui->edtPagtoDin->setFocus();
    ExcluiCheques(*d.adoconnVendas, m_vennum);
    if (PagamentosGravados(*d.adoconnVendas, m_vennum)) {
        MostraPagamentoGravado(m_vennum);
        return;
    }
    const bool desconto = DescontoDisponivel(ParametrosPagamento::Le(*d.tblParametro), m_total);
    ui->lblDesconto->setVisible(desconto);
    ui->lblVlrDesconto->setVisible(desconto);
}

// A sale paid earlier: its payments as recorded, which can only be confirmed again.
void TfrmVendas::MostraPagamentoGravado(int vennum) {
    const std::optional<ValoresPagamento> v = PagamentosGravados(*dm().adoconnVendas, vennum);
    if (!v) return;
    ui->lblDesconto->setVisible(false);
    ui->lblVlrDesconto->setVisible(false);
    ui->edtPagtoDin->setValor(v->dinheiro);
    ui->edtPagtoCheq->setValor(v->cheque);
    ui->edtPagtoCar->setValor(v->cartao);
    ui->edtPagtoTic->setValor(v->ticket);
    ui->edtPagtoCnv->setValor(v->convenio);
    if (!v->tipoCartao.isEmpty()) ui->cbbTipoCartao->setCurrentText(v->tipoCartao);
    for (QWidget* w : camposPagamento())
        w->setEnabled(false);
    // The disabled fields cannot hold the focus that F5 and F6 need.
    ui->lblConfirmaPagto->setFocusPolicy(Qt::StrongFocus);
    ui->lblConfirmaPagto->installEventFilter(this);
    ui->lblConfirmaPagto->setFocus();
}

bool TfrmVendas::TeclaPagamento(QObject* objeto, int tecla) {
    switch (tecla) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The ring: cash, card, card kind, administrator, cheque, ticket, agreement.
        const QList<QWidget*> anel = camposPagamento();
        const qsizetype i = anel.indexOf(static_cast<QWidget*>(objeto));
        if (i < 0) return false;
        for (qsizetype passo = 1; passo <= anel.size(); ++passo) {
            QWidget* proximo = anel.at((i + passo) % anel.size());
            if (proximo->isVisible() && proximo->isEnabled()) {
                proximo->setFocus();
                if (auto* campo = qobject_cast<QLineEdit*>(proximo)) campo->selectAll();
                break;
            }
        }
        return true;
    }
    case Qt::Key_F5:
        FinalizaPagto();
        return true;
    case Qt::Key_F6:
        CancelaPagto();
        return true;
    case Qt::Key_F7:
        CalculaDesconto();
        return true;
    case Qt::Key_F8:
        if (objeto != ui->edtPagtoTic || !Ganchos().detalheTicket) return false;
        {
            registraAcesso(QStringLiteral("DetPagTck"));
            Decimal dinheiro = ui->edtPagtoDin->valor(), ticket = ui->edtPagtoTic->valor();
            Ganchos().detalheTicket(*this, dinheiro, ticket);
            ui->edtPagtoDin->setValor(dinheiro);
            ui->edtPagtoTic->setValor(ticket);
        }
        return true;
    case Qt::Key_F10:
        if (objeto != ui->edtPagtoCheq || !Ganchos().detalheCheque ||
            parametro(QStringLiteral("PARDIGCHC")) != QLatin1String("S"))
            return false;
        registraAcesso(QStringLiteral("InfDadosChc"));
        Ganchos().detalheCheque(*this);
        if (const std::optional<Decimal> soma = SomaCheques(*dm().adoconnVendas, m_vennum))
            ui->edtPagtoCheq->setValor(*soma);
        return true;
    case Qt::Key_F9:
        if (objeto != ui->edtPagtoDin) return false;
        if (m_descontos > Decimal() && m_descontoIncondicional.isZero()) CalculaDesconto();
        DescontoIncondicional();
        return true;
    default:
        return false;
    }
}

void TfrmVendas::CalculaDesconto() {
    if (m_estado != Estado::Pagamento || !ui->lblDesconto->isVisible()) return;
    VendaEmPagamento venda{m_vennum, m_total, m_descontos, m_descontoIncondicional};
    const std::optional<QString> rotulo =
        sale::CalculaDesconto(venda, ParametrosPagamento::Le(*dm().tblParametro));
    if (rotulo) {
        m_total = venda.total;
        m_descontos = venda.descontos;
        m_descontoIncondicional = venda.descontoIncondicional;
        ui->lblTotVen->setText(m_total.toBr(2));
        ui->lblVlrDesconto->setText(*rotulo);
    }
    // The cashier goes on in the payment fields.
    ui->edtPagtoDin->setFocus();
}

void TfrmVendas::DescontoIncondicional() {
    if (m_estado != Estado::Pagamento) return;
    // A second discount replaces the first: the total it took comes back first.
    if (m_descontoIncondicional > Decimal()) {
        m_total += m_descontoIncondicional;
        m_descontos = Decimal();
        ui->lblTotVen->setText(m_total.toBr(2));
    }
    m_descontoIncondicional = Decimal();
    registraAcesso(QStringLiteral("DescIncond"));
    if (Ganchos().descontoIncondicional) {
        const Decimal valor = Ganchos().descontoIncondicional(*this);
        ui->edtPagtoDin->setFocus();
        if (!(valor > Decimal())) return;
        VendaEmPagamento venda{m_vennum, m_total, m_descontos, m_descontoIncondicional};
        if (const QString recusa = AplicaDescontoIncondicional(venda, valor); !recusa.isEmpty()) {
            MostraMensagem(recusa);
            return;
        }
        m_total = venda.total;
        m_descontos = venda.descontos;
        m_descontoIncondicional = venda.descontoIncondicional;
        ui->lblTotVen->setText(m_total.toBr(2));
        return;
    }
    const std::optional<QString> resposta =
        prompt().input(QStringLiteral("Desconto Incondicional"),
                       QStringLiteral("Informe o valor do desconto"), QString(), false);
    ui->edtPagtoDin->setFocus();
    if (!resposta || resposta->trimmed().isEmpty()) return;
    const std::optional<Decimal> valor = LeValorPagamento(*resposta);
    VendaEmPagamento venda{m_vennum, m_total, m_descontos, m_descontoIncondicional};
    const QString recusa = valor ? AplicaDescontoIncondicional(venda, valor->rounded(2, Rounding::HalfUp))
                                 : QStringLiteral("Desconto informado incorreto !");
    if (!recusa.isEmpty()) {
        MostraRecusa(recusa);
        return;
    }
    m_total = venda.total;
    m_descontos = venda.descontos;
    m_descontoIncondicional = venda.descontoIncondicional;
    ui->lblTotVen->setText(m_total.toBr(2));
}

void TfrmVendas::FinalizaPagto() {
    if (m_estado != Estado::Pagamento) return;
    data::TdmVDA& d = dm();
    ContextoPagamento ctx;
    ctx.conexao = d.adoconnVendas.get();
    ctx.parametros = ParametrosPagamento::Le(*d.tblParametro);
    ctx.usuario = usuarioLogado();
    ctx.emissor = fiscal::Emissor();
    ctx.nfce = fiscal::EmiteNFCe(*d.adoconnVendas);
    std::optional<CartaoGerenciador> cartao;
    if (ctx.parametros.tef) ctx.cartao = &cartao.emplace(*d.adoconnVendas);

    VendaEmPagamento venda{m_vennum, m_total, m_descontos, m_descontoIncondicional};
    ValoresPagamento v;
    v.dinheiro = ui->edtPagtoDin->valor();
    v.cheque = ui->edtPagtoCheq->valor();
    v.cartao = ui->edtPagtoCar->valor();
    v.ticket = ui->edtPagtoTic->valor();
    v.convenio = ui->edtPagtoCnv->valor();
    v.tipoCartao = ui->cbbTipoCartao->currentText();
    v.credenciadora = ui->cbbAdminCartoes->currentText();
    // A sale paid earlier goes straight to its coupon.
    if (v.convenio > Decimal() && ui->edtPagtoCnv->isEnabled()) {
        if (const QString pergunta = PerguntaDescontoAntesDoConvenio(m_descontos); !pergunta.isEmpty()) {
            // Taken back only when the cashier says so; the amounts are then checked again.
            if (Confirma(pergunta, QStringLiteral("N"))) {
                sale::CalculaDesconto(venda, ctx.parametros); // with a discount given, it takes it back
                m_total = venda.total;
                m_descontos = venda.descontos;
                m_descontoIncondicional = venda.descontoIncondicional;
                ui->lblTotVen->setText(m_total.toBr(2));
                ui->lblVlrDesconto->clear();
                MostraMensagem(kConfiraConvenio);
            }
            ui->edtPagtoCnv->setFocus();
            return;
        }
        if (!Ganchos().pesquisaCliente) return;
        registraAcesso(QStringLiteral("PesqCliente"));
        Ganchos().pesquisaCliente(*this, m_convenio, m_descontos);
        if (!m_convenio.confirmado) return;
        venda.descontos = m_descontos;
        ctx.convenio = &m_convenio;
    }

    ResultadoFinalizacao r;
    try {
        r = sale::FinalizaPagto(ctx, venda, v);
    } catch (const std::exception& e) {
        // Nothing was sent twice: a recorded payment stays and F5 takes the sale up again.
        if (const auto* emissao = dynamic_cast<const fiscal::ErroEmissao*>(&e))
            MostraAviso(emissao->mensagem(), QStringLiteral("E"));
        else
            shell::TrataErroGlobal(e);
        MostraPagamentoGravado(m_vennum);
        return;
    }
    using S = ResultadoFinalizacao::Situacao;
    if (r.situacao == S::Recusada) {
        MostraRecusa(r.status);
        return;
    }
    if (r.situacao == S::CartaoRecusado) {
        ui->edtPagtoCar->setFocus();
        return;
    }
    m_descontos = venda.descontos;
    for (const QString& linha : r.diario)
        ui->mmVendas->appendPlainText(linha);
    // The change is what the cashier reads out: as large as the total.
    MostraMensagem(r.status, r.troco > Decimal() ? kTamanhoTotal : 14);
    if (r.situacao == S::ErroRegistro) {
        MostraAviso(r.erro, QStringLiteral("E"));
        MostraPagamentoGravado(m_vennum);
        return;
    }
    if (r.situacao == S::NaoEmitida) {
        // No document was issued: the sale stays to be sent again or cancelled.
        MostraRecusa((ctx.nfce ? QStringLiteral("NFC-e não emitida") : QStringLiteral("CF-e não emitido")) +
                     QStringLiteral(": F5 reenvia, F6 e F3 cancelam a venda"));
        MostraPagamentoGravado(m_vennum);
        return;
    }
    ui->lblNumVen->clear();
    ui->lblTotVen->clear();
    ui->lblVlrDesconto->clear();
    AplicaEstado(Estado::Ocioso);
    m_vendaAberta = false;
    m_convenio.Limpa();
    ZeraVariaveis();
    FocaProduto();
}

void TfrmVendas::CancelaPagto() {
    if (m_estado != Estado::Pagamento) return;
    AplicaEstado(Estado::Itens);
    ui->lblConfirmaPagto->setFocusPolicy(Qt::NoFocus);
    // Discounts already applied stay: the total label keeps them.
    AtualizaRotuloTotal();
    FocaProduto();
    ExcluiCheques(*dm().adoconnVendas, m_vennum);
}

// ---- the last completed sale ----

void TfrmVendas::ReimprimeUltimaVenda() {
    fiscal::EmissorFiscal* emissor = fiscal::Emissor();
    if (!emissor) return;
    try {
        emissor->ReimprimeUltimaVenda();
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    FocaProduto();
}

bool TfrmVendas::LiberacaoGerente() {
    registraAcesso(QStringLiteral("UF_frmLiberaGerente"));
    QString usuario, senha;
    {
        TfrmLiberaGerente dialogo(this);
        dialogo.exec();
        usuario = dialogo.Usuario().trimmed();
        senha = dialogo.Senha().trimmed();
    }
    return ValidaGerenteVenda(usuario, senha);
}

void TfrmVendas::CancelaUltimaVenda() {
    const auto foco = qScopeGuard([this] {
        activateWindow();
        FocaProduto();
    });
    fiscal::EmissorFiscal* emissor = fiscal::Emissor();
    if (!emissor) return;
    if (!LiberacaoGerente()) return;
    try {
        const int numero = UltimaVendaAceita(*dm().adoconnVendas);
        if (!emissor->CancelaUltimaVenda(usuarioLogado(), m_pedido, true).isEmpty())
            MostraMensagem(QStringLiteral("Venda Nº ") + QString::number(numero) +
                           QStringLiteral(" cancelada"));
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
}

// ---- scale ----

void TfrmVendas::ObtemPesoBalancaToledo() {
    if (!m_balanca)
        m_balanca =
            std::make_unique<BibliotecaBalanca>(BibliotecaBalanca::arquivoPadrao(os::programFolder()));
    const LeituraBalanca r = m_balanca->Le(m_cfgBalanca);
    const auto caixa = [](const QString& texto) {
        prompt().show(shell::kTituloAplicacao, texto, Prompt::Icon::Information);
    };
    if (!r.carregada) {
        caixa(r.erroCarga);
        return;
    }
    if (r.abre != 1) {
        caixa(QStringLiteral("Falha na Abertura da Porta!!!"));
        return;
    }
    const std::optional<Decimal> peso = r.pega == 1 ? PesoDoBuffer(r.buffer) : std::nullopt;
    if (peso) {
        ui->edtQtde->setValor(*peso);
    } else {
        MostraAviso(QStringLiteral("Erro na leitura da balança"), QStringLiteral("I"));
        ui->edtQtde->limpa();
    }
    if (r.fechou && r.fecha != 1) caixa(QStringLiteral("Falha no Fechamento da Porta!!!"));
}

// ---- keys ----

bool TfrmVendas::TeclaGeral(int tecla, Qt::KeyboardModifiers mods) {
    const bool ctrl = mods & Qt::ControlModifier;
    if (tecla == Qt::Key_F12 && !ctrl) {
        TestExit();
        return true;
    }
    if (ctrl && (tecla == Qt::Key_F1 || tecla == Qt::Key_F2)) {
        // Only while their captions are shown: the idle state.
        if (!m_vendaAberta && m_estado == Estado::Ocioso) {
            if (tecla == Qt::Key_F1)
                ReimprimeUltimaVenda();
            else
                CancelaUltimaVenda();
        }
        return true;
    }
    return false;
}

void TfrmVendas::keyPressEvent(QKeyEvent* event) {
    if (!TeclaGeral(event->key(), event->modifiers())) QDialog::keyPressEvent(event);
}

bool TfrmVendas::eventFilter(QObject* objeto, QEvent* evento) {
    const QEvent::Type tipo = evento->type();
    if (tipo == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(evento);
        if (TeclaGeral(k->key(), k->modifiers())) return true;
    }
    if (objeto == ui->edtProduto) {
        if (tipo == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(evento);
            return edtProdutoKeyDown(k->key(), k->modifiers());
        }
        if (tipo == QEvent::FocusOut) {
            const auto razao = static_cast<QFocusEvent*>(evento)->reason();
            // Another window taking the focus is not leaving the field.
            if (razao != Qt::ActiveWindowFocusReason && razao != Qt::PopupFocusReason && !m_saindoDoProduto)
                edtProdutoExit();
        }
        return false;
    }
    if (objeto == ui->dbgProdutos) {
        if (tipo == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(evento);
            if (k->modifiers() & Qt::ControlModifier) return false;
            return dbgProdutosKeyDown(k->key());
        }
        if (tipo == QEvent::KeyRelease) dbgProdutosKeyUp(static_cast<QKeyEvent*>(evento)->key());
        return false;
    }
    if (objeto == ui->edtQtde) {
        if (tipo == QEvent::KeyPress) return edtQtdeKeyDown(static_cast<QKeyEvent*>(evento)->key());
        if (tipo == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(evento)->reason() != Qt::ActiveWindowFocusReason) {
            entregaAntes(objeto, evento, this); // the field takes what was typed first
            edtQtdeExit();
            return true;
        }
        return false;
    }
    if (tipo == QEvent::KeyPress && m_estado == Estado::Pagamento &&
        (camposPagamento().contains(objeto) || objeto == ui->lblConfirmaPagto)) {
        auto* k = static_cast<QKeyEvent*>(evento);
        if (!(k->modifiers() & Qt::ControlModifier) && TeclaPagamento(objeto, k->key())) return true;
    }
    if (objeto == ui->edtVlrVenda && tipo == QEvent::KeyPress)
        return edtVlrVendaKeyDown(static_cast<QKeyEvent*>(evento)->key());
    return QDialog::eventFilter(objeto, evento);
}

} // namespace kpdv::sale
