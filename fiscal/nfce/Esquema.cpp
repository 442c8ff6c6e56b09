/*
 * Checks XML documents with libxml2 against schemas embedded in the program as Qt resources. On
 * first use it registers callbacks that let libxml2 read "qrc:" addresses through QFile, which
 * also serves the includes between schemas. A schema is compiled when first asked for and kept in
 * a process-wide table under a mutex; each check then uses the compiled schema with its own
 * document and validation context. One error handler turns libxml2's complaints about schemas and
 * documents alike into lines of a list.
 */
#include "fiscal/nfce/Esquema.h"

#include <QFile>
#include <QHash>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

// Resource initialisation has to happen outside any namespace.
static void iniciaRecursosEsquemas() {
    Q_INIT_RESOURCE(nfce_esquemas);
}

namespace kpdv::nfce {

namespace {

// Schemas include each other by relative name; the base "qrc:/nfce/esquemas/"
// resolves those names inside the resources.
const char kPrefixo[] = "qrc:";

// sizeof counts the closing null, so one is taken off and four characters are compared. A nonzero
// answer makes libxml2 use the three callbacks below for that address.
int casa(const char* uri) {
    return uri && std::strncmp(uri, kPrefixo, sizeof kPrefixo - 1) == 0;
}

void* abre(const char* uri) {
    // "qrc:/nfce/x.xsd" becomes ":/nfce/x.xsd", the form in which QFile finds a resource. The
    // QFile becomes libxml2's context and is freed in fecha().
    auto* f = new QFile(QLatin1Char(':') + QString::fromUtf8(uri + sizeof kPrefixo - 1));
    if (!f->open(QIODevice::ReadOnly)) {
        delete f;
        return nullptr;
    }
    return f;
}

int le(void* contexto, char* buffer, int tamanho) {
    return static_cast<int>(static_cast<QFile*>(contexto)->read(buffer, tamanho));
}

int fecha(void* contexto) {
    delete static_cast<QFile*>(contexto);
    return 0;
}

void juntaErro(void* destino, xmlErrorPtr erro) {
    auto* lista = static_cast<QStringList*>(destino);
    lista->append(QStringLiteral("%1: %2").arg(erro->line).arg(QString::fromUtf8(erro->message).trimmed()));
}

struct Compilados {
    std::mutex mutex;
    QHash<QByteArray, xmlSchemaPtr> esquemas;
};

Compilados& compilados() {
    static Compilados c;
    return c;
}

xmlSchemaPtr esquemaCompilado(const char* nome) {
    static std::once_flag uma;
    std::call_once(uma, [] {
        iniciaRecursosEsquemas();
        xmlInitParser();
        xmlRegisterInputCallbacks(casa, abre, le, fecha);
    });
    Compilados& c = compilados();
    std::lock_guard trava(c.mutex);
    // The lock is held while compiling, so two threads cannot compile the same schema at once. The
    // table keeps ownership of the pointer; callers must not free it.
    if (xmlSchemaPtr s = c.esquemas.value(nome)) return s;
    const QByteArray url = QByteArray("qrc:/nfce/esquemas/") + nome;
    std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> ctx(
        xmlSchemaNewParserCtxt(url.constData()), xmlSchemaFreeParserCtxt);
    QStringList erros;
    if (ctx) xmlSchemaSetParserStructuredErrors(ctx.get(), juntaErro, &erros);
    xmlSchemaPtr s = ctx ? xmlSchemaParse(ctx.get()) : nullptr;
    if (!s)
        throw std::runtime_error("esquema " + std::string(nome) +
                                 " não carregou: " + erros.join(QStringLiteral("; ")).toStdString());
    c.esquemas.insert(nome, s);
    return s;
}

} // namespace

QStringList ErrosEsquema(const QByteArray& xml, const char* esquema) {
    xmlSchemaPtr s = esquemaCompilado(esquema);
    QStringList erros;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "documento.xml", "UTF-8",
                      XML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc) return {QStringLiteral("XML mal formado")};
    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> v(xmlSchemaNewValidCtxt(s),
                                                                             xmlSchemaFreeValidCtxt);
    if (!v) throw std::runtime_error("sem memória para validar");
    xmlSchemaSetValidStructuredErrors(v.get(), juntaErro, &erros);
    const int r = xmlSchemaValidateDoc(v.get(), doc.get());
    // A refusal that reported nothing still yields one line, so an empty list can be read as
    // valid.
    if (r != 0 && erros.isEmpty())
        erros.append(QStringLiteral("documento recusado pelo esquema (%1)").arg(r));
    return erros;
}

} // namespace kpdv::nfce
