#include "sale/EntradaItem.h"

#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "sale/PesquisaProdutos.h"
#include "sale/RegrasItem.h"

namespace kpdv::sale {

ProdutoDigitado LocalizaProduto(db::Dataset& grade, const QString& texto, int qtdCaractCod,
                                int campoVariavel) {
    ProdutoDigitado r;
    const std::optional<EtiquetaBalanca> etiqueta = LeEtiqueta(texto, qtdCaractCod, campoVariavel);
    if (etiqueta) {
        PesquisaCodigo(grade, etiqueta->codigo);
        if (grade.isEmpty()) PesquisaCodigoInt(grade, etiqueta->codigo.toLongLong());
    } else {
        PesquisaCodigo(grade, texto);
    }
    r.achado = !grade.isEmpty();
    if (!r.achado || !etiqueta || etiqueta->campo == CampoVariavel::Nenhum) return r;
    r.etiqueta = true;
    const Decimal proven = grade.asDecimal(QStringLiteral("PROVEN"));
    if (etiqueta->campo == CampoVariavel::Quantidade)
        r.quantidade = etiqueta->valor.rounded(3, Rounding::HalfUp);
    else if (proven > Decimal())
        r.quantidade = etiqueta->valor.divide(proven, 3, Rounding::HalfUp);
    return r;
}

ItemConferido ConfereItem(const db::Dataset& produto, const Decimal& quantidade, const Decimal& preco,
                          bool precoDigitado) {
    ItemConferido r;
    if (precoDigitado && AbaixoDoMinimo(preco, produto.asDecimal(QStringLiteral("PROVEN")),
                                        produto.asDecimal(QStringLiteral("PRODESC")))) {
        r.recusa = QStringLiteral("Valor de Venda abaixo do permitido!");
        return r;
    }
    r.quantidade = quantidade.rounded(3, Rounding::HalfUp);
    if (!QuantidadeValidaParaUnidade(produto.asString(QStringLiteral("PROUND")), r.quantidade)) {
        r.recusa = QStringLiteral("Qtd.Venda Inválida para Unidade");
        return r;
    }
    if (produto.asString(QStringLiteral("PROOBRFATUNDAUX")).trimmed() == QLatin1String("S")) {
        const std::optional<Decimal> q =
            AplicaMultiplos(r.quantidade, produto.asDecimal(QStringLiteral("PROFATOR")),
                            produto.asDecimal(QStringLiteral("PROPE")));
        if (!q) {
            r.recusa = QStringLiteral("Não é permitido o faturamento desta quantidade (MULTIPLOS).");
            return r;
        }
        r.quantidade = *q;
    }
    r.total = ValorItem(r.quantidade, preco);
    return r;
}

} // namespace kpdv::sale
