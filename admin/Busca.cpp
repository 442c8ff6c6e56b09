#include "admin/Busca.h"

#include "data/DataMod.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "sale/PesquisaProdutos.h"

#include <stdexcept>

namespace kpdv::admin {

int ComandoBusca(const QStringList& resto, QTextStream& saida, QTextStream& err) {
    if (resto.isEmpty()) throw std::runtime_error("Uso: search TEXTO");
    // The product field takes upper case only.
    const QString texto = resto.join(QLatin1Char(' ')).toUpper();
    data::TdmVDA dm(os::programFolder());
    db::Dataset& lista = *dm.qryProdutosGrid;
    const bool mais = sale::PesquisaDigitada(lista, texto);
    for (lista.first(); !lista.eof(); lista.next())
        saida << lista.asString(QStringLiteral("PROCOD")).trimmed() << '\t'
              << lista.asString(QStringLiteral("PRODES")) << Qt::endl;
    if (mais)
        err << "Mais produtos encontrados do que a lista mostra (" << sale::kLinhasLista << ")." << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
