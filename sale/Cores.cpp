#include "sale/Cores.h"

#include "data/DataMod.h"
#include "widgets/controls/CoresVcl.h"
#include "widgets/controls/RotuloAtalho.h"

namespace kpdv::sale {

void ColoreRotulos(QWidget* janela) {
    if (!data::dmVDA) return;
    db::Dataset& par = *data::dmVDA->tblParametro;
    if (!par.isOpen()) par.open();
    const QColor cor = widgets::CorVcl(par.isEmpty() ? QString() : par.asString(QStringLiteral("PARCORLBL")));
    for (auto* rotulo : janela->findChildren<widgets::RotuloAtalho*>()) {
        QPalette p = rotulo->palette();
        p.setColor(QPalette::WindowText, cor);
        rotulo->setPalette(p);
    }
}

} // namespace kpdv::sale
