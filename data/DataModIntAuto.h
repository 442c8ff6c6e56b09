#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QString>
#include <memory>

namespace kpdv::data {

// The integration thread's own connection to the local database. Created at
// start-up but not connected there: the first use, on the integration thread,
// connects (Qt Sql connections belong to the thread that opens them).
class Tdm_IntAuto {
public:
    explicit Tdm_IntAuto(const QString& pastaPrograma); // "<pasta>/KestroPdv.udl"
    ~Tdm_IntAuto();
    Tdm_IntAuto(const Tdm_IntAuto&) = delete;
    Tdm_IntAuto& operator=(const Tdm_IntAuto&) = delete;

    std::unique_ptr<db::Connection> adoconIntAuto;
    std::unique_ptr<db::Query> adoqryVendas;    // set at run time
    std::unique_ptr<db::Dataset> adodtsPedido;  // VENDA joined with VENDA_CFE, :pVenNum
    std::unique_ptr<db::Dataset> adodtsPedItem; // MOVIMENTO joined with MOVIMENTO_CFE, :pMovNum
    std::unique_ptr<db::Query> adoqryAuxiliar;  // set at run time
};

extern Tdm_IntAuto* dm_IntAuto;

} // namespace kpdv::data
