/*
 * Checks the CF-e reader and writer against each other and against Qt's own XML writer, not
 * against stored answers. In the reading test, lerCFe and lerCFeCanc get the same document in
 * several forms, and resultado turns each outcome, model or error, into one string, so plain
 * equality decides. The variants come from trocar, which edits the shared authorised sample and
 * reports a pattern that is not there. The writing test looks for the escaped output of
 * QXmlStreamWriter inside what gerarXml gives.
 */
#include "platform/sat/cfe/CFeXml.h"
#include "tests/sat/cfe/Amostras.h"

#include <gtest/gtest.h>

#include <QXmlStreamWriter>

using namespace kpdv;
using namespace kpdv::sat;
using kpdv::sat::test::kCFeAutorizado;
using kpdv::sat::test::kCFeCancAutorizado;

namespace {

// What a reading gave: the document written back, or the error.
template <typename Ler> QString resultado(Ler&& ler) {
    // Reading and writing back both run inside the try, so a CFeXmlError from either becomes text.
    // The output kind is Autorizado whatever kind was read, so device fields that slipped into a
    // model would show.
    try {
        return gerarXml(ler(), CFeXmlOptions{Kind::Autorizado, true, 1, false});
    } catch (const CFeXmlError& e) {
        // Element path and message both go into the string, so two readings that fail for
        // different reasons do not compare equal.
        return QStringLiteral("ERRO [%1] %2").arg(e.elemento(), e.mensagem());
    }
}

// QString::toUtf8 adds no byte order mark, so it is put in front by hand.
QByteArray comBom(const QString& xml) {
    return QByteArray("\xEF\xBB\xBF") + xml.toUtf8();
}

// Replaces each occurrence, not just the first. A missing pattern marks the test as failed but
// returns the text unchanged, because the fatal ASSERT macros cannot be used in a function that
// returns a value.
QString trocar(QString xml, const QString& de, const QString& para) {
    EXPECT_TRUE(xml.contains(de)) << de.toStdString();
    return xml.replace(de, para);
}

// The same document as text, as UTF-8 bytes and as bytes with a byte order
// mark must read the same way, to the letter of every error: plain documents
// and unusual but valid XML, well-formed and not.
TEST(SatCFeXmlLeitura, TextoEBytesLidosDoMesmoModo) {
    const QString a = kCFeAutorizado;
    // The rows hold inputs only. A row passes when all forms are read alike, which includes being
    // refused with the same error.
    const struct {
        const char* caso;
        QString xml;
    } casos[] = {
        {"amostra", a},
        {"sem declaracao",
         trocar(a, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QString())},
        {"entidades", trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"),
                             QStringLiteral("ARROZ &amp; FEIJAO &lt;1&gt; &quot;x&apos;"))},
        {"referencia de caractere",
         trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("FEIJ&#195;O &#x41;"))},
        {"entidade desconhecida",
         trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("ARROZ &nbsp; FEIJAO"))},
        {"cdata e comentario",
         trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("<![CDATA[A<B]]><!-- c -->X"))},
        {"fim de linha windows", QString(a).replace(u'\n', QStringLiteral("\r\n"))},
        {"aspas simples e espacos",
         trocar(a, QStringLiteral("<det nItem=\"1\">"), QStringLiteral("<det  nItem = '1' >"))},
        {"atributo repetido",
         trocar(a, QStringLiteral("<det nItem=\"1\">"), QStringLiteral("<det nItem=\"1\" nItem=\"1\">"))},
        {"atributo sem espaco", trocar(a, QStringLiteral("versao=\"0.07\" versaoDadosEnt"),
                                       QStringLiteral("versao=\"0.07\"versaoDadosEnt"))},
        {"prefixo", trocar(a, QStringLiteral("<CFe>"), QStringLiteral("<CFe xmlns:x=\"u\" x:a=\"1\">"))},
        {"tag trocada", trocar(a, QStringLiteral("</cProd>"), QStringLiteral("</cprod>"))},
        {"texto fora da raiz", a + QStringLiteral("x")},
        {"segunda raiz", a + QStringLiteral("<CFe/>")},
        {"truncado", a.left(a.size() / 2)},
        {"caractere de controle", trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("ARROZ\x01"))},
        {"maior que no texto", trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("A]]>B"))},
        {"tab no atributo",
         trocar(a, QStringLiteral("<det nItem=\"1\">"), QStringLiteral("<det nItem=\"\t1\">"))},
        {"elemento dentro de campo",
         trocar(a, QStringLiteral("<cProd>123</cProd>"), QStringLiteral("<cProd>1<b/>23</cProd>"))},
        {"valor invalido",
         trocar(a, QStringLiteral("<qCom>2.0000</qCom>"), QStringLiteral("<qCom>2.00000</qCom>"))},
        {"versao 1.1", trocar(a, QStringLiteral("version=\"1.0\""), QStringLiteral("version=\"1.1\""))},
        {"nao ascii no texto", trocar(a, QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("AÇÚCAR ☕"))},
        {"vazio", QString()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        for (Kind k : {Kind::Autorizado, Kind::DadosEntrada}) {
            const QString texto = resultado([&] { return lerCFe(c.xml, k); });
            EXPECT_EQ(texto.toStdString(),
                      resultado([&] { return lerCFe(c.xml.toUtf8(), k); }).toStdString());
            EXPECT_EQ(texto.toStdString(), resultado([&] { return lerCFe(comBom(c.xml), k); }).toStdString());
        }
    }
    const QString canc = kCFeCancAutorizado;
    for (const QString& xml :
         {canc, trocar(canc, QStringLiteral("<Signature"), QStringLiteral("<Signature a=\"&amp; &lt;\""))}) {
        const QString texto = resultado([&] { return lerCFeCanc(xml, Kind::Autorizado); });
        EXPECT_EQ(texto.toStdString(),
                  resultado([&] { return lerCFeCanc(comBom(xml), Kind::Autorizado); }).toStdString());
    }
}

// Text and attribute values are escaped as a standard XML writer escapes
// them, characters XML cannot carry included.
TEST(SatCFeXmlEscrita, EscapaComoUmEscritorXml) {
    QString todos;
    // The counter is an int: a char16_t would wrap from 0xFFFF to 0 and the loop would not end.
    // Zero is left out; lone surrogates and control characters are in.
    for (int c = 1; c <= 0xFFFF; ++c)
        todos += QChar(char16_t(c));
    CFe cfe = lerCFe(kCFeAutorizado, Kind::Autorizado);
    cfe.det[0].prod.xProd = todos;
    // The same text goes in once as element content and once as an attribute value, since the two
    // places have different escaping needs.
    cfe.det[0].prod.obsFiscoDet = {ObsFiscoDet{todos, QStringLiteral("t")}};
    const QString xml = gerarXml(cfe, CFeXmlOptions{Kind::Autorizado});

    QString esperado;
    QXmlStreamWriter w(&esperado);
    w.writeStartElement(QStringLiteral("r"));
    w.writeTextElement(QStringLiteral("xProd"), todos);
    w.writeStartElement(QStringLiteral("obsFiscoDet"));
    w.writeAttribute(QStringLiteral("xCampoDet"), todos);
    // The writer holds back the closing bracket of a start tag until content follows. Empty text
    // forces it out, so the expected piece ends with a complete tag.
    w.writeCharacters(QString());
    // Searching for the tags is reliable because each less-than sign inside the test text has been
    // escaped.
    const qsizetype texto = esperado.indexOf(QStringLiteral("<xProd>"));
    const qsizetype atributo = esperado.indexOf(QStringLiteral("<obsFiscoDet "));
    const QString xProd = esperado.mid(texto, atributo - texto);
    const QString obs = esperado.mid(atributo);
    EXPECT_TRUE(xml.contains(xProd));
    EXPECT_TRUE(xml.contains(obs));
}

} // namespace
