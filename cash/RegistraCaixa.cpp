#include "cash/RegistraCaixa.h"

#include "cash/AbeCxa.h"
#include "shell/ExtensoesMenu.h"

namespace kpdv::cash {

void RegistraCaixa() {
    shell::Extensoes().janelas.insert(QStringLiteral("AbeCxa"),
                                      [](QWidget* pai) -> QDialog* { return new TfrmAbeCxa(pai); });
}

} // namespace kpdv::cash
