// Any bytes go to the CF-e and cancellation readers in both kinds: a refusal
// must be a CFeXmlError, never a crash. A document that is accepted must
// read back the same after being written.

#include "platform/sat/cfe/CFeXml.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kpdv::sat;

namespace {

template <typename T, typename Ler> void idaEVolta(const T& doc, Kind kind, Ler ler) {
    QString xml;
    try {
        xml = gerarXml(doc, CFeXmlOptions{kind, false, 3, false});
    } catch (const CFeXmlError&) {
        return; // e.g. a data-entry version the writer does not produce
    }
    T outro;
    QString erro;
    if (!ler(xml.toUtf8(), kind, outro, &erro) || !(outro == doc)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const Kind kind : {Kind::DadosEntrada, Kind::Autorizado}) {
        CFe cfe;
        if (tentarLerCFe(bytes, kind, cfe))
            idaEVolta(cfe, kind, [](const QByteArray& x, Kind k, CFe& o, QString* e) {
                return tentarLerCFe(x, k, o, e);
            });
        CFeCanc canc;
        if (tentarLerCFeCanc(bytes, kind, canc))
            idaEVolta(canc, kind, [](const QByteArray& x, Kind k, CFeCanc& o, QString* e) {
                return tentarLerCFeCanc(x, k, o, e);
            });
    }
    return 0;
}
