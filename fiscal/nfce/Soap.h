#pragma once

// SOAP 1.2 envelopes of the state's web services: the request carries the
// message in nfeDadosMsg, the answer in nfeResultMsg, both in the service's
// WSDL namespace.

#include <QByteArray>
#include <QList>
#include <QString>

namespace kpdv::nfce {

// "http://www.portalfiscal.inf.br/nfe/wsdl/<servico>".
QString NamespaceServico(const QString& servico);

QByteArray EnvelopeSoap(const QString& servico, const QByteArray& mensagem, bool resposta);

// The message inside nfeDadosMsg (or nfeResultMsg) as a document of its
// own, with the namespaces it uses declared on its root. Throws
// std::runtime_error for something that is not such an envelope.
QByteArray ConteudoSoap(const QByteArray& envelope, bool resposta);

// Every element named `nome` inside `xml`, each as a document of its own.
// Throws std::runtime_error for text that is not XML.
QList<QByteArray> Elementos(const QByteArray& xml, const char* nome);

// The text of the first element named `nome` (any namespace) inside
// `xml`; empty when none or not XML.
QString TextoElemento(const QByteArray& xml, const char* nome);

} // namespace kpdv::nfce
