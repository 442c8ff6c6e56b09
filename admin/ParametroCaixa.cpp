#include "admin/ParametroCaixa.h"

#include "data/ProcedimentosLocais.h"
#include "foundation/Biblio.h"
#include "foundation/ChaveCripto.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "shell/RegraParametro.h"

#include <stdexcept>

namespace kpdv::admin {

int CopiaConfigCaixa(const QStringList& resto, QTextStream& saida) {
    if (!resto.isEmpty()) throw std::runtime_error(("Argumento inesperado: " + resto.first()).toStdString());
    db::Connection local(os::programPath(QStringLiteral("KestroPdv.udl")));
    local.open();
    local.setProcedures(data::ProcedimentosLocais());
    db::Connection retaguarda(os::programPath(QStringLiteral("KestroRetaguarda.udl")));
    CarregaChaveCriptografia(os::programPath(QStringLiteral("KestroPdv.ini")));

    shell::EdicaoParametros edicao(local);
    edicao.Abre();
    const QString serie = edicao.Sat().isEmpty()
                              ? QString()
                              : edicao.Sat().asString(QStringLiteral("SAT_NR_SERIE_EQP")).trimmed();
    if (serie.isEmpty()) throw std::runtime_error("Informe o Número de Série do SAT (SAT_NR_SERIE_EQP).");
    std::optional<shell::ConfigCaixaERP> config;
    try {
        config = shell::LeConfigCaixaERP(retaguarda, serie, VersaoPrograma());
    } catch (const shell::ErroRetaguarda& e) {
        throw std::runtime_error(e.mensagem().toStdString());
    }
    if (!config)
        throw std::runtime_error(
            "Número de Série do Equipamento informado não condiz com nenhum Caixa cadastrado no ERP.");

    shell::AlteracoesParametros a = edicao.Atuais();
    for (auto it = config->sat.begin(); it != config->sat.end(); ++it)
        a.sat.insert(it.key(), it.value());
    for (auto it = config->parametro.begin(); it != config->parametro.end(); ++it)
        a.parametro.insert(it.key(), it.value());
    QStringList avisos;
    const QString usuario = qEnvironmentVariable("USER", QStringLiteral("root")).left(30);
    try {
        if (edicao.Salva(a, usuario, &avisos) == shell::EdicaoParametros::Resultado::SemAlteracao) {
            saida << "Os parâmetros já estão iguais ao cadastro do caixa na retaguarda." << Qt::endl;
            return 0;
        }
    } catch (const shell::ErroCampo& e) {
        throw std::runtime_error(e.mensagem().toStdString());
    }
    for (const QString& aviso : avisos)
        saida << aviso << Qt::endl;
    saida << "Dados do Caixa copiados da Retaguarda com sucesso." << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
