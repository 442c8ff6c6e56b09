#include "admin/Atualizacao.h"

#include "data/DataMod.h"
#include "foundation/Biblio.h"
#include "installer/Atualizador.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"
#include "update/Atualizacao.h"

#include <stdexcept>

namespace kpdv::admin {

int VerificaAtualizacao(const QStringList& resto, QTextStream& saida) {
    if (!resto.isEmpty()) throw std::runtime_error(("Argumento inesperado: " + resto.first()).toStdString());
    db::Connection retaguarda(os::programPath(QStringLiteral("KestroRetaguarda.udl")));
    const update::ServidorFtp servidor = update::LeServidor(retaguarda);
    const update::Loja loja = update::LeLoja(retaguarda);
    const auto cfg = installer::LeConfiguracao(os::programPath(QStringLiteral("KestroPdv.ini")));
    update::Etapas etapas;
    etapas.status = [&saida](const QString& s) {
        saida << QString(s).replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
    };
    const update::Verificacao v = update::VerificaEBaixa(servidor, loja.fantasia, VersaoPrograma(),
                                                         os::programFolder(), cfg.chavePublica, etapas);
    using R = update::Verificacao::Resultado;
    if (v.resultado == R::Baixado) {
        saida << v.pacote << Qt::endl;
        return 0;
    }
    saida << QString(update::MensagemVerificacao(v.resultado)).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (!v.erro.isEmpty()) saida << " (" << v.erro << ')';
    saida << Qt::endl;
    return v.resultado == R::JaAtualizado || v.resultado == R::NaoListada ? 0 : 1;
}

} // namespace kpdv::admin
