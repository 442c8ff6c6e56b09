#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace kpdv::shell {

class TfrmMenuPrin;

// The SAT component as the main menu drives it at start-up and from the
// "&Status S@T" button.
class ServicoSAT {
public:
    virtual ~ServicoSAT() = default;
    virtual bool Inicializado() const = 0;
    // ConfiguraSAT and initialization ("Inicializar S@T").
    virtual void Inicializa() = 0;
    // The status query: fills the "Status S@T" group and returns the serial
    // number the device reported. Errors are thrown.
    virtual QString ConsultaStatus(TfrmMenuPrin& menu) = 0;
    // False when the checkout issues its documents on another path: the
    // device's serial number then does not stop sales.
    virtual bool EmiteNoSAT() const = 0;
};

// A notice of the main menu; an alert asks for action and shows in red.
struct AvisoMenu {
    QString texto;
    bool alerta = false;
};

// What the subsystems built after the shell plug into it. The menu shows an
// entry only when its window is registered here, and skips a start-up step
// whose service is not; each subsystem registers itself when it lands.
struct ExtensoesMenu {
    // Windows opened from the menu, by the routine name recorded for them
    // ("AbeCxa", "UF_frmParametro", ...). The menu owns the protocol around
    // them (timer, access record, modality).
    QHash<QString, std::function<QDialog*(QWidget* pai)>> janelas;

    // Long-lived windows created at start-up, by class name ("TfrmVendas", ...).
    QHash<QString, std::function<QWidget*()>> formulariosIniciais;

    std::function<std::unique_ptr<ServicoSAT>(TfrmMenuPrin& menu)> criaServicoSAT;
    // The update window shown when the program and database versions differ.
    std::function<QDialog*(QWidget* pai)> janelaAtualizacao;
    // Starts the automatic integration thread (called once per process).
    std::function<void()> iniciaIntegracao;
    // The sale entry of the "&Vendas" entry and button (it needs the SAT, the
    // cash day and the sale screen).
    std::function<void(TfrmMenuPrin& menu)> entradaVendas;
    // The product capture import run on each timer tick.
    std::function<void(TfrmMenuPrin& menu)> capturaProdutos;
    // The notices under the cash date (the NFC-e queue, the certificate's
    // expiry): read after the start-up, every minute and whenever the menu
    // is back in front. Errors are thrown.
    std::function<QList<AvisoMenu>()> avisos;
};

ExtensoesMenu& Extensoes();

} // namespace kpdv::shell
