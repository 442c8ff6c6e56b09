#include "foundation/Relatorio.h"

#include "platform/core/Decimal.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

namespace kpdv::relatorio {

namespace {

QFont fonte(bool negrito) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(9);
    f.setBold(negrito);
    return f;
}

class Pintor {
public:
    Pintor(const Relatorio& r, QPagedPaintDevice& d) : m_r(r), m_d(d), m_p(&d) {
        m_largura = d.width();
        m_altura = d.height();
        m_linha = QFontMetricsF(fonte(true), &d).height() * 1.25;
    }

    int desenha() {
        if (!m_p.isActive()) return 0;
        cabecalho();
        for (const Linha& l : m_r.linhas) {
            if (m_y + m_linha > m_altura) {
                m_d.newPage();
                cabecalho();
            }
            desenhaLinha(l);
        }
        m_p.end();
        return m_pagina;
    }

private:
    void texto(double x, double largura, const QString& t, Qt::Alignment a, bool negrito) {
        m_p.setFont(fonte(negrito));
        m_p.drawText(QRectF(x, m_y, largura, m_linha), static_cast<int>(a | Qt::AlignVCenter), t);
    }
    void traco() {
        const double y = m_y + m_linha / 2;
        m_p.drawLine(QPointF(0, y), QPointF(m_largura, y));
        m_y += m_linha;
    }

    void cabecalho() {
        ++m_pagina;
        m_y = 0;
        const double meio = m_largura * 0.6;
        texto(0, meio, m_r.sistema, Qt::AlignLeft, true);
        texto(meio, m_largura - meio,
              QStringLiteral("Emissão : ") + m_r.emissao.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
              Qt::AlignRight, false);
        m_y += m_linha;
        texto(0, meio, m_r.titulo, Qt::AlignLeft, true);
        texto(meio, m_largura - meio, QStringLiteral("Página : %1").arg(m_pagina), Qt::AlignRight, false);
        m_y += m_linha;
        texto(0, meio, m_r.loja, Qt::AlignLeft, false);
        texto(meio, m_largura - meio, m_r.rotuloDia + QLatin1Char(' ') + Data(m_r.dia), Qt::AlignRight,
              false);
        m_y += m_linha;
        traco();
    }

    void desenhaLinha(const Linha& l) {
        switch (l.tipo) {
        case Linha::Tipo::Traco:
            traco();
            return;
        case Linha::Tipo::Espaco:
            m_y += m_linha;
            return;
        case Linha::Tipo::Texto:
            break;
        }
        double total = 0;
        for (const Coluna& c : m_r.colunas)
            total += c.largura;
        double x = 0;
        for (int i = 0; i < m_r.colunas.size(); ++i) {
            const double w = m_largura * m_r.colunas[i].largura / total;
            if (i < l.celulas.size())
                texto(x + 2, w - 4, l.celulas[i], m_r.colunas[i].alinhamento, l.negrito);
            x += w;
        }
        m_y += m_linha;
    }

    const Relatorio& m_r;
    QPagedPaintDevice& m_d;
    QPainter m_p;
    double m_largura = 0, m_altura = 0, m_linha = 0, m_y = 0;
    int m_pagina = 0;
};

} // namespace

QString Relatorio::comoTexto() const {
    QStringList s{titulo, loja, rotuloDia + QLatin1Char(' ') + Data(dia)};
    for (const Linha& l : linhas) {
        if (l.tipo == Linha::Tipo::Traco)
            s << QStringLiteral("---");
        else if (l.tipo == Linha::Tipo::Texto)
            s << l.celulas.join(QStringLiteral(" | "));
    }
    return s.join(QLatin1Char('\n'));
}

QPageLayout LayoutPagina() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(6.35, 6.35, 6.35, 6.35),
                       QPageLayout::Millimeter);
}

int Desenha(const Relatorio& r, QPagedPaintDevice& dispositivo) {
    return Pintor(r, dispositivo).desenha();
}

bool SalvaPdf(const Relatorio& r, const QString& arquivo, QString* erro) {
    {
        // QPdfWriter says nothing when it cannot write: try the file first.
        QFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly)) {
            if (erro) *erro = QStringLiteral("Não foi possível gravar %1: %2").arg(arquivo, f.errorString());
            return false;
        }
    }
    QPdfWriter pdf(arquivo);
    pdf.setPageLayout(LayoutPagina());
    pdf.setResolution(300);
    pdf.setTitle(r.titulo);
    pdf.setCreator(r.sistema);
    if (Desenha(r, pdf) == 0) {
        if (erro) *erro = QStringLiteral("Não foi possível gravar %1.").arg(arquivo);
        return false;
    }
    return true;
}

bool Imprime(const Relatorio& r, const QString& impressora, QString* erro) {
    QPrinter printer(QPrinter::HighResolution);
    if (!impressora.isEmpty()) printer.setPrinterName(impressora);
    if (!printer.isValid()) {
        if (erro) *erro = QStringLiteral("Impressora não encontrada: %1").arg(impressora);
        return false;
    }
    printer.setPageLayout(LayoutPagina());
    if (Desenha(r, printer) == 0) {
        if (erro) *erro = QStringLiteral("Não foi possível imprimir o relatório.");
        return false;
    }
    return true;
}

QString Moeda(const Decimal& valor) {
    return valor.toBr(2, true);
}

QString Data(const QDate& dia) {
    return dia.toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace kpdv::relatorio
