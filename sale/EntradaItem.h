#pragma once

// Finding the product a cashier typed and checking the item, without
// widgets: the sale screen and tillfront-admin run the same rules.

#include "platform/core/Decimal.h"

#include <QString>
#include <optional>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::sale {

struct ProdutoDigitado {
    bool achado = false;
    bool etiqueta = false;             // a scale label with a variable field: the price is PROVEN
    std::optional<Decimal> quantidade; // what the label's variable field gives (three places)
};

// What leaving the product field does with a text starting with a digit:
// a scale label (QTD_CARACT_COD_ETIQUETA, CAMPO_VARIAVEL_ETIQUETA) is looked
// up by code then internal code, anything else by code or barcode. The
// product found is the current row of `grade`.
ProdutoDigitado LocalizaProduto(db::Dataset& grade, const QString& texto, int qtdCaractCod,
                                int campoVariavel);

inline const QString kItemNaoCadastrado = QStringLiteral("Item não cadastrado");
inline const QString kValorMenorIgualZero = QStringLiteral("O valor do produto menor ou igual a 0,00");

struct ItemConferido {
    QString recusa;     // status text; empty when the item may be added
    Decimal quantidade; // as recorded (multiples applied, three places)
    Decimal total;      // item total, two places
};
// The checks of adding an item for the current row of `produto` (minimum
// price only when `precoDigitado`), then its value (ValorItem).
ItemConferido ConfereItem(const db::Dataset& produto, const Decimal& quantidade, const Decimal& preco,
                          bool precoDigitado);

} // namespace kpdv::sale
