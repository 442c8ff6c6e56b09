#include "fiscal/ImpressaoExtrato.h"

#include "fiscal/ComponenteSAT.h"
#ifdef KPDV_COM_EXTRATO
#include "platform/sat/extrato/Extrato.h"
#endif

namespace kpdv::fiscal {

#ifdef KPDV_COM_EXTRATO
namespace {

template <typename Imprime> void imprime(const ImpressoraSAT& imp, const QString& destino, Imprime&& f) {
    sat::ExtratoOpcoes opcoes;
    opcoes.larguraBobina = imp.larguraBobina;
    opcoes.margemTopo = imp.margemTopo;
    opcoes.margemFundo = imp.margemFundo;
    opcoes.margemEsquerda = imp.margemEsquerda;
    opcoes.margemDireita = imp.margemDireita;
    opcoes.mostraPreview = imp.mostraPreview;
    QString erro;
    std::unique_ptr<sat::ExtratoSAT> extrato =
        sat::criaExtrato(destino.isEmpty() ? imp.impressora : destino, opcoes, &erro);
    if (!extrato) throw ErroSAT(QStringLiteral("Erro ao imprimir o extrato: ") + erro);
    if (!f(*extrato)) throw ErroSAT(QStringLiteral("Erro ao imprimir o extrato: ") + extrato->errorString());
}

} // namespace

void ImprimeExtratoVenda(const ImpressoraSAT& imp, const sat::CFe& cfe, bool resumido,
                         const QString& destino) {
    imprime(imp, destino, [&](sat::ExtratoSAT& e) {
        return resumido ? e.imprimirExtratoResumido(cfe) : e.imprimirExtrato(cfe);
    });
}

void ImprimeExtratoCancelamento(const ImpressoraSAT& imp, const sat::CFe& cfe, const sat::CFeCanc& canc,
                                const QString& destino) {
    imprime(imp, destino, [&](sat::ExtratoSAT& e) { return e.imprimirExtratoCancelamento(cfe, canc); });
}

#else

void ImprimeExtratoVenda(const ImpressoraSAT&, const sat::CFe&, bool, const QString&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

void ImprimeExtratoCancelamento(const ImpressoraSAT&, const sat::CFe&, const sat::CFeCanc&, const QString&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

#endif

} // namespace kpdv::fiscal
