#pragma once

// Where a state's NFC-e lives: the QR code page, the lookup-by-key page and
// the web services, per environment. Read from a table of data (built into
// the program; a file given in the settings replaces it, e.g. to point at
// the local simulator), never written in code. A state served by a virtual
// authoriser names it ("autorizador") and takes its web services.

#include <QHash>
#include <QString>

namespace kpdv::nfce {

struct EnderecosUF {
    QString qrCode;
    QString consulta;
    QHash<QString, QString> servicos; // "NFeAutorizacao4" -> URL

    // The service's URL; throws std::runtime_error naming it when missing.
    QString servico(const QString& nome) const;
};

// The addresses of `uf` in environment `tpAmb` (1 or 2) from the table in
// `arquivo` (JSON; empty: the built-in one). Throws std::runtime_error for a
// state or environment the table lacks, or an unreadable file.
EnderecosUF Enderecos(const QString& uf, int tpAmb, const QString& arquivo = {});

} // namespace kpdv::nfce
