#include "fiscal/ImpressaoExtrato.h"

#include "fiscal/ComponenteSAT.h"
#ifdef KPDV_COM_EXTRATO
#include "fiscal/nfce/Danfe.h"
#include "platform/sat/extrato/Extrato.h"
#endif

namespace kpdv::fiscal {

#ifdef KPDV_COM_EXTRATO
namespace {

sat::ExtratoOpcoes opcoesDe(const ImpressoraSAT& imp) {
    sat::ExtratoOpcoes opcoes;
    opcoes.larguraBobina = imp.larguraBobina;
    opcoes.margemTopo = imp.margemTopo;
    opcoes.margemFundo = imp.margemFundo;
    opcoes.margemEsquerda = imp.margemEsquerda;
    opcoes.margemDireita = imp.margemDireita;
    opcoes.mostraPreview = imp.mostraPreview;
    return opcoes;
}

template <typename Imprime> void imprime(const ImpressoraSAT& imp, const QString& destino, Imprime&& f) {
    const sat::ExtratoOpcoes opcoes = opcoesDe(imp);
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

void ImprimeDanfeNFCe(const ImpressoraSAT& imp, const QByteArray& procNFe, const QByteArray& procEventoNFe,
                      const QString& mensagemConsumidor, const QString& destino, int vias) {
    nfce::OpcoesDanfe opcoes;
    opcoes.extrato = opcoesDe(imp);
    opcoes.extrato.numeroCopias = vias;
    opcoes.mensagemConsumidor = mensagemConsumidor;
    sat::LayoutExtrato layout;
    try {
        layout = procEventoNFe.isEmpty() ? nfce::MontaDanfeNFCe(procNFe, opcoes)
                                         : nfce::MontaDanfeCancelamento(procNFe, procEventoNFe, opcoes);
    } catch (const sat::ExtratoErro& e) {
        throw ErroSAT(QStringLiteral("Erro ao imprimir o DANFE NFC-e: ") + QString::fromUtf8(e.what()));
    }
    imprime(imp, destino, [&](sat::ExtratoSAT& e) { return e.imprimir(layout); });
}

#else

void ImprimeDanfeNFCe(const ImpressoraSAT&, const QByteArray&, const QByteArray&, const QString&,
                      const QString&, int) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

void ImprimeExtratoVenda(const ImpressoraSAT&, const sat::CFe&, bool, const QString&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

void ImprimeExtratoCancelamento(const ImpressoraSAT&, const sat::CFe&, const sat::CFeCanc&, const QString&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

#endif

} // namespace kpdv::fiscal
