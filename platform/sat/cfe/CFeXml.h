#pragma once

// XML writer and reader of the CF-e and of its cancellation.
//
// Kind::DadosEntrada is the document the checkout sends: the writer leaves
// out every field the device fills, and the reader refuses such fields as
// not belonging to the layout. Kind::Autorizado is the document the device
// returns: the writer also writes the device's fields (the emulator builds its
// answer with it) and the reader requires them.

#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace kpdv::sat {

enum class Kind { DadosEntrada, Autorizado };

// A document that cannot be read or written. elemento() names the element
// (or "element/@attribute") at fault, e.g. "CFe/infCFe/det[2]/prod/qCom";
// what() is a Portuguese message that also names it.
class CFeXmlError : public std::runtime_error {
public:
    CFeXmlError(const QString& elemento, const QString& mensagem);
    const QString& elemento() const { return m_elemento; }
    QString mensagem() const { return QString::fromUtf8(what()); }

private:
    QString m_elemento;
};

struct CFeXmlOptions {
    Kind kind = Kind::DadosEntrada;
    bool identar = false;     // IdentarXML
    int tamanhoIdentacao = 3; // TamanhoIdentacao
    bool declaracao = false;  // <?xml version="1.0" encoding="UTF-8"?>
};

// Writing. Decimals use point notation with the layout's places (rounded
// half up when the model holds more, e.g. vCFeLei12741 kept to four); an
// indented text ends with a newline, a compact one has none. An item without
// nItem gets its position. Empty optional groups are written empty (<dest/>,
// <total/>); missing items or payments are left for the device to refuse.
// Throws CFeXmlError naming the element for what the layout cannot express:
// a versaoDadosEnt other than 0.07 / 0.08 in DadosEntrada, a CST / CSOSN
// member without a layout code (cstVazio, cstPart10, ...), a signature text
// that is not well-formed XML.
QString gerarXml(const CFe& cfe, const CFeXmlOptions& opcoes = {});
QString gerarXml(const CFeCanc& canc, const CFeXmlOptions& opcoes = {});

// Reading. Throws CFeXmlError naming the element for: malformed XML, a root
// other than CFe / CFeCanc, an element that is unknown (or, for
// DadosEntrada, filled by the device), a required element missing or
// repeated, a number, date or code that is not valid.
CFe lerCFe(const QString& xml, Kind kind);
CFe lerCFe(const QByteArray& xml, Kind kind); // encoding from the declaration, UTF-8 by default
CFeCanc lerCFeCanc(const QString& xml, Kind kind);
CFeCanc lerCFeCanc(const QByteArray& xml, Kind kind);

// The same without exceptions: false and the message in *erro (and the
// element in *elemento) when the document is refused.
bool tentarLerCFe(const QByteArray& xml, Kind kind, CFe& out, QString* erro = nullptr,
                  QString* elemento = nullptr);
bool tentarLerCFeCanc(const QByteArray& xml, Kind kind, CFeCanc& out, QString* erro = nullptr,
                      QString* elemento = nullptr);

// Files: saved as UTF-8 with the XML declaration. Throws CFeXmlError (element
// empty) when the file cannot be read or written, and as the readers do.
CFe carregarCFe(const QString& caminho, Kind kind = Kind::Autorizado);
CFeCanc carregarCFeCanc(const QString& caminho, Kind kind = Kind::Autorizado);
void salvarCFe(const CFe& cfe, const QString& caminho, const CFeXmlOptions& opcoes = {Kind::Autorizado});
void salvarCFeCanc(const CFeCanc& canc, const QString& caminho,
                   const CFeXmlOptions& opcoes = {Kind::Autorizado});

} // namespace kpdv::sat
