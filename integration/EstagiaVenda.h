#pragma once

#include "integration/CRN_Retaguarda.h"

#include <QDate>
#include <QString>

namespace kpdv::data {
class Tdm_IntAuto;
class TdmRetaguarda;
} // namespace kpdv::data

namespace kpdv::integration {

struct ResultadoEstagio {
    enum class Situacao { Estagiada, NadaAEstagiar, Falhou };
    Situacao situacao = Situacao::NadaAEstagiar;
    QString mensagem;  // Falhou: the step's message and the server's
    QString venAtuFlg; // the sale's status as staged ("1" or "2")
    QDate data;        // VENDAT
    DadosCFe cfe;
};

// Reads the sale, its items, CF-e values and payments from the local database
// and the customer, products and commission rules from the back office, and
// fills bo.tbPedido, tbPed_item and tbPed_item_imposto with the order.
// tipoMovto: the cashier's movement type (staged, never written).
ResultadoEstagio EstagiaVenda(int venda, data::Tdm_IntAuto& local, data::TdmRetaguarda& bo,
                              const ParametrosIntegracao& p, int tipoMovto);

} // namespace kpdv::integration
