/*
 * Searches the access log and shows the result in a grid, with a second window for the detail of
 * one access. Typing, the check boxes and the search button lead to PesquisaAuditoria, which fills
 * the shared dataset data::dmVDA->adodtsAuditoria; Mostra then copies its rows into m_modelo.
 * After that the grid and the detail work from the model alone, so another search on the dataset
 * doesn't change what is on screen until Mostra runs again.
 */
#include "audit/UF_frmAuditoria.h"

#include "data/DataMod.h"
#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "widgets/controls/Maiusculas.h"

#include "ui_RotinaAuditoria.h"
#include "ui_UF_frmAuditoria.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QShowEvent>
#include <QStandardItemModel>

namespace kpdv::audit {

namespace {

// Ties a field of the log to the heading of its grid column.
struct Coluna {
    const char* campo;
    QString titulo;
};

// The order here is the order of the grid's columns, and registro() reads them by fixed positions
// 0 to 4: a column moved or inserted here must be changed there too.
const Coluna kColunas[] = {
    {"USUARIO", QStringLiteral("Usuário")}, {"DATA", QStringLiteral("Data")},
    {"HORA", QStringLiteral("Hora")},       {"ROTINA", QStringLiteral("Rotina")},
    {"ESTACAO", QStringLiteral("Estação")},
};

// The day of a DATA value, whether the engine gives a date-time or its text.
QDate diaDe(const db::Dataset& ds) {
    const QDateTime dt = ds.asDateTime(QStringLiteral("DATA"));
    if (dt.isValid()) return dt.date();
    // The first ten characters of a text such as 2024-07-15 14:32:05 are its day; a text in
    // another form gives an invalid date.
    return QDate::fromString(ds.asString(QStringLiteral("DATA")).left(10), QStringLiteral("yyyy-MM-dd"));
}

} // namespace

TfrmAuditoriaAcesso::TfrmAuditoriaAcesso(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmAuditoriaAcesso>()),
      m_modelo(new QStandardItemModel(this)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    widgets::ForcaMaiusculas(ui->edtPesquisa);

    QStringList titulos;
    for (const auto& c : kColunas)
        titulos << c.titulo;
    m_modelo->setHorizontalHeaderLabels(titulos);
    ui->grdAuditoria->setModel(m_modelo);
    // Short columns as wide as their text; the routine takes what is left, so
    // every column shows from the smallest screen up.
    ui->grdAuditoria->setWordWrap(false);
    QHeaderView* cabecalho = ui->grdAuditoria->horizontalHeader();
    // Otherwise the last column, ESTACAO, would stretch as well and share the free width with the
    // routine.
    cabecalho->setStretchLastSection(false);
    for (int i = 0; i < int(std::size(kColunas)); ++i)
        cabecalho->setSectionResizeMode(i, QLatin1String(kColunas[i].campo) == QLatin1String("ROTINA")
                                               ? QHeaderView::Stretch
                                               : QHeaderView::ResizeToContents);
    ui->grdAuditoria->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Lets eventFilter() catch Enter in the grid before the table or the dialog handles it.
    ui->grdAuditoria->installEventFilter(this);

    // The empty panel takes the stretch and pushes the one with the form's name to the right end
    // of the bar.
    auto* painel1 = new QLabel(ui->stbAuditoria);
    auto* painel2 = new QLabel(QStringLiteral("UF_frmAuditoria"), ui->stbAuditoria);
    painel2->setObjectName(QStringLiteral("pnlRotina"));
    ui->stbAuditoria->addWidget(painel1, 1);
    ui->stbAuditoria->addWidget(painel2);

    // Adding the action to the dialog lets a shortcut set on it work while the focus is in one of
    // the dialog's fields.
    addAction(ui->actFechar);
    // clicked, unlike toggled, isn't emitted when code calls setChecked(), so these slots answer
    // the user and not a change of state made by the program.
    for (auto* rb : {ui->rbUsuario, ui->rbRotina, ui->rbData})
        connect(rb, &QRadioButton::clicked, this, &TfrmAuditoriaAcesso::rgpPesquisaClick);
    connect(ui->chkTodos, &QCheckBox::clicked, this, &TfrmAuditoriaAcesso::chkTodosClick);
    connect(ui->chkSemelhanca, &QCheckBox::clicked, this, &TfrmAuditoriaAcesso::chkSemelhancaClick);
    connect(ui->btnPesquisar, &QPushButton::clicked, this, &TfrmAuditoriaAcesso::btnPesquisarClick);
    connect(ui->btnFechar, &QPushButton::clicked, ui->actFechar, &QAction::trigger);
    connect(ui->actFechar, &QAction::triggered, this, &TfrmAuditoriaAcesso::actFecharExecute);
    connect(ui->grdAuditoria, &QTableView::doubleClicked, this, &TfrmAuditoriaAcesso::grdAuditoriaDblClick);
    ui->edtPesquisa->installEventFilter(this);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TfrmAuditoriaAcesso::~TfrmAuditoriaAcesso() = default;

void TfrmAuditoriaAcesso::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they leave the focus where the user had it.
    if (!event->spontaneous()) {
        if (ui->edtPesquisa->isVisible())
            ui->edtPesquisa->setFocus();
        else
            ui->edtDataInicial->setFocus();
    }
}

bool TfrmAuditoriaAcesso::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == ui->grdAuditoria && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            grdAuditoriaDblClick(ui->grdAuditoria->currentIndex());
            // Consumes the key. Passed on, Enter could reach the dialog and press its default
            // button.
            return true;
        }
    }
    // By the release of a key the field already holds the new text, so the search runs on what the
    // user sees. Keys that change nothing, such as the arrows, repeat the search as well.
    if (objeto == ui->edtPesquisa && evento->type() == QEvent::KeyRelease) {
        const bool r = QDialog::eventFilter(objeto, evento);
        edtPesquisaKeyUp();
        return r;
    }
    return QDialog::eventFilter(objeto, evento);
}

// Routine is the answer when neither of the other two buttons is checked, the same default as in
// FiltroAuditoria.
PesquisaPor TfrmAuditoriaAcesso::Escolha() const {
    if (ui->rbUsuario->isChecked()) return PesquisaPor::Usuario;
    if (ui->rbData->isChecked()) return PesquisaPor::Data;
    return PesquisaPor::Rotina;
}

// Swaps the text field for the date fields and the search button, or back, and empties the fields
// that appear. It runs no search: the grid keeps its rows until the next one.
void TfrmAuditoriaAcesso::rgpPesquisaClick() {
    const bool datas = Escolha() == PesquisaPor::Data;
    ui->edtPesquisa->setVisible(!datas);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->lblDataInicial, ui->edtDataInicial,
                                                      ui->lblDataFinal, ui->edtDataFinal, ui->btnPesquisar})
        w->setVisible(datas);
    if (datas) {
        ui->edtDataInicial->clear();
        ui->edtDataFinal->clear();
        ui->edtDataInicial->setFocus();
    } else {
        ui->edtPesquisa->clear();
        ui->edtPesquisa->setFocus();
    }
}

void TfrmAuditoriaAcesso::chkTodosClick() {
    // The box asks for all records, so its state is inverted to give the filtrado argument.
    Pesquisa(!ui->chkTodos->isChecked());
}
void TfrmAuditoriaAcesso::chkSemelhancaClick() {
    Pesquisa(!ui->chkTodos->isChecked());
}
void TfrmAuditoriaAcesso::edtPesquisaKeyUp() {
    Pesquisa(!ui->chkTodos->isChecked());
}

// Checks the start date in two steps, so that a blank field and a wrong date get different
// messages. Either way the focus returns to the field and the grid keeps its earlier rows.
void TfrmAuditoriaAcesso::btnPesquisarClick() {
    const QString inicial = ui->edtDataInicial->text();
    // The text of a masked field can hold separators even when nothing was typed, so isEmpty()
    // wouldn't do.
    if (DataVazia(inicial)) {
        MostraAviso(QStringLiteral("Informe a data inicial"), QStringLiteral("I"));
        ui->edtDataInicial->setFocus();
        return;
    }
    const QDate inicio = DataDigitada(inicial);
    if (!inicio.isValid()) {
        MostraAviso(QStringLiteral("A data ") + inicial + QStringLiteral(" é inválida."),
                    QStringLiteral("I"));
        ui->edtDataInicial->setFocus();
        return;
    }
    // An invalid end date is reported there and finds nothing.
    const QString fim = DataSQL(ui->edtDataFinal->text());
    FiltroAuditoria f;
    f.por = PesquisaPor::Data;
    f.inicio = inicio;
    // DataSQL's result is read back as yyyy-MM-dd; text in any other form leaves f.fim invalid.
    f.fim = QDate::fromString(fim, QStringLiteral("yyyy-MM-dd"));
    m_filtroDatas = f;
    PesquisaAuditoria(*data::dmVDA->adodtsAuditoria, f);
    Mostra();
}

// Common entry for the check boxes and for typing. With filtrado false the chosen field and the
// text don't matter, and even with the date option selected the whole log is listed without
// looking at the date fields.
void TfrmAuditoriaAcesso::Pesquisa(bool filtrado) {
    if (!data::dmVDA) return;
    if (filtrado && Escolha() == PesquisaPor::Data) {
        // A filtered date search takes the dates as the search button does.
        btnPesquisarClick();
        return;
    }
    FiltroAuditoria f;
    f.por = Escolha();
    f.filtrado = filtrado;
    f.semelhanca = ui->chkSemelhanca->isChecked();
    f.texto = ui->edtPesquisa->text();
    PesquisaAuditoria(*data::dmVDA->adodtsAuditoria, f);
    Mostra();
}

// Rebuilds the grid from the open dataset. The old rows go first, so a search without results
// leaves the grid empty rather than showing the previous answer.
void TfrmAuditoriaAcesso::Mostra() {
    db::Dataset& ds = *data::dmVDA->adodtsAuditoria;
    m_modelo->removeRows(0, m_modelo->rowCount());
    if (ds.isEmpty()) return;
    ds.first();
    while (!ds.eof()) {
        QList<QStandardItem*> linha;
        for (const auto& c : kColunas) {
            const QString campo = QString::fromLatin1(c.campo);
            // The model takes ownership of the items at appendRow() and deletes them when
            // removeRows() clears the grid.
            auto* item = new QStandardItem(ds.displayText(campo));
            if (campo == QLatin1String("DATA")) {
                // The time has its own column.
                const QDate dia = diaDe(ds);
                // Keeps the real date beside the text shown, so registro() needn't parse the
                // dd/MM/yyyy form. If the day can't be read, the dataset's own text stays in the
                // cell.
                item->setData(dia, Qt::UserRole);
                if (dia.isValid()) item->setText(dia.toString(QStringLiteral("dd/MM/yyyy")));
            }
            linha << item;
        }
        m_modelo->appendRow(linha);
        ds.next();
    }
    ui->grdAuditoria->selectRow(0);
}

// Reads an access back from the model, not from the dataset. A row outside the grid gives an empty
// record, so callers needn't check the range first.
RegistroAuditoria TfrmAuditoriaAcesso::registro(int linha) const {
    RegistroAuditoria r;
    if (linha < 0 || linha >= m_modelo->rowCount()) return r;
    r.usuario = m_modelo->item(linha, 0)->text();
    r.dataExibida = m_modelo->item(linha, 1)->text();
    r.data = m_modelo->item(linha, 1)->data(Qt::UserRole).toDate();
    r.hora = m_modelo->item(linha, 2)->text();
    r.rotina = m_modelo->item(linha, 3)->text();
    r.estacao = m_modelo->item(linha, 4)->text();
    return r;
}

void TfrmAuditoriaAcesso::grdAuditoriaDblClick(const QModelIndex& indice) {
    // Enter in an empty grid arrives here with an invalid index.
    if (!indice.isValid()) return;
    TfrmRotinaAuditoria janela(registro(indice.row()), this);
    m_detalhe = &janela;
    // Emitted before exec(), which doesn't return until the window closes; a listener can reach
    // the open window only from this signal or through detalhe().
    emit detalheAberto(&janela);
    janela.exec();
    // janela is destroyed when this method ends, so the pointer mustn't outlive exec().
    m_detalhe = nullptr;
}

void TfrmAuditoriaAcesso::actFecharExecute() {
    close();
}

TfrmRotinaAuditoria::TfrmRotinaAuditoria(const RegistroAuditoria& registro, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmRotinaAuditoria>()), m_registro(registro) {
    ui->setupUi(this);
    connect(ui->btnFechar, &QPushButton::clicked, this, &QDialog::accept);
}

// Needs the complete Ui class, as the other destructor does.
TfrmRotinaAuditoria::~TfrmRotinaAuditoria() = default;

QString TfrmRotinaAuditoria::texto() const {
    return ui->mmoRotina->toPlainText();
}

void TfrmRotinaAuditoria::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmRotinaAuditoria::FormShow() {
    // FormShow() runs on each show event, so without the clear a window shown again would repeat
    // its lines.
    ui->mmoRotina->clear();
    ui->mmoRotina->appendPlainText(QStringLiteral("Usuario: ") + m_registro.usuario);
    ui->mmoRotina->appendPlainText(QStringLiteral("Local de acesso: ") + m_registro.estacao);
    // Uses the stored date, not the text from the grid: 15/07/2024 there reads '2024-07-15' here,
    // and an invalid date leaves the quotes empty.
    ui->mmoRotina->appendPlainText(QStringLiteral("Data: '") +
                                   m_registro.data.toString(QStringLiteral("yyyy-MM-dd")) +
                                   QLatin1Char('\''));
    ui->mmoRotina->appendPlainText(QStringLiteral("Hora: ") + m_registro.hora);
    ui->mmoRotina->appendPlainText(QStringLiteral("Rotina: ") + m_registro.rotina);
}

} // namespace kpdv::audit
