#include "foundation/Leiaute.h"

#include "platform/core/Cp1252.h"
#include "platform/core/Decimal.h"

#include <QDateTime>
#include <algorithm>

namespace kpdv {

namespace {

// One byte per character in the file, so a field never shifts the next one.
QString textoSeguro(const QString& texto) {
    QString r;
    r.reserve(texto.size());
    for (const char32_t cp : texto.toUcs4()) {
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            r += u' ';
        else if (cp1252Byte(cp) < 0)
            r += u'?';
        else
            r += QChar(char16_t(cp));
    }
    return r;
}

QString ajusta(const QString& texto, int tamanho) {
    return texto.left(tamanho).leftJustified(tamanho, u' ');
}

QDateTime leDataHora(const QVariant& valor, const CampoLeiaute& campo) {
    if (valor.metaType().id() == QMetaType::QDateTime) return valor.toDateTime();
    if (valor.metaType().id() == QMetaType::QDate) return valor.toDate().startOfDay();
    QString t = valor.toString().trimmed();
    t.replace(u' ', u'T');
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDate::fromString(t.left(10), Qt::ISODate).startOfDay();
    if (!d.isValid())
        throw ErroLeiaute(QStringLiteral("O campo %1 não contém uma data válida: '%2'").arg(campo.nome, t));
    return d;
}

QString formataNumero(const CampoLeiaute& campo, const QVariant& valor) {
    const int largura = campo.tamanho - (campo.casas > 0 ? 1 : 0);
    Decimal d;
    QString texto;
    try {
        d = Decimal::fromVariant(valor).rounded(campo.casas, Rounding::HalfUp);
        if (d.isNegative()) d = Decimal();
        texto = d.toString(campo.casas);
    } catch (const DecimalError&) {
        throw ErroLeiaute(
            QStringLiteral("O campo %1 não contém um número válido: '%2'").arg(campo.nome, valor.toString()));
    }
    texto.replace(u'.', u',');
    if (texto.size() > campo.tamanho)
        throw ErroLeiaute(QStringLiteral("O valor %1 não cabe no campo %2 (%3, até %4 algarismos)")
                              .arg(texto, campo.nome, DescreveTipo(campo))
                              .arg(largura));
    return QString(campo.tamanho - texto.size(), u'0') + texto;
}

} // namespace

QString DescreveTipo(const CampoLeiaute& campo) {
    switch (campo.tipo) {
    case TipoCampo::Identificador:
        return QStringLiteral("A(%1)").arg(campo.tamanho);
    case TipoCampo::Texto:
        return QStringLiteral("A(%1)").arg(campo.tamanho);
    case TipoCampo::Numero:
        return QStringLiteral("N(%1,%2)").arg(campo.tamanho - (campo.casas > 0 ? 1 : 0)).arg(campo.casas);
    case TipoCampo::Data:
        return QStringLiteral("dd/MM/yyyy");
    case TipoCampo::DataHora:
        return QStringLiteral("dd/MM/yyyy hh:mm:ss");
    }
    return {};
}

QString FormataCampo(const CampoLeiaute& campo, const QVariant& valor) {
    switch (campo.tipo) {
    case TipoCampo::Numero:
        return formataNumero(campo, valor);
    case TipoCampo::Data:
    case TipoCampo::DataHora: {
        if (valor.isNull() || valor.toString().trimmed().isEmpty()) return QString(campo.tamanho, u' ');
        const QString formato = campo.tipo == TipoCampo::Data ? QStringLiteral("dd/MM/yyyy")
                                                              : QStringLiteral("dd/MM/yyyy hh:mm:ss");
        return ajusta(leDataHora(valor, campo).toString(formato), campo.tamanho);
    }
    case TipoCampo::Identificador:
    case TipoCampo::Texto:
        if (valor.isNull()) return QString(campo.tamanho, u' ');
        return ajusta(textoSeguro(valor.toString()), campo.tamanho);
    }
    return {};
}

QString MontaRegistro(const Leiaute& leiaute, const QString& tipo,
                      const std::function<QVariant(const CampoLeiaute&)>& valor) {
    QString linha(TamanhoRegistro(leiaute), u' ');
    for (const CampoLeiaute& c : leiaute) {
        const QString texto =
            c.tipo == TipoCampo::Identificador ? FormataCampo(c, tipo) : FormataCampo(c, valor(c));
        linha.replace(c.inicio - 1, c.tamanho, texto);
    }
    return linha;
}

int TamanhoRegistro(const Leiaute& leiaute) {
    int fim = 0;
    for (const CampoLeiaute& c : leiaute)
        fim = std::max(fim, c.inicio - 1 + c.tamanho);
    return fim;
}

} // namespace kpdv
