/*
 * Extracts the bare 44-digit keys from a cancellation's two identifiers, and builds a cancellation
 * out of a loaded coupon.
 */
#include "platform/sat/cfe/CFeCanc.h"

namespace kpdv::sat {

namespace {
QString digitosDe(const QString& id) {
    if (!id.startsWith(QLatin1String("CFe"))) return {};
    const QString c = id.mid(3);
    return chaveValida(c) ? c : QString();
}
} // namespace

QString CFeCanc::chave() const {
    return digitosDe(Id);
}
QString CFeCanc::chaveCancelada() const {
    return digitosDe(chCanc);
}

CFeCanc CFeCanc::deCFe(const CFe& cfe) {
    CFeCanc c;
    // The identifier is copied as it stands; chaveCancelada() gives an empty text if it is
    // malformed.
    c.chCanc = cfe.infCFe.Id;
    c.dEmi = cfe.ide.dEmi;
    c.hEmi = cfe.ide.hEmi;
    c.ide.CNPJ = cfe.ide.CNPJ;
    c.ide.signAC = cfe.ide.signAC;
    c.ide.numeroCaixa = cfe.ide.numeroCaixa;
    c.dest.cnpjCpf = cfe.dest.cnpjCpf;
    return c;
}

} // namespace kpdv::sat
