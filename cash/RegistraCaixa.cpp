#include "cash/RegistraCaixa.h"

#include "cash/AbeCxa.h"
#include "cash/EmiMovTot.h"
#include "cash/FchCxa.h"
#include "cash/LanMovimento.h"
#include "shell/ExtensoesMenu.h"

namespace kpdv::cash {

void RegistraCaixa() {
    shell::Extensoes().janelas.insert(QStringLiteral("AbeCxa"),
                                      [](QWidget* pai) -> QDialog* { return new TfrmAbeCxa(pai); });
    auto& janelas = shell::Extensoes().janelas;
    janelas.insert(QStringLiteral("FchCxa"), [](QWidget* pai) -> QDialog* { return new TfrmFchCxa(pai); });
    janelas.insert(QStringLiteral("LanSan"), [](QWidget* pai) -> QDialog* { return new TfrmLanSan(pai); });
    janelas.insert(QStringLiteral("LanRetCxa"),
                   [](QWidget* pai) -> QDialog* { return new TfrmLanRetCxa(pai); });
    janelas.insert(QStringLiteral("LanAba"), [](QWidget* pai) -> QDialog* { return new TfrmLanAba(pai); });
    janelas.insert(QStringLiteral("EmiMovTot"),
                   [](QWidget* pai) -> QDialog* { return new TfrmEmiMovTot(pai); });
}

} // namespace kpdv::cash
