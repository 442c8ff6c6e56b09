#pragma once

#include <QString>

#include <optional>

namespace kpdv::sat {

// The fifteen commands of a SAT device, in the order of the standard.
enum class FuncaoSAT {
    AtivarSAT,
    ComunicarCertificadoICPBRASIL,
    EnviarDadosVenda,
    CancelarUltimaVenda,
    ConsultarSAT,
    TesteFimAFim,
    ConsultarStatusOperacional,
    ConsultarNumeroSessao,
    ConfigurarInterfaceDeRede,
    AssociarAssinatura,
    AtualizarSoftwareSAT,
    ExtrairLogs,
    BloquearSAT,
    DesbloquearSAT,
    TrocarCodigoDeAtivacao,
};

inline constexpr int kQuantidadeFuncoesSAT = 15;

// The exported symbol name, e.g. "EnviarDadosVenda".
QString nomeFuncao(FuncaoSAT f);
std::optional<FuncaoSAT> funcaoPorNome(const QString& nome);

// The return code (EEEEE) that means success, e.g. 6000 for EnviarDadosVenda.
// ConsultarNumeroSessao has none of its own: it answers with the queried
// command's answer.
int codigoSucesso(FuncaoSAT f);

// The thousands prefix of the function's return codes (6 for 06xxx).
int grupoCodigos(FuncaoSAT f);

} // namespace kpdv::sat
