#pragma once

#include "platform/core/Decimal.h"

#include <QString>
#include <optional>

namespace kpdv::sale {

// What a label printed by a scale carries besides the product code.
enum class CampoVariavel { Nenhum, Quantidade, Valor };

struct EtiquetaBalanca {
    QString codigo; // product code, leading zeros dropped
    CampoVariavel campo = CampoVariavel::Nenhum;
    Decimal valor; // kilograms (3 places) or amount (2 places)
};

// A scale label: longer than 6 characters and beginning with "2".
// qtdCaractCod: QTD_CARACT_COD_ETIQUETA (0: 4-digit codes, otherwise 6);
// campoVariavel: CAMPO_VARIAVEL_ETIQUETA (1 quantity, 0 total value).
// Nothing when the text is not a label or its code or variable digits are
// missing or not digits (the caller then searches the whole text).
std::optional<EtiquetaBalanca> LeEtiqueta(const QString& texto, int qtdCaractCod, int campoVariavel);

// The whole text is a number in the station's notation (decimal comma).
bool EhNumero(const QString& texto);

// Lowest price the cashier may type: PROVEN - PROVEN * PRODESC / 100 (exact).
Decimal PrecoMinimo(const Decimal& proven, const Decimal& prodesc);
// True when the typed price is below what the product's discount allows,
// counted in cents as the item records its price.
bool AbaixoDoMinimo(const Decimal& preco, const Decimal& proven, const Decimal& prodesc);

// Only "KG" takes fractional quantities.
bool QuantidadeValidaParaUnidade(const QString& unidade, const Decimal& quantidade);

// The multiples rule (PROOBRFATUNDAUX "S"): the quantity recorded, or nothing
// when it breaks both multiples.
std::optional<Decimal> AplicaMultiplos(const Decimal& quantidade, const Decimal& fator, const Decimal& pe);

// Price after an item discount in percent, in cents as the item records it.
Decimal PrecoComDesconto(const Decimal& proven, const Decimal& percentual);

// The weight in a scale buffer: five digits, two whole and three decimal.
std::optional<Decimal> PesoDoBuffer(const QByteArray& buffer);

// Texts of the journal and the screen.
QString FormataQtde(const Decimal& quantidade); // ",0.###"
QString FormataMoeda(const Decimal& valor);     // "R$ 1.234,50"
QString LinhaItem(int item, const QString& descricao, const Decimal& quantidade, const Decimal& preco);
QString NumeroVendaRotulo(int vennum); // "Efetuando Venda Nº 000012"

inline const QString kSeparadorDiario = QString(36, QLatin1Char('='));
inline const QString kTituloInicializada = QStringLiteral("         VENDA INICIALIZADA         ");
inline const QString kTituloReiniciada = QStringLiteral("   V E N D A  R E I N I C I A D A   ");
inline const QString kTituloCancelada = QStringLiteral("    V E N D A  C A N C E L A D A    ");
inline const QString kLinhaItemCancelado = QStringLiteral(" **=== ITEM CANCELADO ===** ");

} // namespace kpdv::sale
