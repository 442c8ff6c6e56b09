// Data link files: any bytes. What parses must survive being written back.
#include "platform/db/DataLink.h"
#include "platform/db/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kpdv::db::DataLink;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    DataLink link;
    try {
        link = DataLink::parse(bytes, QStringLiteral("fuzz.udl"));
    } catch (const kpdv::db::Error&) {
        return 0;
    }
    try {
        (void)link.provider();
    } catch (const kpdv::db::Error&) {
    }
    // The saved form (one pair line) reads back as the same values.
    const QString texto =
        QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
        link.connectionString() + QStringLiteral("\r\n");
    QString relido;
    try {
        relido = DataLink::parse(texto.toUtf8(), QStringLiteral("fuzz.udl")).connectionString();
    } catch (const kpdv::db::Error& e) {
        relido = e.message();
    }
    if (relido != link.connectionString()) {
        std::fprintf(stderr, "lido:   %s\nrelido: %s\n", qPrintable(link.connectionString()),
                     qPrintable(relido));
        std::abort();
    }
    return 0;
}
