#pragma once

// Printed reports: a list of lines in columns, drawn with QPainter on any
// paged device (system printer, PDF, the preview), A4 portrait. Every page
// carries the system's name, the report's title, the store, the day, the
// time of issue and the page number. No widget: reports are made headless
// too.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QStringList>

class QPagedPaintDevice;

namespace kpdv {
class Decimal;
}

namespace kpdv::relatorio {

struct Coluna {
    double largura = 1; // share of the page width
    Qt::Alignment alinhamento = Qt::AlignLeft;
};

struct Linha {
    enum class Tipo { Texto, Traco, Espaco };
    Tipo tipo = Tipo::Texto;
    QStringList celulas; // one per column; fewer leave the rest empty
    bool negrito = false;

    static Linha texto(QStringList celulas, bool negrito = false) {
        return {Tipo::Texto, std::move(celulas), negrito};
    }
    static Linha traco() { return {Tipo::Traco, {}, false}; }
    static Linha espaco() { return {Tipo::Espaco, {}, false}; }
};

struct Relatorio {
    QString sistema = QStringLiteral(":: KestroPDV - Tarvello ::");
    QString titulo;
    QString loja;
    QString rotuloDia = QStringLiteral("Data Base :");
    QDate dia;
    QDateTime emissao = QDateTime::currentDateTime();
    QList<Coluna> colunas{Coluna{}};
    QList<Linha> linhas;

    // The lines as text, cells joined by " | " (for logs and tests).
    QString comoTexto() const;
};

// A4 portrait with 6.35 mm margins.
QPageLayout LayoutPagina();

// Draws on a device already laid out; returns the pages drawn.
int Desenha(const Relatorio& r, QPagedPaintDevice& dispositivo);

// Writes a PDF. False with *erro set when the file cannot be written.
bool SalvaPdf(const Relatorio& r, const QString& arquivo, QString* erro = nullptr);

// Prints on a system printer by name (empty: the default printer).
bool Imprime(const Relatorio& r, const QString& impressora, QString* erro = nullptr);

// Brazilian notation: "1.234,56", "-0,50"; "dd/MM/yyyy".
QString Moeda(const Decimal& valor);
QString Data(const QDate& dia);

} // namespace kpdv::relatorio
