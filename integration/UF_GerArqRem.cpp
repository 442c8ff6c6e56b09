/*
 * Builds a small window with two date fields and runs the remittance generation for the period
 * typed in them. The generate action has the texts checked by ValidaPeriodo, passes the resulting
 * dates to GeraArquivoRemessa and reports the outcome in notices. A refused period or a failed
 * generation leaves the window open for another try, while a finished one closes it.
 */
#include "integration/UF_GerArqRem.h"

#include "foundation/Biblio.h"
#include "foundation/Prompt.h"
#include "integration/GerArqRem.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace kpdv::integration {

namespace {

// The mask takes two digits for each part, and a field left blank still reads as its two slashes.
// It does not check that the digits form a date; that is left to ValidaPeriodo.
QLineEdit* campoData(const QString& nome, QWidget* pai) {
    auto* campo = new QLineEdit(pai);
    campo->setObjectName(nome);
    campo->setInputMask(QStringLiteral("99/99/99;_"));
    return campo;
}

} // namespace

TfrmGerArqRem::TfrmGerArqRem(db::Connection& local, QWidget* pai) : QDialog(pai), m_local(local) {
    setObjectName(QStringLiteral("frmGerArqRem"));
    // Closing deletes the object, so it has to be created with new and not touched after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral(":: Período Geração Arq.Remessa ::"));
    m_inicio = campoData(QStringLiteral("mskDtIni"), this);
    m_fim = campoData(QStringLiteral("mskDtFim"), this);

    auto* barra = new QToolBar(this);
    barra->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_gerar = barra->addAction(QStringLiteral("Gerar Arquivo de Remessa"));
    m_gerar->setObjectName(QStringLiteral("actGerar"));
    m_gerar->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    m_fechar = barra->addAction(QStringLiteral("Fechar"));
    m_fechar->setObjectName(QStringLiteral("actFechar"));
    m_fechar->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_status = new QStatusBar(this);
    m_status->setSizeGripEnabled(false);
    // The empty label takes all the stretch and pushes the form name to the right edge.
    m_status->addWidget(new QLabel(this), 1);
    m_status->addWidget(new QLabel(QStringLiteral("UF_GerArqRem"), this));

    auto* campos = new QFormLayout;
    campos->addRow(QStringLiteral("Data Inicial"), m_inicio);
    campos->addRow(QStringLiteral("Data Final"), m_fim);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(barra);
    auto* miolo = new QVBoxLayout;
    miolo->setContentsMargins(12, 12, 12, 12);
    miolo->addLayout(campos);
    layout->addLayout(miolo);
    layout->addWidget(m_status);

    connect(m_gerar, &QAction::triggered, this, &TfrmGerArqRem::GerarArquivoRemessa);
    connect(m_fechar, &QAction::triggered, this, &QDialog::close);
}

void TfrmGerArqRem::GerarArquivoRemessa() {
    const ValidacaoPeriodo v = ValidaPeriodo(m_inicio->text(), m_fim->text());
    if (!v.ok) {
        if (v.aviso)
            MostraAviso(v.mensagem, QStringLiteral("I"));
        else
            prompt().show(windowTitle(), v.mensagem, Prompt::Icon::Information);
        (v.foco == ValidacaoPeriodo::Campo::Final ? m_fim : m_inicio)->setFocus();
        return;
    }
    ResultadoExportacao r;
    {
        // The guard puts the cursor back however the block ends, and on success before the closing
        // notices below.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restaura = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        try {
            r = GeraArquivoRemessa(m_local, v.inicio, v.fim);
        } catch (const std::exception& e) {
            // Logged by the generation; the window stays open to try again.
            MostraAviso(MotivoDoErro(e), QStringLiteral("E"));
            return;
        }
    }
    // A period without sales is no failure: this notice comes first, then the success one, and the
    // window closes as well.
    if (r.semVendas) MostraAviso(QStringLiteral("Não há vendas executadas nesta data"), QStringLiteral("I"));
    MostraAviso(QStringLiteral("Geração concluída com sucesso."), QStringLiteral("I"));
    close();
}

} // namespace kpdv::integration
