/*
 * Runs one product import from the command line and turns its outcome into a message and an exit
 * code. Good outcomes go to the normal output and the others to the error stream.
 */
#include "admin/ImportaProdutos.h"

#include "data/ProcedimentosLocais.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "shell/CapturaProdutos.h"

#include <stdexcept>

namespace kpdv::admin {

int ImportaProdutos(const QStringList& resto, QTextStream& saida, QTextStream& err) {
    if (!resto.isEmpty()) throw std::runtime_error(("Argumento inesperado: " + resto.first()).toStdString());
    db::Connection conexao(os::programPath(QStringLiteral("KestroPdv.udl")));
    conexao.open();
    conexao.setProcedures(data::ProcedimentosLocais());

    // The user name handed to the importer is cut to 30 characters, with root used when the
    // environment gives none.
    const QString usuario = qEnvironmentVariable("USER", QStringLiteral("root")).left(30);
    shell::ImportadorProdutos importador(conexao, usuario);
    db::Dataset parametros(conexao);
    const shell::ResultadoCaptura r = importador.Executa(parametros);

    // There is no default case: a failure, or a value with no case here, falls through to the log
    // lines and returns 1.
    switch (r.situacao) {
    case shell::ResultadoCaptura::Situacao::Carregado:
        saida << "Arquivo de produtos carregado: " << r.produtos << " produto(s)";
        if (r.descartados > 0) saida << ", " << r.descartados << " registro(s) descartado(s)";
        saida << '.' << Qt::endl;
        return 0;
    case shell::ResultadoCaptura::Situacao::SemArquivo:
        saida << "Nenhum arquivo de produtos aguardando." << Qt::endl;
        return 0;
    case shell::ResultadoCaptura::Situacao::Aguardando:
        err << "O arquivo de produtos ainda está sendo gravado; tente de novo em instantes." << Qt::endl;
        return 2;
    case shell::ResultadoCaptura::Situacao::EmAndamento:
        err << "Uma captura de produtos já está em andamento." << Qt::endl;
        return 1;
    case shell::ResultadoCaptura::Situacao::Falhou:
        break;
    }
    // The log lines carry the reason for the failure. Those that start with the capture title are
    // left out.
    for (const QString& linha : r.linhasLog)
        if (!linha.startsWith(QLatin1String("Captura de Arquivo de Produtos - "))) err << linha << Qt::endl;
    return 1;
}

} // namespace kpdv::admin
