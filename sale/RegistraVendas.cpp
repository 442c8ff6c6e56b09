#include "sale/RegistraVendas.h"

#include "cash/VerificaCaixa.h"
#include "data/DataMod.h"
#include "fiscal/CRN_SAT.h"
#include "fiscal/EmissorFiscal.h"
#include "fiscal/ParametrosNFCe.h"
#include "foundation/Biblio.h"
#include "sale/Cursor.h"
#include "sale/Dialogos.h"
#include "sale/Venda.h"
#include "sale/Vendas.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"

#include <QAction>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>

namespace kpdv::sale {

namespace {

// The serial number the last status query showed in the menu's "Status S@T" group.
QString serieUltimaConsulta(shell::TfrmMenuPrin& menu) {
    const auto* campo = menu.findChild<QLineEdit*>(QStringLiteral("edtNumSerie"));
    return campo ? campo->text().trimmed() : QString();
}

bool gerente() {
    db::Dataset& u = *data::dmVDA->tblUsuarios;
    return u.isOpen() && !u.isEmpty() && u.asString(QStringLiteral("USUTIP")) == QLatin1String("G");
}

TfrmVendas* telaVendas(shell::TfrmMenuPrin& menu) {
    if (TfrmVendas* tela = frmVendas()) return tela;
    return new TfrmVendas(&menu); // no start-up made one (tests, tools)
}

// 1. The device on the counter must be the one configured. False stops the
// entry (the user was told, or chose to stop).
bool SerieConfere(shell::TfrmMenuPrin& menu, data::TdmVDA& d) {
    bool confere = false;
    try {
        if (!d.adodtsSATParam->isOpen()) d.adodtsSATParam->open();
        const QString serie = d.adodtsSATParam->isEmpty()
                                  ? QString()
                                  : d.adodtsSATParam->asString(QStringLiteral("SAT_NR_SERIE_EQP")).trimmed();
        confere = !serie.isEmpty() && serie == serieUltimaConsulta(menu);
    } catch (const std::exception&) {
        if (!Confirma(
                QStringLiteral("Erro ao verificar Número de Série S@T, não será possível realizar vendas, "
                               "deseja continuar mesmo assim?"),
                QStringLiteral("S")))
            shell::TerminaAplicacao();
        return false;
    }
    if (confere) return true;
    MostraAviso(
        QStringLiteral("Número de Série do S@T não condiz com o parametrizado no PDV. Impossível realizar "
                       "vendas. Realize a correta parametrização e tente novamente."),
        QStringLiteral("I"));
    if (gerente())
        if (QAction* parametros = menu.acao(QStringLiteral("actParametrosSistema")))
            if (shell::Extensoes().janelas.contains(QStringLiteral("UF_frmParametro"))) parametros->trigger();
    return false;
}

void Entrada(shell::TfrmMenuPrin& menu) {
    data::TdmVDA& d = *data::dmVDA;
    if (fiscal::EmiteNFCe(*d.adoconnVendas)) {
        // 1. to 3. on the NFC-e path: no SAT device; the emitter checks its settings and folder.
        fiscal::EmissorFiscal* emissor = fiscal::Emissor();
        if (!emissor) {
            MostraAviso(QStringLiteral("Emissor fiscal não disponível."), QStringLiteral("I"));
            return;
        }
        if (!emissor->VerificaPastas()) return;
    } else {
        if (!SerieConfere(menu, d)) return;

        // 2. and 3. The CF-e folders and the SAT component.
        if (!fiscal::VerificaPastasCFe(*d.adodtsSATParam)) return;
        shell::ServicoSAT* sat = menu.sat();
        if (sat && !sat->Inicializado()) {
            try {
                sat->Inicializa();
            } catch (const std::exception& e) {
                menu.TrataErro(e);
                return;
            }
        }
        if (!sat || !sat->Inicializado()) {
            MostraAviso(QStringLiteral("Execute o processo de Inicialização S@T!"), QStringLiteral("I"));
            return;
        }
    }

    // 4. The cash day.
    if (!cash::VerificaCaixa()) return;

    // 5. The latest product file, with the timer kept off until the screen closes.
    QTimer* timer = menu.tmrVerifica();
    const bool timerAtivo = timer->isActive();
    timer->stop();
    const auto fim = qScopeGuard([&] {
        RestauraCursor();
        if (d.tblMovimento->isOpen()) d.tblMovimento->close();
        if (d.tblVenda->isOpen()) d.tblVenda->close();
        if (timerAtivo && !shell::Terminando()) timer->start();
    });
    if (shell::Extensoes().capturaProdutos) {
        try {
            shell::Extensoes().capturaProdutos(menu);
        } catch (const std::exception& e) {
            menu.TrataErro(e);
        }
    }

    // 6. The latest sale and its items.
    AbreConsulta(*d.tblVenda, QStringLiteral("VENDA"), QStringLiteral("*"),
                 QStringLiteral("ORDER BY VENNUM DESC LIMIT 1"));
    const int ultima = d.tblVenda->isEmpty() ? 0 : d.tblVenda->asInt(QStringLiteral("VENNUM"));
    AbreConsulta(*d.tblMovimento, QStringLiteral("MOVIMENTO"), QStringLiteral("*"),
                 QStringLiteral("WHERE MOVNUM = %1").arg(ultima));

    // 7. The screen, worked from the keyboard.
    TfrmVendas* tela = telaVendas(menu);
    OcultaCursor();
    tela->setWindowState(tela->windowState() | Qt::WindowMaximized);
    menu.AbreJanelaModal(QStringLiteral("Vendas"), tela);
}

} // namespace

void EntradaVendas(shell::TfrmMenuPrin& menu) {
    if (!data::dmVDA) return;
    // Runs from a menu action: nothing may escape to the event loop.
    try {
        Entrada(menu);
    } catch (const std::exception& e) {
        menu.TrataErro(e);
    }
}

void RegistraVendas() {
    RegistraDialogosVenda();
    shell::ExtensoesMenu& ext = shell::Extensoes();
    ext.formulariosIniciais.insert(QStringLiteral("TfrmVendas"), [] { return new TfrmVendas(); });
    ext.janelas.insert(QStringLiteral("Vendas"), [](QWidget* pai) -> QDialog* {
        if (TfrmVendas* tela = frmVendas()) return tela;
        return new TfrmVendas(pai);
    });
    ext.entradaVendas = [](shell::TfrmMenuPrin& menu) { EntradaVendas(menu); };
}

} // namespace kpdv::sale
