/*
 * Puts four window factories into the shell's table, keyed by window name, so the shell can open
 * these dialogs without knowing their classes.
 */
#include "integration/RegistraExportacao.h"

#include "data/DataMod.h"
#include "integration/LayMov.h"
#include "integration/LayProd.h"
#include "integration/RemMovDia.h"
#include "integration/UF_GerArqRem.h"
#include "shell/ExtensoesMenu.h"

namespace kpdv::integration {

void RegistraExportacao() {
    auto& janelas = shell::Extensoes().janelas;
    // The connection is looked up when the window is opened, not at registration, so dmVDA has to
    // exist only by then.
    janelas.insert(QStringLiteral("RemMovDia"), [](QWidget* pai) -> QDialog* {
        return new TfrmRemMovDia(*data::dmVDA->adoconnVendas, pai);
    });
    janelas.insert(QStringLiteral("UF_GerArqRem"), [](QWidget* pai) -> QDialog* {
        return new TfrmGerArqRem(*data::dmVDA->adoconnVendas, pai);
    });
    janelas.insert(QStringLiteral("LayMov"), [](QWidget* pai) -> QDialog* { return new TfrmLayMov(pai); });
    janelas.insert(QStringLiteral("LayProd"), [](QWidget* pai) -> QDialog* { return new TfrmLayPro(pai); });
}

} // namespace kpdv::integration
