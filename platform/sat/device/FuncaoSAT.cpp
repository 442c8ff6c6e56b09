#include "platform/sat/device/FuncaoSAT.h"

#include <array>

namespace kpdv::sat {

namespace {
struct Info {
    FuncaoSAT funcao;
    const char* nome;
    int grupo;
};
constexpr std::array<Info, kQuantidadeFuncoesSAT> kFuncoes{{
    {FuncaoSAT::AtivarSAT, "AtivarSAT", 4},
    {FuncaoSAT::ComunicarCertificadoICPBRASIL, "ComunicarCertificadoICPBRASIL", 5},
    {FuncaoSAT::EnviarDadosVenda, "EnviarDadosVenda", 6},
    {FuncaoSAT::CancelarUltimaVenda, "CancelarUltimaVenda", 7},
    {FuncaoSAT::ConsultarSAT, "ConsultarSAT", 8},
    {FuncaoSAT::TesteFimAFim, "TesteFimAFim", 9},
    {FuncaoSAT::ConsultarStatusOperacional, "ConsultarStatusOperacional", 10},
    {FuncaoSAT::ConsultarNumeroSessao, "ConsultarNumeroSessao", 11},
    {FuncaoSAT::ConfigurarInterfaceDeRede, "ConfigurarInterfaceDeRede", 12},
    {FuncaoSAT::AssociarAssinatura, "AssociarAssinatura", 13},
    {FuncaoSAT::AtualizarSoftwareSAT, "AtualizarSoftwareSAT", 14},
    {FuncaoSAT::ExtrairLogs, "ExtrairLogs", 15},
    {FuncaoSAT::BloquearSAT, "BloquearSAT", 16},
    {FuncaoSAT::DesbloquearSAT, "DesbloquearSAT", 17},
    {FuncaoSAT::TrocarCodigoDeAtivacao, "TrocarCodigoDeAtivacao", 18},
}};

const Info& info(FuncaoSAT f) {
    return kFuncoes[static_cast<std::size_t>(f)];
}
} // namespace

QString nomeFuncao(FuncaoSAT f) {
    return QString::fromLatin1(info(f).nome);
}

std::optional<FuncaoSAT> funcaoPorNome(const QString& nome) {
    for (const Info& i : kFuncoes) {
        if (nome == QLatin1String(i.nome)) return i.funcao;
    }
    return std::nullopt;
}

int grupoCodigos(FuncaoSAT f) {
    return info(f).grupo;
}

int codigoSucesso(FuncaoSAT f) {
    return f == FuncaoSAT::ConsultarNumeroSessao ? 0 : info(f).grupo * 1000;
}

} // namespace kpdv::sat
