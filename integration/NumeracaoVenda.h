#pragma once

#include <QString>

namespace kpdv::db {
class Connection;
}
namespace kpdv::data {
class TdmRetaguarda;
}

namespace kpdv::integration {

// A local database made anew for a cashier that already sold: its sales must
// not reuse the control numbers ("sale-cashier") of the orders the back
// office holds. The local numbering continues after the highest of them.
struct NumeracaoVenda {
    int maiorRetaguarda = 0; // highest sale number of the cashier's orders
    int base = 0;            // PARAMETRO.PARVENNUMBASE after the call
    bool elevada = false;    // the base was raised: the next sale number changed
};

// Reads the control numbers of `caixa`'s orders of company `empresa`; when
// the highest sale number among them is above both the local sales and
// PARAMETRO.PARVENNUMBASE, the base is raised to it (never lowered). Errors
// pass to the caller; nothing is changed then.
NumeracaoVenda AcertaNumeracaoVenda(db::Connection& local, data::TdmRetaguarda& bo, int empresa, int caixa);

} // namespace kpdv::integration
