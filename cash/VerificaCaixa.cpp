#include "cash/VerificaCaixa.h"

#include "cash/RegraCaixa.h"
#include "data/DataMod.h"
#include "foundation/Biblio.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"

#include <QLabel>

namespace kpdv::cash {

namespace {

void MostraDataOperacao() {
    shell::TfrmMenuPrin* menu = shell::frmMenuPrin();
    if (!menu || !menu->lblParDatCxa()) return;
    db::Dataset& par = *data::dmVDA->tblParametro;
    if (!par.isOpen() || par.isEmpty()) return;
    const QDate dia = DiaDe(par, QStringLiteral("PARDATCXA"));
    menu->lblParDatCxa()->setText(dia.isValid() ? dia.toString(QStringLiteral("dd/MM/yyyy")) : QString());
}

} // namespace

bool VerificaCaixa() {
    data::TdmVDA& dm = *data::dmVDA;
    const DiaCaixa ultimo = LeUltimoDia(*dm.qryAuxiliar);
    const QDateTime agora = DataHoraServidor(*dm.adoqrySelect);
    const ResultadoCaixa r = AvaliaCaixa(ultimo, agora);
    if (!r.liberado) {
        MostraAviso(r.mensagem, QStringLiteral("I"));
        return false;
    }
    MostraDataOperacao();
    return true;
}

} // namespace kpdv::cash
