#pragma once

// Validation against the official NF-e 4.00 schemas, built into the program
// as resources (the simulator validates with the same files).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kpdv::nfce {

// File names of the schemas used.
inline constexpr const char* EsquemaNFe = "nfe_v4.00.xsd";
inline constexpr const char* EsquemaEnviNFe = "enviNFe_v4.00.xsd";
inline constexpr const char* EsquemaRetEnviNFe = "retEnviNFe_v4.00.xsd";
inline constexpr const char* EsquemaProcNFe = "procNFe_v4.00.xsd";
inline constexpr const char* EsquemaConsStatServ = "consStatServ_v4.00.xsd";
inline constexpr const char* EsquemaRetConsStatServ = "retConsStatServ_v4.00.xsd";
inline constexpr const char* EsquemaConsSitNFe = "consSitNFe_v4.00.xsd";
inline constexpr const char* EsquemaRetConsSitNFe = "retConsSitNFe_v4.00.xsd";

// The schema's complaints about the document ("line: message"), empty when
// it validates. Throws std::runtime_error when the schema itself does not
// load.
QStringList ErrosEsquema(const QByteArray& xml, const char* esquema);

} // namespace kpdv::nfce
