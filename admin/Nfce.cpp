/*
 * Reports the state of NFC-e emission, sends the offline queue, or hands over to the command that
 * voids numbers. The status report goes from local to remote: settings, next number, pending
 * sales, certificate, and last the state's service. Each line is flushed as it is printed, so what
 * was already found stays visible when a later step fails.
 */
#include "admin/Nfce.h"

#include "admin/NfceInutiliza.h"

#include "data/DataMod.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/FilaNFCe.h"
#include "fiscal/ParametrosNFCe.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ClienteSefaz.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <stdexcept>

namespace kpdv::admin {

namespace {

// The offline queue and the unanswered attempts, one pass; 1 when anything is left.
int ComandoNfceEnviaPendentes(QTextStream& saida) {
    data::TdmVDA dm(os::programFolder());
    fiscal::ResultadoFila r;
    try {
        // An emission error is thrown again as a plain runtime error with its message, and no
        // totals are printed.
        r = fiscal::TransmiteFilaNFCe(*dm.adoconnVendas);
    } catch (const fiscal::ErroEmissao& e) {
        throw std::runtime_error(e.mensagem().toStdString());
    }
    for (const QString& l : std::as_const(r.linhas))
        saida << l << Qt::endl;
    // A pass that was cut short still reports its counts, so the lines below hold for what was
    // done up to then.
    if (!r.interrompida.isEmpty()) saida << "interrompido: " << r.interrompida << Qt::endl;
    saida << "autorizadas: " << r.autorizadas << ", rejeitadas: " << r.rejeitadas
          << ", tentativas resolvidas: " << r.resolvidas << Qt::endl;
    saida << "restam: " << r.depois.pendentes << " em contingencia, " << r.depois.rejeitadas
          << " rejeitadas, " << r.depois.tentativas << " tentativas" << Qt::endl;
    if (r.depois.prazoVencendo())
        saida << "atencao: a mais antiga foi emitida em "
              << r.depois.maisAntiga.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
              << " (prazo de 24 horas)" << Qt::endl;
    // The exit code follows what is left over, not whether this pass authorised anything.
    return r.restaAlgo() ? 1 : 0;
}

} // namespace

int ComandoNfce(QStringList argumentos, QTextStream& saida) {
    // value(0) gives an empty text for an empty list, so a call without arguments reaches the
    // usage message below.
    if (argumentos.value(0) == QLatin1String("inutilizar"))
        return ComandoNfceInutiliza(argumentos.mid(1), saida);
    // The whole list is compared, so an extra word after send-pending or status also ends in the
    // usage message.
    if (argumentos == QStringList{QStringLiteral("send-pending")}) return ComandoNfceEnviaPendentes(saida);
    if (argumentos != QStringList{QStringLiteral("status")})
        throw std::runtime_error(
            "Uso: nfce status | nfce send-pending | nfce inutilizar --from N --to M --reason TEXTO");
    data::TdmVDA dm(os::programFolder());
    // The connection belongs to the data module, which must stay alive for as long as this
    // reference is used.
    db::Connection& c = *dm.adoconnVendas;
    saida << "emissao: " << (fiscal::EmiteNFCe(c) ? "NFCE" : "SAT") << Qt::endl;
    fiscal::ParametrosNFCe p;
    // Everything after this needs the settings, so a failure to read them is printed as the
    // configuration line and ends the report with 1.
    try {
        p = fiscal::LeParametrosNFCe(c);
    } catch (const std::exception& e) {
        saida << "configuracao: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    saida << "configuracao: completa" << Qt::endl;
    saida << "uf: " << p.autorizacao.uf << Qt::endl;
    saida << "ambiente: " << p.autorizacao.tpAmb
          << (p.autorizacao.tpAmb == 1 ? " (produção)" : " (homologação)") << Qt::endl;
    saida << "serie: " << p.dados.serie << Qt::endl;
    saida << "proximo numero: "
          << c.scalar(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
                 .toString()
          << Qt::endl;
    // Shows just one sale, the one with the lowest number, even if several are waiting for an
    // answer.
    db::Dataset pendente(c, QStringLiteral("SELECT VENNUM, CHAVE FROM VENDA_NFCE WHERE SITUACAO = 'ENVIADA' "
                                           "ORDER BY VENNUM LIMIT 1"));
    pendente.open();
    saida << "pendente: "
          << (pendente.isEmpty() ? QStringLiteral("nenhuma")
                                 : QStringLiteral("venda %1, chave %2")
                                       .arg(pendente.asInt(QStringLiteral("VENNUM")))
                                       .arg(pendente.asString(QStringLiteral("CHAVE"))))
          << Qt::endl;
    const fiscal::SituacaoFilaNFCe fila = fiscal::LeSituacaoFilaNFCe(c);
    saida << "contingencia: " << fila.pendentes << " a transmitir, " << fila.rejeitadas << " rejeitadas, "
          << fila.tentativas << " tentativas a resolver" << Qt::endl;
    // The date is printed only when valid; an invalid one means there is no oldest sale to show.
    if (fila.maisAntiga.isValid())
        saida << "contingencia mais antiga: "
              << fila.maisAntiga.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
              << (fila.prazoVencendo() ? " (prazo perto do fim)" : "") << Qt::endl;
    fiscal::CRN_NFCe emissor(c);
    if (const QDateTime ate = emissor.RetidoAte(); ate.isValid())
        saida << "retido ate: " << ate.toString(QStringLiteral("dd/MM/yyyy HH:mm")) << " (656)" << Qt::endl;
    // Not caught here: a certificate that cannot be opened leaves as an exception, after the lines
    // above were printed.
    const nfce::CertificadoA1 certificado = fiscal::AbreCertificadoNFCe(p);
    saida << "certificado: " << certificado.nome() << Qt::endl;
    saida << "certificado cnpj: " << certificado.cnpj() << Qt::endl;
    saida << "certificado validade: "
          << certificado.validoAte().toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")) << Qt::endl;
    // Building the client and asking for the status share one handler, so a failure in either is
    // shown as no answer and gives 1.
    try {
        const nfce::AutorizadorNFCe autorizador(p.autorizacao, certificado);
        const auto [cStat, xMotivo] = autorizador.Status();
        saida << "servico: " << cStat << " - " << xMotivo << Qt::endl;
        // Only status 107 gives 0. Another answer is printed in the same way but gives 1.
        return cStat == 107 ? 0 : 1;
    } catch (const std::exception& e) {
        saida << "servico: sem resposta (" << QString::fromUtf8(e.what()) << ")" << Qt::endl;
        return 1;
    }
}

} // namespace kpdv::admin
