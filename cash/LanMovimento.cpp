/*
 * Lets the user browse, add, change, delete and print cash movements of one kind, with table,
 * texts and small differences in behaviour taken from m_def. Carrega keeps a list of row IDs and
 * m_atual points into it; Mostra reads the current row afresh and fills the fields. Novo and
 * Alterar put a working copy in m_edicao and enter editing, and Salvar or Cancelar ends it. Since
 * Mostra picks its source by m_editando, the state has to be switched before Mostra or Carrega is
 * called. Closing is refused while editing.
 */
#include "cash/LanMovimento.h"

#include "cash/JanelaCaixa.h"
#include "foundation/Biblio.h"
#include "foundation/Prompt.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "shell/Aplicacao.h"
#include "widgets/Biblio.h"
#include "widgets/controls/EditNumerico.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kpdv::cash {

namespace {

QToolButton* navegador(QWidget* pai, Qt::ArrowType seta, const QString& dica, const char* nome) {
    auto* b = new QToolButton(pai);
    b->setObjectName(QLatin1String(nome));
    b->setArrowType(seta);
    b->setToolTip(dica);
    return b;
}

} // namespace

TfrmLanMovimento::TfrmLanMovimento(TipoMovimento tipo, QWidget* parent)
    : QDialog(parent), m_tipo(tipo), m_def(Definicao(tipo)) {
    setWindowTitle(m_def.tituloJanela);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    btnPrimeiro = navegador(this, Qt::UpArrow, QStringLiteral("Primeiro"), "btnPrimeiro");
    btnAnterior = navegador(this, Qt::LeftArrow, QStringLiteral("Anterior"), "btnAnterior");
    btnProximo = navegador(this, Qt::RightArrow, QStringLiteral("Próximo"), "btnProximo");
    btnUltimo = navegador(this, Qt::DownArrow, QStringLiteral("Último"), "btnUltimo");
    btnNovo = Botao(this, QStringLiteral("&Novo"), "btnNovo");
    btnAlterar = Botao(this, QStringLiteral("&Alterar"), "btnAlterar");
    btnExcluir = Botao(this, QStringLiteral("&Excluir"), "btnExcluir");
    auto* topo = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{btnPrimeiro, btnAnterior, btnProximo, btnUltimo})
        topo->addWidget(w);
    topo->addStretch();
    topo->addWidget(btnNovo);
    topo->addWidget(btnAlterar);
    topo->addWidget(btnExcluir);

    edtData = new QDateTimeEdit(this);
    edtData->setObjectName(QStringLiteral("edtData"));
    edtData->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    edtValor = CampoMoeda(this, "edtValor", true);
    // Bounds typing between zero and the largest movement; ValidaMovimento still judges the whole
    // record on saving.
    edtValor->setFaixa(Decimal(), kValorMaximoMovimento);
    edtObs = new QLineEdit(this);
    edtObs->setObjectName(QStringLiteral("edtObs"));
    edtObs->setMaxLength(kTamanhoObs);
    // Typed in upper case, as it is stored.
    connect(edtObs, &QLineEdit::textEdited, this, [this](const QString& t) {
        // setText moves the cursor to the end, so without restoring it a letter typed mid-text
        // would throw the user out of place. There is no recursion, as textEdited is not emitted
        // for setText.
        const int pos = edtObs->cursorPosition();
        edtObs->setText(t.toUpper());
        edtObs->setCursorPosition(pos);
    });
    edtUsuario = new QLineEdit(this);
    edtUsuario->setObjectName(QStringLiteral("edtUsuario"));
    edtUsuario->setReadOnly(true);
    edtUsuario->setEnabled(false);
    auto* campos = new QFormLayout;
    campos->addRow(QStringLiteral("&Data"), edtData);
    campos->addRow(QStringLiteral("&Valor"), edtValor);
    // The ampersand makes the first letter of the label its shortcut, whichever label the
    // definition supplies.
    campos->addRow(QStringLiteral("&") + m_def.rotuloObs, edtObs);
    campos->addRow(QStringLiteral("Usuário"), edtUsuario);

    btnSalvar = Botao(this, QStringLiteral("&Salvar"), "btnSalvar");
    btnCancelar = Botao(this, QStringLiteral("&Cancelar"), "btnCancelar");
    btnImprimir = Botao(this, QStringLiteral("&Imprimir"), "btnImprimir");
    btnSair = Botao(this, QStringLiteral("Sai&r"), "btnSair");
    auto* base = new QHBoxLayout;
    base->addStretch();
    for (QWidget* w : std::initializer_list<QWidget*>{btnSalvar, btnCancelar, btnImprimir, btnSair})
        base->addWidget(w);
    stbLan = new QStatusBar(this);
    stbLan->setSizeGripEnabled(false);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(topo);
    tudo->addLayout(campos);
    tudo->addStretch();
    tudo->addLayout(base);
    tudo->addWidget(stbLan);
    setMinimumWidth(520);

    // These three fields send their events through eventFilter, which handles Enter and the check
    // on leaving the date.
    edtData->installEventFilter(this);
    edtValor->installEventFilter(this);
    edtObs->installEventFilter(this);
    connect(btnPrimeiro, &QToolButton::clicked, this, [this] {
        m_atual = m_linhas.isEmpty() ? -1 : 0;
        Mostra();
    });
    connect(btnAnterior, &QToolButton::clicked, this, [this] {
        if (m_atual > 0) --m_atual;
        Mostra();
    });
    connect(btnProximo, &QToolButton::clicked, this, [this] {
        // Stops at the last row: with 3 rows and m_atual at 2, the test 3 < 3 fails and the same
        // row is shown again.
        if (m_atual + 1 < m_linhas.size()) ++m_atual;
        Mostra();
    });
    connect(btnUltimo, &QToolButton::clicked, this, [this] {
        // An empty list gives -1, the same "no current row" value the other methods test for.
        m_atual = static_cast<int>(m_linhas.size()) - 1;
        Mostra();
    });
    connect(btnNovo, &QPushButton::clicked, this, &TfrmLanMovimento::Novo);
    connect(btnAlterar, &QPushButton::clicked, this, &TfrmLanMovimento::Alterar);
    connect(btnExcluir, &QPushButton::clicked, this, &TfrmLanMovimento::Excluir);
    connect(btnSalvar, &QPushButton::clicked, this, &TfrmLanMovimento::Salvar);
    connect(btnCancelar, &QPushButton::clicked, this, &TfrmLanMovimento::Cancelar);
    connect(btnImprimir, &QPushButton::clicked, this, &TfrmLanMovimento::Imprimir);
    connect(btnSair, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmLanMovimento::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored by the system must not reload, as that would end an edit in progress.
    if (event->spontaneous()) return;
    try {
        Carrega(0);
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    EstadoNavegacao();
    btnNovo->setFocus();
}

// Rebuilds the ID list and picks the current row: the one asked for if it exists, otherwise the
// last. With IDs 4, 7 and 9, Carrega(7) selects index 1, while Carrega(0) or Carrega(5) selects
// index 2.
void TfrmLanMovimento::Carrega(qint64 posicionaEm) {
    // The table name goes in as text because SQL can't bind an identifier; it comes from the
    // definition and not from user input.
    db::Dataset q(ConexaoLocal(), QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(m_def.tabela));
    q.open();
    m_linhas.clear();
    for (q.first(); !q.eof(); q.next())
        m_linhas << q.value(QStringLiteral("ID")).toLongLong();
    m_atual = static_cast<int>(m_linhas.size()) - 1;
    if (posicionaEm > 0 && m_linhas.contains(posicionaEm))
        m_atual = static_cast<int>(m_linhas.indexOf(posicionaEm));
    Mostra();
}

// Shows the working copy while editing, the stored row while navigating, or a blank movement when
// there is no current row or it can't be read.
void TfrmLanMovimento::Mostra() {
    Movimento m;
    if (m_editando) {
        m = m_edicao;
    } else if (m_atual >= 0) {
        try {
            m = LeMovimento(ConexaoLocal(), m_tipo, m_linhas[m_atual]);
        } catch (const std::exception& e) {
            shell::TrataErroGlobal(e);
        }
    }
    // QDateTimeEdit ignores an invalid value and would keep the previous row's date, so a movement
    // without a date shows a fixed one.
    edtData->setDateTime(m.data.isValid() ? m.data : QDateTime(QDate(2000, 1, 1), QTime()));
    if (m_editando && m.id == 0)
        edtValor->limpa(); // a new row starts empty, ready to be typed
    else
        edtValor->setValor(m.valor);
    edtObs->setText(m.obs);
    edtUsuario->setText(m.usuario);
    // The index counts from zero and the text from one: m_atual 0 in a list of 3 reads "Registro 1
    // de 3".
    stbLan->showMessage(m_linhas.isEmpty()
                            ? QStringLiteral("Nenhum registro")
                            : QStringLiteral("Registro %1 de %2").arg(m_atual + 1).arg(m_linhas.size()));
}

void TfrmLanMovimento::EstadoNavegacao() {
    m_editando = false;
    HabilitaControles({btnNovo, btnAlterar, btnExcluir, btnSair, btnImprimir, btnPrimeiro, btnAnterior,
                       btnProximo, btnUltimo},
                      {btnSalvar, btnCancelar, edtData, edtValor, edtObs});
}

void TfrmLanMovimento::EstadoEdicao() {
    m_editando = true;
    HabilitaControles({btnSalvar, btnCancelar, edtData, edtValor, edtObs},
                      {btnNovo, btnAlterar, btnExcluir, btnSair, btnImprimir, btnPrimeiro, btnAnterior,
                       btnProximo, btnUltimo});
}

// Starts a new row with the date from DataHoraMovimento and the logged-in user. Its id stays 0,
// which Mostra uses to tell it from a change. If the date can't be obtained, the window stays in
// navigation.
void TfrmLanMovimento::Novo() {
    if (m_editando) return;
    Movimento m;
    try {
        DataHoraMovimento(m, ConexaoLocal(), RetaguardaAberta());
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
        return;
    }
    m.usuario = UsuarioLogado();
    m_edicao = m;
    EstadoEdicao();
    Mostra();
    // Has to follow Mostra, which writes the record count to the same status bar.
    if (m.relogioLocal) stbLan->showMessage(kMovimentoRelogioLocal);
    edtData->setFocus();
}

// Edits a fresh read of the row and not what the fields show, so the copy starts from the stored
// values.
void TfrmLanMovimento::Alterar() {
    if (m_editando || m_atual < 0) return;
    try {
        m_edicao = LeMovimento(ConexaoLocal(), m_tipo, m_linhas[m_atual]);
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
        return;
    }
    // Some kinds of movement pass to whoever changes them; the others keep the user already on the
    // row.
    if (m_def.alterarTrocaUsuario) m_edicao.usuario = UsuarioLogado();
    EstadoEdicao();
    Mostra();
    edtValor->setFocus();
    edtValor->selectAll();
}

// After deletion the list is rebuilt and the last row becomes current, so m_atual can't point past
// the shortened list.
void TfrmLanMovimento::Excluir() {
    if (m_editando || m_atual < 0) return;
    if (!prompt().confirm(QStringLiteral("Informativo"), QStringLiteral("Deseja excluir este registro ?"),
                          false))
        return;
    try {
        ExcluiMovimento(ConexaoLocal(), m_tipo, m_linhas[m_atual], UsuarioLogado());
        Carrega(0);
    } catch (const std::exception& e) {
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("E"));
    }
}

void TfrmLanMovimento::Salvar() {
    if (!m_editando) return;
    // Starts from the working copy so that the id and the user, which can't be edited here, are
    // carried along. A refusal or an error leaves m_edicao itself untouched.
    Movimento m = m_edicao;
    m.data = edtData->dateTime();
    m.valor = edtValor->valor();
    // Repeated here because text placed by Mostra doesn't pass through the upper-case handler,
    // which reacts to typing alone.
    m.obs = edtObs->text().toUpper();
    if (const QString r = ValidaMovimento(m); !r.isEmpty()) {
        MostraAviso(r, QStringLiteral("I"));
        edtValor->setFocus();
        return;
    }
    try {
        GravaMovimento(ConexaoLocal(), m_tipo, m, UsuarioLogado());
    } catch (const std::exception& e) {
        // Nothing was stored; the row stays in editing.
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("E"));
        return;
    }
    // Comes before Carrega, whose call to Mostra would otherwise show the working copy again. The
    // reload has its own try: the row is already stored, so a failure there must not bring editing
    // back.
    EstadoNavegacao();
    try {
        Carrega(0); // the last row
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    btnNovo->setFocus();
}

// Leaves m_edicao as it is; once editing is off, Mostra ignores it and reads the current row back
// from the base.
void TfrmLanMovimento::Cancelar() {
    if (!m_editando) return;
    EstadoNavegacao();
    Mostra();
    btnNovo->setFocus();
}

// Prints the stored row, read anew. A false result explains itself through erro, while database
// failures arrive as exceptions.
void TfrmLanMovimento::Imprimir() {
    if (m_editando || m_atual < 0) return;
    try {
        QString erro;
        if (!ImprimeComprovante(ConexaoLocal(), m_tipo,
                                LeMovimento(ConexaoLocal(), m_tipo, m_linhas[m_atual]), {}, &erro))
            MostraAviso(QStringLiteral("Erro ao imprimir o comprovante: ") + erro, QStringLiteral("E"));
    } catch (const std::exception& e) {
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("E"));
    }
}

// Moves the focus on Enter and checks the date when its field loses focus. A handled Enter returns
// true and goes no further; other events continue to the field. Enter in the note leads to Salvar
// for all kinds, while the steps from date to value to note depend on enterAvanca.
bool TfrmLanMovimento::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            if (objeto == edtObs) {
                btnSalvar->setFocus();
                return true;
            }
            if (m_def.enterAvanca && objeto == edtData) {
                edtValor->setFocus();
                return true;
            }
            if (m_def.enterAvanca && objeto == edtValor) {
                edtObs->setFocus();
                return true;
            }
        }
    } else if (evento->type() == QEvent::FocusOut && objeto == edtData && m_editando && !m_conferindoData) {
        // Leaving the date towards anything but Cancelar: it must be the cash operation date.
        QWidget* destino = QApplication::focusWidget();
        if (destino != btnCancelar && isVisible()) {
            // Stays invalid if the operation date can't be read. It then matches no date in the
            // field, so the notice appears and the focus returns there.
            QDate caixa;
            try {
                caixa = DataOperacaoCaixa(ConexaoLocal());
            } catch (const std::exception&) {
            }
            if (edtData->date() != caixa) {
                // The notice and the refocusing can make the date field lose focus again; this
                // flag keeps that from opening a second notice on top of the first.
                m_conferindoData = true;
                MostraAviso(m_def.avisoData, QStringLiteral("I"));
                edtData->setFocus();
                m_conferindoData = false;
            }
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

// Shared by closeEvent and done, so both ways out obey the same rule. True means the user was told
// and the window must stay open.
bool TfrmLanMovimento::RecusaFechar() {
    if (!m_editando) return false;
    prompt().show(QStringLiteral("Atenção"),
                  QStringLiteral("Cancele a edição para poder fechar o formulário."),
                  Prompt::Icon::Information);
    return true;
}

void TfrmLanMovimento::closeEvent(QCloseEvent* event) {
    if (RecusaFechar()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmLanMovimento::done(int resultado) {
    // Esc and the title-bar button alike.
    if (RecusaFechar()) return;
    QDialog::done(resultado);
}

} // namespace kpdv::cash
