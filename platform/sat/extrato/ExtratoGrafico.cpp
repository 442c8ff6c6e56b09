/*
 * Draws the receipt with QPainter, either into an image or through QPrinter to a print queue or a
 * PDF. Desenho runs the same walk over the layout twice: first without a painter, to learn the
 * height, then with one, to draw. The height from the first pass sets the size of the image or
 * page, so both passes must use the same width, fonts and resolution. For printing, a drawing
 * function is handed to the preview or called directly, and it reports a failed start through a
 * shared flag.
 */
#include "platform/sat/extrato/Extrato.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace kpdv::sat {

namespace {

using Tipo = LinhaExtrato::Tipo;
using Alinhamento = LinhaExtrato::Alinhamento;

constexpr qreal kMmPorPolegada = 25.4;
constexpr qreal kAlturaBarrasMm = 9.0;
constexpr qreal kLadoQRMm = 30.0;
constexpr qreal kAlturaLogoMm = 20.0;

qreal larguraPapelMm(const ExtratoOpcoes& o) {
    // The roll width is in hundredths of an inch: 315 gives 80.01 mm. Values under 20 count as 20,
    // about 5 mm.
    return qMax(20, o.larguraBobina) * kMmPorPolegada / 100.0;
}

// Lays the receipt out on a paint device: measures it (no painter) or draws
// it, with the same line breaks in both passes.
class Desenho {
public:
    // Options and device are kept by reference and pointer, so both must outlive the object. The
    // vertical resolution serves for both axes.
    Desenho(const ExtratoOpcoes& o, QPaintDevice* dev) : m_o(o), m_dev(dev) {
        m_dpi = dev->logicalDpiY();
        m_base.setFamily(QStringLiteral("DejaVu Sans Mono"));
        m_base.setStyleHint(QFont::TypeWriter);
        m_base.setPointSizeF(7.5);
    }

    qreal mm(qreal v) const { return v * m_dpi / kMmPorPolegada; }

    // Height of the content, in device pixels, for the usable width.
    qreal altura(const LayoutExtrato& layout, qreal largura) {
        // Only the height matters, so the origin can be 0, 0.
        return percorre(nullptr, layout, 0, 0, largura);
    }
    void desenha(QPainter& p, const LayoutExtrato& layout, qreal x, qreal y, qreal largura) {
        percorre(&p, layout, x, y, largura);
    }

private:
    QFont fonte(const LinhaExtrato& l) const {
        QFont f = m_base;
        // When a line is both small and large, the large size wins because it is set last.
        if (l.pequeno) f.setPointSizeF(6.0); // the grouped key (54 characters) fits 72 mm
        if (l.grande) f.setPointSizeF(10.0);
        f.setBold(l.negrito);
        return f;
    }

    // Breaks by measured width rather than by character count, since the size and weight of the
    // font vary per line. Every paragraph yields at least one line, which texto() relies on when
    // it takes the last one.
    static QStringList quebra(const QString& texto, const QFontMetricsF& fm, qreal largura) {
        QStringList linhas;
        for (const QString& paragrafo : texto.split(QLatin1Char('\n'))) {
            if (fm.horizontalAdvance(paragrafo) <= largura) {
                linhas << paragrafo;
                continue;
            }
            QString atual;
            int recuo = 0;
            // The blanks at the start are counted because the split below discards them; they
            // indent only the first line of the paragraph.
            while (recuo < paragrafo.size() && paragrafo[recuo] == QLatin1Char(' '))
                ++recuo;
            atual = QString(recuo, QLatin1Char(' '));
            bool primeiro = true;
            for (const QString& palavra : paragrafo.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString tentativa = primeiro ? atual + palavra : atual + QLatin1Char(' ') + palavra;
                // The first word joins the indent without a further blank and is accepted even if
                // too wide; the cut below then deals with it.
                if (primeiro || fm.horizontalAdvance(tentativa) <= largura) {
                    atual = tentativa;
                    primeiro = false;
                } else {
                    linhas << atual;
                    atual = palavra;
                }
                // A word wider than the paper is cut where it overflows.
                while (fm.horizontalAdvance(atual) > largura && atual.size() > 1) {
                    // At least one character is taken off per round, even if it doesn't fit, so
                    // the loop ends on very narrow paper.
                    int n = atual.size() - 1;
                    while (n > 1 && fm.horizontalAdvance(atual.left(n)) > largura)
                        --n;
                    linhas << atual.left(n);
                    atual = atual.mid(n);
                }
            }
            linhas << atual;
        }
        return linhas;
    }

    // A null painter means measuring only. Each block must return the same height with or without
    // a painter; anything that advances y only while drawing would make the content outgrow the
    // page computed for it.
    qreal percorre(QPainter* p, const LayoutExtrato& layout, qreal x, qreal y0, qreal largura) {
        qreal y = y0;
        const qreal linhaBase = QFontMetricsF(m_base, m_dev).lineSpacing();
        for (const LinhaExtrato& l : layout.linhas) {
            switch (l.tipo) {
            case Tipo::Texto:
                y += texto(p, l, x, y, largura);
                break;
            case Tipo::Espaco:
                y += linhaBase;
                break;
            case Tipo::Separador:
                if (p) {
                    QPen pen(Qt::black);
                    // 0.2 mm is under one pixel at 96 dpi (about 0.76), so the width is raised to
                    // 1.
                    pen.setWidthF(qMax(1.0, mm(0.2)));
                    pen.setStyle(Qt::DashLine);
                    p->setPen(pen);
                    p->drawLine(QPointF(x, y + linhaBase / 2), QPointF(x + largura, y + linhaBase / 2));
                }
                y += linhaBase;
                break;
            case Tipo::Preenchimento: {
                const QFontMetricsF fm(m_base, m_dev);
                const QString c = l.texto.left(1).isEmpty() ? QStringLiteral(" ") : l.texto.left(1);
                // Rounded down so the row stays inside the width: 270 pixels with a 6.5-pixel
                // character give 41. One character is drawn at the least.
                const int n = qMax(1, int(largura / fm.horizontalAdvance(c)));
                if (p) {
                    p->setFont(m_base);
                    p->setPen(Qt::black);
                    p->drawText(QPointF(x, y + fm.ascent()), c.repeated(n));
                }
                y += fm.lineSpacing();
                break;
            }
            case Tipo::CodigoBarras:
                y += barras(p, l.texto, x, y, largura);
                break;
            case Tipo::QRCode:
                y += qrcode(p, l.texto, l.ladoMinimoMm, x, y, largura);
                break;
            case Tipo::Logo:
                y += logo(p, l.texto, x, y, largura);
                break;
            }
        }
        return y - y0;
    }

    // Returns the height of all the wrapped lines. When there is right-hand text, the alignment of
    // the line is ignored and the left part starts at x.
    qreal texto(QPainter* p, const LinhaExtrato& l, qreal x, qreal y, qreal largura) {
        const QFont f = fonte(l);
        const QFontMetricsF fm(f, m_dev);
        QStringList linhas = quebra(l.texto, fm, largura);
        bool direitaSozinha = false;
        if (!l.direita.isEmpty()) {
            const qreal livre = largura - fm.horizontalAdvance(linhas.last());
            // The right-hand text needs its own width plus one blank after the last wrapped line;
            // if that is missing, it moves to an extra line, which is counted in both passes.
            direitaSozinha = livre < fm.horizontalAdvance(l.direita + QLatin1Char(' '));
        }
        const int total = int(linhas.size()) + (direitaSozinha ? 1 : 0);
        if (p) {
            p->setFont(f);
            p->setPen(Qt::black);
            for (int i = 0; i < linhas.size(); ++i) {
                const QString& t = linhas[i];
                const qreal w = fm.horizontalAdvance(t);
                qreal tx = x;
                if (l.direita.isEmpty() && l.alinhamento == Alinhamento::Centro)
                    tx = x + (largura - w) / 2;
                else if (l.direita.isEmpty() && l.alinhamento == Alinhamento::Direita)
                    tx = x + largura - w;
                // drawText takes the baseline, so the ascent is added to the top of the line.
                p->drawText(QPointF(tx, y + i * fm.lineSpacing() + fm.ascent()), t);
            }
            if (!l.direita.isEmpty()) {
                const int i = direitaSozinha ? int(linhas.size()) : int(linhas.size()) - 1;
                p->drawText(QPointF(x + largura - fm.horizontalAdvance(l.direita),
                                    y + i * fm.lineSpacing() + fm.ascent()),
                            l.direita);
            }
        }
        return total * fm.lineSpacing();
    }

    qreal barras(QPainter* p, const QString& digitos, qreal x, qreal y, qreal largura) {
        const QString modulos = code128Modulos(code128C(digitos));
        // Without a valid symbol nothing is drawn and no space is taken.
        if (modulos.isEmpty()) return 0;
        // Ten modules of quiet zone on each side.
        qreal modulo = largura / (modulos.size() + 20);
        // For example, 277 bars and spaces plus 20 quiet modules in 600 pixels give 2.02, floored
        // to 2. Below 2 the fraction is kept, because rounding 1.6 down to 1 would shrink the code
        // by more than a third.
        if (modulo >= 2.0) modulo = std::floor(modulo); // whole dots keep the bars even on a raster printer
        const qreal altura = mm(kAlturaBarrasMm);
        if (p) {
            // Centering turns the pixels lost to rounding into extra margin on both sides.
            const qreal x0 = x + (largura - modulo * modulos.size()) / 2;
            for (int i = 0; i < modulos.size(); ++i)
                if (modulos[i] == QLatin1Char('1'))
                    p->fillRect(QRectF(x0 + i * modulo, y + mm(1), modulo, altura), Qt::black);
        }
        // The bars start 1 mm below y; the second millimeter separates them from the next block.
        return altura + mm(2);
    }

    qreal qrcode(QPainter* p, const QString& conteudo, int ladoMinimoMm, qreal x, qreal y, qreal largura) {
        const QByteArray dados = conteudo.toUtf8();
        // Version 0 lets the library choose the smallest symbol that holds the data. The pointer
        // frees it on every exit, and a failed encoding takes no height.
        std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
            QRcode_encodeData(int(dados.size()), reinterpret_cast<const unsigned char*>(dados.constData()), 0,
                              QR_ECLEVEL_M),
            QRcode_free);
        if (!qr) return 0;
        const int n = qr->width;
        // The usual side is 30 mm, or the paper's usable width if that is less.
        const qreal lado = qMin(largura, mm(kLadoQRMm));
        qreal modulo = lado / n;
        if (modulo >= 1.0) modulo = std::floor(modulo);
        // Whole dots may fall short of the minimum side: round up instead, or
        // take the exact fraction when a whole dot more would overflow the paper.
        if (modulo * n < mm(ladoMinimoMm)) {
            // At 203 dpi, 30 mm is about 239.8 pixels. A 57-module symbol gets 4 pixels per
            // module, or 228 in all, which is short of a 30 mm minimum, so it becomes 5 and 285.
            // If only 250 pixels are available, it takes 250 / 57, about 4.39.
            modulo = std::ceil(mm(ladoMinimoMm) / n);
            if (modulo * n > largura) modulo = largura / n;
        }
        if (p) {
            const qreal x0 = x + (largura - modulo * n) / 2;
            // The modules are stored row by row, and the lowest bit of each byte tells black from
            // white; the other bits are flags of the library.
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    if (qr->data[r * n + c] & 1)
                        p->fillRect(QRectF(x0 + c * modulo, y + mm(1) + r * modulo, modulo, modulo),
                                    Qt::black);
        }
        return modulo * n + mm(2);
    }

    qreal logo(QPainter* p, const QString& caminho, qreal x, qreal y, qreal largura) {
        const QImage img(caminho);
        if (img.isNull()) return 0;
        // The image is fitted into a box of the usable width by 20 mm, keeping its proportions,
        // and small images are enlarged. In a box of 576 by 160 pixels, an image of 400 by 200
        // becomes 320 by 160.
        const QSizeF alvo =
            QSizeF(img.size()).scaled(QSizeF(largura, mm(kAlturaLogoMm)), Qt::KeepAspectRatio);
        if (p) p->drawImage(QRectF(x + (largura - alvo.width()) / 2, y, alvo.width(), alvo.height()), img);
        return alvo.height() + mm(1);
    }

    const ExtratoOpcoes& m_o;
    QPaintDevice* m_dev;
    qreal m_dpi = 96;
    QFont m_base;
};

// The dialog may ask for painting several times, for instance again after a change of page setup,
// so the drawing function must give the same result on each call. Only an accepted dialog returns
// true.
bool previewPadrao(QPrinter& printer, const std::function<void(QPrinter*)>& desenha) {
    QPrintPreviewDialog dlg(&printer);
    dlg.setWindowTitle(QStringLiteral("Extrato do CF-e"));
    QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [&](QPrinter* pr) { desenha(pr); });
    return dlg.exec() == QDialog::Accepted;
}

} // namespace

ExtratoGrafico::ExtratoGrafico(ExtratoOpcoes opcoes)
    : ExtratoSAT(std::move(opcoes)), m_preview(previewPadrao) {}

// Renders a single receipt, whatever number of copies the layout asks for.
QImage ExtratoGrafico::renderizar(const LayoutExtrato& layout, int dpi) const {
    const ExtratoOpcoes& o = opcoes();
    const qreal pxPorMm = dpi / kMmPorPolegada;
    const int largura = qRound(larguraPapelMm(o) * pxPorMm);
    // One pixel is enough for measuring, since only its resolution matters: font metrics and
    // millimeters are derived from it. The final image must carry the same values, or lines could
    // break differently. At 203 dpi this is 7992 dots per meter.
    QImage medida(1, 1, QImage::Format_RGB32);
    medida.setDotsPerMeterX(qRound(dpi / 0.0254));
    medida.setDotsPerMeterY(qRound(dpi / 0.0254));
    const qreal util = largura - (o.margemEsquerda + o.margemDireita) * pxPorMm;
    const qreal conteudo = Desenho(o, &medida).altura(layout, util);
    // The extra pixel keeps rounding from cutting the last line.
    const int altura = qRound((o.margemTopo + o.margemFundo) * pxPorMm + conteudo) + 1;

    QImage img(largura, altura, QImage::Format_RGB32);
    img.setDotsPerMeterX(medida.dotsPerMeterX());
    img.setDotsPerMeterY(medida.dotsPerMeterY());
    img.fill(Qt::white);
    QPainter p(&img);
    Desenho(o, &img).desenha(p, layout, o.margemEsquerda * pxPorMm, o.margemTopo * pxPorMm, util);
    return img;
}

bool ExtratoGrafico::imprimirLayout(const LayoutExtrato& layout) {
    const ExtratoOpcoes& o = opcoes();
    QPrinter printer(QPrinter::HighResolution);
    // A PDF path takes precedence over any printer name; with neither, the system's default
    // printer is used.
    if (!m_pdf.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdf);
    } else {
        const QPrinterInfo info =
            m_impressora.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(m_impressora);
        if (info.isNull())
            return falha(m_impressora.isEmpty()
                             ? QStringLiteral("Nenhuma impressora padrão configurada no sistema")
                             : QStringLiteral("Impressora \"%1\" não encontrada").arg(m_impressora));
        printer.setPrinterName(info.printerName());
    }
    // Puts the origin at the corner of the paper, so that only the margins in the options apply.
    printer.setFullPage(true);
    printer.setDocName(layout.titulo.isEmpty() ? QStringLiteral("Extrato CF-e SAT") : layout.titulo);

    // The roll has no fixed length: the page is as long as the receipt.
    const qreal larguraMm = larguraPapelMm(o);
    const qreal utilMm = larguraMm - o.margemEsquerda - o.margemDireita;
    // Checked before measuring, because a zero or negative width would leave nothing to lay out.
    if (utilMm <= 10) return falha(QStringLiteral("Margens maiores que a largura da bobina"));
    qreal conteudoMm = 0;
    {
        Desenho d(o, &printer);
        // The measured height is in printer pixels and must go back to millimeters for the page
        // size: 1200 pixels at 600 dpi are 50.8 mm.
        conteudoMm = d.altura(layout, d.mm(utilMm)) * kMmPorPolegada / printer.logicalDpiY();
    }
    const qreal alturaMm = o.margemTopo + o.margemFundo + conteudoMm + 1;
    // ExactMatch keeps the custom size instead of replacing it with a similar standard one.
    printer.setPageSize(QPageSize(QSizeF(larguraMm, alturaMm), QPageSize::Millimeter,
                                  QStringLiteral("Bobina"), QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    bool ok = true;
    // Captures local variables by reference, so it must not be kept after this method returns. The
    // flag only ever changes to false, so one failed start among several calls is still reported
    // at the end.
    auto desenha = [&](QPrinter* pr) {
        QPainter p;
        if (!p.begin(pr)) {
            ok = false;
            return;
        }
        Desenho d(o, pr);
        for (int c = 0; c < qMax(1, layout.copias); ++c) {
            // The page break goes between copies only, which avoids a blank page at the end.
            if (c > 0) pr->newPage();
            d.desenha(p, layout, d.mm(o.margemEsquerda), d.mm(o.margemTopo), d.mm(utilMm));
        }
        p.end();
    };

    // With a preview, all painting happens inside that call and a false result counts as
    // cancelled; otherwise the receipt is drawn straight to the printer.
    if (o.mostraPreview && m_preview) {
        if (!m_preview(printer, desenha))
            return falha(QStringLiteral("Impressão do extrato cancelada pelo usuário"));
    } else {
        desenha(&printer);
    }
    if (!ok)
        return falha(m_pdf.isEmpty()
                         ? QStringLiteral("Não foi possível imprimir em \"%1\"").arg(printer.printerName())
                         : QStringLiteral("Não foi possível gravar o PDF %1").arg(m_pdf));
    return true;
}

} // namespace kpdv::sat
