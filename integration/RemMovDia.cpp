/*
 * Dialog that exports the movement of a chosen day. Each time it is opened, showEvent reads the
 * destination folder again and resets the date to today; changing the date refreshes the file name
 * on display. The execute button asks for confirmation, runs GeraMovimentoTxt on the same
 * connection and closes the dialog whatever the outcome.
 */
#include "integration/RemMovDia.h"

#include "foundation/Biblio.h"
#include "foundation/Prompt.h"
#include "integration/GerMovTxt.h"

#include <QApplication>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kpdv::integration {

// The connection is kept by reference and must outlive the dialog.
TfrmRemMovDia::TfrmRemMovDia(db::Connection& local, QWidget* pai) : QDialog(pai), m_local(local) {
    setObjectName(QStringLiteral("frmRemMovDia"));
    setWindowTitle(QStringLiteral(":: Remessa Movimento Diário :: "));
    m_data = new QDateEdit(this);
    m_data->setObjectName(QStringLiteral("dtpDatRef"));
    m_data->setCalendarPopup(true);
    m_data->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    m_diretorio = new QLineEdit(this);
    m_diretorio->setObjectName(QStringLiteral("edtDirGer"));
    m_diretorio->setReadOnly(true);
    m_diretorio->setMinimumWidth(360);
    m_executar = new QPushButton(QStringLiteral("&Executar"), this);
    m_executar->setObjectName(QStringLiteral("btnExecutar"));
    m_executar->setDefault(true);
    m_cancelar = new QPushButton(QStringLiteral("&Sair"), this);
    m_cancelar->setObjectName(QStringLiteral("btnCancelar"));
    m_animacao = new QProgressBar(this);
    m_animacao->setObjectName(QStringLiteral("anmExport"));
    m_animacao->setRange(0, 0); // busy indicator
    m_animacao->setTextVisible(false);
    m_animacao->hide();

    auto* campos = new QFormLayout;
    campos->addRow(QStringLiteral("Data de Referência"), m_data);
    campos->addRow(QStringLiteral("Diretório de Geração do Movimento"), m_diretorio);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(m_executar);
    botoes->addWidget(m_cancelar);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(campos);
    layout->addWidget(m_animacao);
    layout->addLayout(botoes);
    // The window always takes the size its layout asks for, so it grows when the progress bar
    // appears and shrinks when it is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_data, &QDateEdit::dateChanged, this, &TfrmRemMovDia::AtualizaDiretorio);
    connect(m_executar, &QPushButton::clicked, this, &TfrmRemMovDia::btnExecutarClick);
    connect(m_cancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmRemMovDia::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Being restored by the window system must not throw away the date the user has chosen.
    if (evento->spontaneous()) return;
    m_animacao->hide();
    try {
        m_pasta = LeDestino(m_local).pasta;
    } catch (const std::exception& e) {
        // The dialog still opens after a failed read; clearing avoids showing a folder left from
        // an earlier opening.
        m_pasta.clear();
        MostraAviso(MotivoDoErro(e), QStringLiteral("E"));
    }
    m_data->setDate(QDate::currentDate());
    // Needed although dateChanged is connected: setDate emits nothing when the date is already
    // today, while the folder may have changed.
    AtualizaDiretorio();
    m_data->setFocus();
}

void TfrmRemMovDia::AtualizaDiretorio() {
    m_diretorio->setText(DiretorioGeracaoMovimento(m_pasta, m_data->date()));
}

void TfrmRemMovDia::btnExecutarClick() {
    // Declared first, so it runs last: the dialog closes on every way out, a refused confirmation
    // included, and only after the cursor and the bar are restored.
    const auto fecha = qScopeGuard([this] { accept(); });
    if (!prompt().confirm(QStringLiteral("Informativo !"),
                          QStringLiteral("Confirma a Remessa do Movimento Diário selecionado acima ?"), true))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_animacao->show();
    // Undoes the wait cursor and the bar on any exit from here on; each setOverrideCursor needs
    // its matching restore, as Qt keeps them on a stack.
    const auto restaura = qScopeGuard([this] {
        m_animacao->hide();
        QApplication::restoreOverrideCursor();
    });
    try {
        // An empty day comes back as a flag, not as an exception, so it gets an information box.
        if (GeraMovimentoTxt(m_local, m_data->date()).semVendas)
            prompt().show(QStringLiteral("Atenção"), QStringLiteral("Não há vendas executadas nesta data"),
                          Prompt::Icon::Information);
    } catch (const std::exception& e) {
        MostraAviso(MotivoDoErro(e), QStringLiteral("E"));
    }
}

} // namespace kpdv::integration
