#include "admin/Sat.h"

#include "data/ProcedimentosLocais.h"
#include "fiscal/ComponenteSAT.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <stdexcept>

namespace kpdv::admin {

namespace {

struct Sessao {
    db::Connection conn{os::programPath(QStringLiteral("KestroPdv.udl"))};
    std::unique_ptr<db::Dataset> parametros;
    std::unique_ptr<fiscal::ComponenteSAT> sat;

    Sessao() {
        conn.open();
        parametros = std::make_unique<db::Dataset>(conn, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        parametros->open();
        if (parametros->isEmpty()) throw std::runtime_error("A tabela PARAMETROS_SAT não tem registro.");
        sat =
            std::make_unique<fiscal::ComponenteSAT>([this] { return parametros.get(); }, os::programFolder());
        // The command line has no panel: SAT_ARQ_LOG only.
        sat->setSaidaLog(nullptr, true);
        sat->ConfiguraSAT();
        sat->Inicializar();
    }
};

QString descreve(const sat::RespostaSAT& r) {
    if (!r.ok()) return r.erro();
    return QStringLiteral("%1 - %2").arg(r.codigoRetorno(), 5, 10, QLatin1Char('0')).arg(r.mensagem());
}

} // namespace

int ComandoSat(QStringList resto, QTextStream& saida) {
    if (resto.size() != 1 ||
        (resto.first() != QLatin1String("status") && resto.first() != QLatin1String("activate")))
        throw std::runtime_error("Uso: sat status | sat activate");
    Sessao s;
    sat::SatDevice& d = s.sat->dispositivo();
    if (resto.first() == QLatin1String("status")) {
        const sat::StatusOperacional status = s.sat->ConsultarStatusOperacional();
        for (const QString& linha : fiscal::LinhasStatus(status))
            saida << linha << Qt::endl;
        return 0;
    }

    const fiscal::ParametrosSAT& p = s.sat->parametros();
    const sat::RespostaSAT ativacao = d.AtivarSAT(1, p.emitCNPJ, p.codigoUF);
    if (ativacao.ok() && ativacao.codigoRetorno() == 4000) {
        saida << "AtivarSAT: " << descreve(ativacao) << Qt::endl;
    } else if (ativacao.ok() && ativacao.codigoRetorno() == 4003 && d.ConsultarSAT().sucesso()) {
        saida << "AtivarSAT: " << descreve(ativacao) << Qt::endl;
    } else {
        throw std::runtime_error(("AtivarSAT: " + descreve(ativacao)).toStdString());
    }
    const sat::RespostaSAT associacao = d.AssociarAssinatura(p.ideCNPJ + p.emitCNPJ, d.assinaturaAC());
    if (!associacao.sucesso())
        throw std::runtime_error(("AssociarAssinatura: " + descreve(associacao)).toStdString());
    saida << "AssociarAssinatura: " << descreve(associacao) << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
