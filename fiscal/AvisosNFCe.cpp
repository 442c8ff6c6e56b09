#include "fiscal/AvisosNFCe.h"

#include "fiscal/CRN_NFCe.h"
#include "fiscal/FilaNFCe.h"
#include "fiscal/ParametrosNFCe.h"
#include "fiscal/nfce/Certificado.h"

#include <exception>

namespace kpdv::fiscal {

namespace {

QString idade(qint64 segundos) {
    const qint64 minutos = std::max<qint64>(0, segundos / 60);
    if (minutos < 60) return QStringLiteral("%1 min").arg(minutos);
    return QStringLiteral("%1h%2").arg(minutos / 60).arg(minutos % 60, 2, 10, QLatin1Char('0'));
}

AvisoNFCe avisoFila(db::Connection& conexao, const QDateTime& agora) {
    try {
        const SituacaoFilaNFCe fila = LeSituacaoFilaNFCe(conexao);
        if (fila.pendentes == 0)
            return {QStringLiteral("Contingência NFC-e: nenhuma nota aguardando transmissão."), false};
        const QString quantas = fila.pendentes == 1
                                    ? QStringLiteral("1 nota aguardando")
                                    : QStringLiteral("%1 notas aguardando").arg(fila.pendentes);
        if (!fila.maisAntiga.isValid())
            return {QStringLiteral("Contingência NFC-e: %1 transmissão.").arg(quantas), false};
        const qint64 segundos = fila.maisAntiga.secsTo(agora);
        const QString texto =
            QStringLiteral("Contingência NFC-e: %1 transmissão, a mais antiga emitida há %2.")
                .arg(quantas, idade(segundos));
        if (segundos < qint64(kHorasAlertaFila) * 3600) return {texto, false};
        return {texto + QStringLiteral(" Transmita já: a SEFAZ só a aceita até 24 horas após a emissão."),
                true};
    } catch (const std::exception& e) {
        return {QStringLiteral("Contingência NFC-e: a fila não pôde ser lida (%1).")
                    .arg(QString::fromUtf8(e.what())),
                true};
    }
}

QList<AvisoNFCe> avisoCertificado(db::Connection& conexao, const QDateTime& agora) {
    QDateTime validade;
    try {
        validade = AbreCertificadoNFCe(LeParametrosNFCe(conexao)).validoAte();
    } catch (const std::exception& e) {
        return {
            {QStringLiteral("Certificado A1 não pôde ser lido: %1").arg(QString::fromUtf8(e.what())), true}};
    }
    const QString data = validade.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    if (validade <= agora)
        return {{QStringLiteral(
                     "Certificado A1 VENCIDO em %1: nenhuma NFC-e pode ser emitida até a sua renovação.")
                     .arg(data),
                 true}};
    // Calendar days, as the person counts them.
    const qint64 dias = agora.toLocalTime().date().daysTo(validade.toLocalTime().date());
    if (dias > kDiasAvisoCertificado) return {};
    const QString prazo = dias == 0   ? QStringLiteral("hoje")
                          : dias == 1 ? QStringLiteral("em 1 dia")
                                      : QStringLiteral("em %1 dias").arg(dias);
    return {
        {QStringLiteral("Certificado A1 vence %1 (%2): providencie a renovação.").arg(prazo, data), true}};
}

} // namespace

QList<AvisoNFCe> LeAvisosNFCe(db::Connection& conexao, const QDateTime& agora) {
    try {
        if (!EmiteNFCe(conexao)) return {};
    } catch (const std::exception& e) {
        return {
            {QStringLiteral("Parâmetros da NFC-e não puderam ser lidos: %1").arg(QString::fromUtf8(e.what())),
             true}};
    }
    return QList<AvisoNFCe>{avisoFila(conexao, agora)} + avisoCertificado(conexao, agora);
}

} // namespace kpdv::fiscal
