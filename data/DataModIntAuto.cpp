#include "data/DataModIntAuto.h"

#include "data/ProcedimentosLocais.h"

#include <QDir>

namespace kpdv::data {

Tdm_IntAuto* dm_IntAuto = nullptr;

Tdm_IntAuto::Tdm_IntAuto(const QString& pastaPrograma) {
    adoconIntAuto =
        std::make_unique<db::Connection>(QDir(pastaPrograma).filePath(QStringLiteral("KestroPdv.udl")));
    adoconIntAuto->setProcedures(ProcedimentosLocais());
    db::Connection& c = *adoconIntAuto;
    adoqryVendas = std::make_unique<db::Query>(c);
    adodtsPedido = std::make_unique<db::Dataset>(
        c, QStringLiteral("SELECT * FROM VENDA VEN INNER JOIN VENDA_CFE CFE ON(VEN.VENNUM = CFE.VENCFE_NUM) "
                          "WHERE VEN.VENNUM = :pVenNum"));
    // Items cancelled before the coupon have no coupon item; they are posted
    // too, as cancelled.
    adodtsPedItem = std::make_unique<db::Dataset>(
        c, QStringLiteral("SELECT * FROM MOVIMENTO MOV LEFT JOIN MOVIMENTO_CFE CFE "
                          "ON(MOV.MOVNUM = CFE.MOVCFE_NUM AND MOV.MOVITE = CFE.MOVCFE_ITE) "
                          "WHERE MOV.MOVNUM = :pMovNum ORDER BY MOV.MOVITE"));
    adoqryAuxiliar = std::make_unique<db::Query>(c);
}

Tdm_IntAuto::~Tdm_IntAuto() = default;

} // namespace kpdv::data
