#include "admin/Pix.h"

#include "data/DataMod.h"
#include "fiscal/pix/ClientePix.h"
#include "fiscal/pix/ParametrosPix.h"
#include "platform/os/Os.h"

#include <stdexcept>

namespace kpdv::admin {

namespace {

QString hora(const QDateTime& h) {
    return h.isValid() ? h.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

} // namespace

int ComandoPix(const QStringList& argumentos, QTextStream& saida) {
    if (argumentos.size() != 2 || argumentos.first() != QLatin1String("status"))
        throw std::runtime_error("Uso: pix status TXID");
    const QString txid = argumentos.at(1);
    if (!pix::TxidValido(txid)) throw std::runtime_error("txid inválido: são de 26 a 35 letras e dígitos.");
    data::TdmVDA dm(os::programFolder());
    const pix::ParametrosPix p = pix::LeParametrosPix(*dm.adoconnVendas);
    const nfce::CertificadoA1 certificado = pix::AbreCertificadoPix(p);
    pix::ClientePix cliente(certificado, p.cliente);
    const pix::Cobranca c = cliente.consultaCobranca(txid);
    saida << "txid: " << c.txid << Qt::endl;
    saida << "status: " << c.status << Qt::endl;
    saida << "valor: " << c.valor.toBr(2) << Qt::endl;
    saida << "criacao: " << hora(c.criacao) << Qt::endl;
    saida << "expira: " << hora(c.expiraEm())
          << (QDateTime::currentDateTimeUtc() > c.expiraEm() ? " (expirada)" : "") << Qt::endl;
    saida << "revisao: " << c.revisao << Qt::endl;
    for (const pix::PixRecebido& r : c.pix) {
        saida << "pix: " << r.endToEndId << " " << r.valor.toBr(2) << " " << hora(r.horario) << Qt::endl;
        for (const pix::Devolucao& d : r.devolucoes)
            saida << "devolucao: " << d.id << " " << d.valor.toBr(2) << " " << d.status
                  << (d.motivo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(d.motivo)) << Qt::endl;
    }
    return 0;
}

} // namespace kpdv::admin
