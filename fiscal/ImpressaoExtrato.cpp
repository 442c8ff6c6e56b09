#include "fiscal/ImpressaoExtrato.h"

#include "fiscal/ComponenteSAT.h"
#include "fiscal/TEF.h"
#include "foundation/BiblioPDV.h"
#ifdef KPDV_COM_EXTRATO
#include "fiscal/nfce/Danfe.h"
#include "platform/sat/extrato/Extrato.h"
#endif

namespace kpdv::fiscal {

QStringList ComprovantesCartao(db::Connection& c, int vennum) {
    try {
        return tef::ComprovantesDaVenda(c, vennum).vias();
    } catch (const std::exception& e) {
        AdicionaLogGeral(false, QStringLiteral("Comprovante do cartão da venda %1 não lido: %2")
                                    .arg(vennum)
                                    .arg(QString::fromUtf8(e.what())));
        return {};
    }
}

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

// Each slip after the receipt, under a rule, line by line as the card
// manager laid it out (the receipt font has fixed width).
void acrescentaComprovantes(sat::LayoutExtrato& layout, const QStringList& comprovantes) {
    for (const QString& c : comprovantes) {
        if (c.trimmed().isEmpty()) continue;
        sat::LinhaExtrato regua;
        regua.tipo = sat::LinhaExtrato::Tipo::Separador;
        layout.linhas.append(regua);
        QString texto = c;
        if (texto.endsWith(QLatin1Char('\n'))) texto.chop(1);
        for (const QString& t : texto.split(QLatin1Char('\n'))) {
            sat::LinhaExtrato linha;
            linha.texto = t;
            layout.linhas.append(linha);
        }
    }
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

void ImprimeExtratoVenda(const ImpressoraSAT& imp, const sat::CFe& cfe, bool resumido, const QString& destino,
                         const QStringList& comprovantes) {
    sat::LayoutExtrato layout;
    try {
        layout = sat::montaExtrato(cfe, resumido, opcoesDe(imp));
    } catch (const std::exception& e) {
        throw ErroSAT(QStringLiteral("Erro ao imprimir o extrato: ") + QString::fromUtf8(e.what()));
    }
    acrescentaComprovantes(layout, comprovantes);
    imprime(imp, destino, [&](sat::ExtratoSAT& e) { return e.imprimir(layout); });
}

void ImprimeExtratoCancelamento(const ImpressoraSAT& imp, const sat::CFe& cfe, const sat::CFeCanc& canc,
                                const QString& destino) {
    imprime(imp, destino, [&](sat::ExtratoSAT& e) { return e.imprimirExtratoCancelamento(cfe, canc); });
}

void ImprimeDanfeNFCe(const ImpressoraSAT& imp, const QByteArray& procNFe, const QByteArray& procEventoNFe,
                      const QString& mensagemConsumidor, const QString& destino, int vias,
                      const QStringList& comprovantes) {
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
    acrescentaComprovantes(layout, comprovantes);
    imprime(imp, destino, [&](sat::ExtratoSAT& e) { return e.imprimir(layout); });
}

#else

void ImprimeDanfeNFCe(const ImpressoraSAT&, const QByteArray&, const QByteArray&, const QString&,
                      const QString&, int, const QStringList&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

void ImprimeExtratoVenda(const ImpressoraSAT&, const sat::CFe&, bool, const QString&, const QStringList&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

void ImprimeExtratoCancelamento(const ImpressoraSAT&, const sat::CFe&, const sat::CFeCanc&, const QString&) {
    throw ErroSAT(QStringLiteral("Impressão de extrato não disponível nesta versão"));
}

#endif

} // namespace kpdv::fiscal
