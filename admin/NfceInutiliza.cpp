/*
 * Asks the state to void a range of NFC-e numbers and stores the resulting document. The range
 * must pass each local check first: valid limits, no number found in the sales or attempts tables,
 * and an end below the next number to issue. Only then is the certificate opened and the request
 * sent. Local refusals leave as exceptions, while a refusal by the state is printed and returns 1.
 */
#include "admin/NfceInutiliza.h"

#include "data/DataMod.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/ParametrosNFCe.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Evento.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QDate>
#include <QDir>
#include <QSaveFile>

#include <stdexcept>

namespace kpdv::admin {

namespace {

[[noreturn]] void uso(const QString& motivo) {
    throw std::runtime_error(
        (motivo + QStringLiteral("\nUso: nfce inutilizar --from N --to M --reason TEXTO")).toStdString());
}

// Finds the option by name and reads the word after it, so the options may come in any order. Text
// such as 12a fails the conversion and is refused like 0.
int numero(const QStringList& argumentos, const QString& opcao) {
    const qsizetype i = argumentos.indexOf(opcao);
    if (i < 0 || i + 1 >= argumentos.size()) uso(QStringLiteral("Falta %1.").arg(opcao));
    bool ok = false;
    const int n = argumentos.at(i + 1).toInt(&ok);
    if (!ok || n < 1 || n > 999999999) uso(QStringLiteral("%1 vai de 1 a 999999999.").arg(opcao));
    return n;
}

} // namespace

int ComandoNfceInutiliza(const QStringList& argumentos, QTextStream& saida) {
    // Three options with one value each make six words, so a reason of several words must arrive
    // as a single quoted argument.
    if (argumentos.size() != 6) uso(QStringLiteral("Argumentos inválidos."));
    const int de = numero(argumentos, QStringLiteral("--from"));
    const int ate = numero(argumentos, QStringLiteral("--to"));
    const qsizetype i = argumentos.indexOf(QStringLiteral("--reason"));
    if (i < 0 || i + 1 >= argumentos.size()) uso(QStringLiteral("Falta --reason."));
    const QString justificativa = argumentos.at(i + 1);
    // Equal limits pass, which voids a single number.
    if (de > ate) uso(QStringLiteral("--from passa de --to."));

    data::TdmVDA dm(os::programFolder());
    db::Connection& c = *dm.adoconnVendas;
    fiscal::ParametrosNFCe p = fiscal::LeParametrosNFCe(c);
    const int serie = p.dados.serie;
    // A number the checkout reserved, sent or issued (online or offline) may
    // be authorised: only the numbers it never used are the state's to void.
    // One sent online and left unanswered is settled by the queue.
    const auto recusaUsados = [&](const QString& tabela, const QString& porque) {
        // The table name is put into the text because SQL cannot bind it; it comes only from the
        // two literals below. Rows of another environment or series do not count. For the range 10
        // to 20 with 15 and 18 in use, the message names 15, the lowest.
        db::Dataset q(c,
                      QStringLiteral("SELECT NUMERO, VENNUM, SITUACAO FROM %1 WHERE TPAMB = :tpamb AND "
                                     "SERIE = :serie AND NUMERO BETWEEN :de AND :ate ORDER BY NUMERO LIMIT 1")
                          .arg(tabela));
        q.setParam(QStringLiteral("tpamb"), p.autorizacao.tpAmb);
        q.setParam(QStringLiteral("serie"), serie);
        q.setParam(QStringLiteral("de"), de);
        q.setParam(QStringLiteral("ate"), ate);
        q.open();
        if (!q.isEmpty())
            throw std::runtime_error(QStringLiteral("O número %1 da série %2 é da venda %3 (%4): %5.")
                                         .arg(q.asInt(QStringLiteral("NUMERO")))
                                         .arg(serie)
                                         .arg(q.asInt(QStringLiteral("VENNUM")))
                                         .arg(q.asString(QStringLiteral("SITUACAO")).trimmed(), porque)
                                         .toStdString());
    };
    // The sales are checked first, so a number present in both tables is refused with this reason.
    recusaUsados(QStringLiteral("VENDA_NFCE"), QStringLiteral("não se inutiliza"));
    recusaUsados(QStringLiteral("TENTATIVA_NFCE"),
                 QStringLiteral("enviado sem resposta, ele é resolvido por nfce send-pending"));
    // A voided number the checkout would issue later is refused by the state.
    const int proximo =
        c.scalar(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE WHERE CODIGO = 1")).toInt();
    // With 50 as the next number, a range ending in 49 passes and one ending in 50 is refused.
    if (ate >= proximo)
        throw std::runtime_error(QStringLiteral("A faixa chega ao próximo número a emitir (%1) da série %2.")
                                     .arg(proximo)
                                     .arg(serie)
                                     .toStdString());

    const nfce::CertificadoA1 certificado = fiscal::AbreCertificadoNFCe(p);
    // Set before the client is built, since the client is given these settings in its constructor.
    p.autorizacao.cnpj = p.dados.emitente.CNPJ;
    nfce::AutorizadorNFCe autorizador(p.autorizacao, certificado);
    // Two digits of the current year, such as 24 for 2024. The same value goes into the request
    // and to the file routine.
    const int ano = QDate::currentDate().year() % 100;
    const nfce::ResultadoInutilizacao r = autorizador.Inutiliza(serie, de, ate, justificativa, ano);
    saida << "cStat: " << r.cStat << " - " << r.xMotivo << Qt::endl;
    if (r.situacao != nfce::Situacao::Autorizada) return 1;
    // Printed before the file is written, so the protocol is on screen even if the writing fails.
    saida << "protocolo: " << r.nProt << Qt::endl;

    QString arquivo;
    try {
        arquivo = fiscal::GravaProcInutNFe(p, serie, de, ate, ano, r.procInutNFe);
    } catch (const std::exception& e) {
        // By now the state has accepted the request, so the message says so and carries the
        // protocol; otherwise a disk error would look like a refusal.
        throw std::runtime_error(
            QStringLiteral("Inutilização homologada (protocolo %1), mas o arquivo não foi "
                           "gravado: %2")
                .arg(r.nProt, QString::fromUtf8(e.what()))
                .toStdString());
    }
    saida << "arquivo: " << arquivo << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
