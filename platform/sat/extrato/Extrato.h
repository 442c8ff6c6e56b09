#pragma once

// Receipts (extratos) of an authorised CF-e and of its cancellation.
//
// montaExtrato / montaExtratoCancelamento turn the documents into a
// printer-neutral list of lines; the two printers below render that list:
// ExtratoEscPos as ESC/POS bytes (device file, TCP printer or plain file) and
// ExtratoGrafico through QPainter (system printer or PDF, optional preview).
// Every print returns false with errorString() set instead of throwing, so a
// missing printer or a document without a key never stops the checkout.

#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QPainter;
class QPrinter;

namespace kpdv::sat {

// Settings of the receipt printers. Field comments give the PARAMETROS_SAT
// column the caller copies into each field.
struct ExtratoOpcoes {
    // IMP_LARGURA_BOBINA: paper width in hundredths of an inch (300 = 76.2 mm,
    // the same reading the cash vouchers use).
    int larguraBobina = 300;
    // IMP_MARGEM_TOPO / _FUNDO / _ESQUERDA / _DIREITA, in millimetres.
    int margemTopo = 2;
    int margemFundo = 2;
    int margemEsquerda = 2;
    int margemDireita = 2;
    bool mostraPreview = false; // IMP_MOSTRA_PREVIEW = "S"
    int numeroCopias = 1;       // below 1 counts as 1
    bool imprimeQRCode = true;
    QString logo;        // image file; empty or unreadable: no logo
    int casasQCom = 4;   // quantity mask "0.0000"
    int casasVUnCom = 3; // unit price mask "0.000"
    QString textoLei12741 =
        QStringLiteral("Valor aproximado dos tributos deste cupom (conforme Lei Fed. 12.741/2012)");
    // Homologation banner: by default from ide/tpAmb of the document.
    enum class Banner { PeloDocumento, Sempre, Nunca };
    Banner bannerTeste = Banner::PeloDocumento;

    // ESC/POS only.
    int colunas = 48;            // characters per line in font A
    int larguraModuloBarras = 2; // GS w: 2 fits 44 digits on 80 mm paper
    int alturaBarras = 50;       // GS h, dots
    int tamanhoModuloQR = 4;     // GS ( k function 167, unless the line asks for a minimum side
    int dpiEscPos = 203;         // the printer's resolution (8 dots per mm)
    bool cortaPapel = true;
    int linhasAntesCorte = 3;
};

// One line of the receipt.
struct LinhaExtrato {
    enum class Tipo {
        Texto,         // texto on the left (wrapped), direita on the right
        Separador,     // full-width rule
        Preenchimento, // the full width filled with the character texto[0]
        Espaco,        // empty line
        CodigoBarras,  // Code 128 set C of texto (digits)
        QRCode,        // QR code of texto
        Logo,          // the image of ExtratoOpcoes::logo
    };
    enum class Alinhamento { Esquerda, Centro, Direita };

    Tipo tipo = Tipo::Texto;
    QString texto;
    QString direita;
    Alinhamento alinhamento = Alinhamento::Esquerda;
    bool negrito = false;
    bool grande = false;  // double height
    bool pequeno = false; // condensed font
    // QR code only: the smallest side on paper, in millimetres (0: the
    // printer's usual size). The module is sized for the symbol the text needs.
    int ladoMinimoMm = 0;

    bool operator==(const LinhaExtrato&) const = default;
};

struct LayoutExtrato {
    QList<LinhaExtrato> linhas;
    int copias = 1;
    // The print job's name (empty: the CF-e receipt's).
    QString titulo;
    // ESC/POS characters per line in font A for this receipt (0: ExtratoOpcoes::colunas).
    int colunas = 0;
    // Plain text of the texts (one per line, "texto  direita"), for logs and tests.
    QString comoTexto() const;
};

// Builds a layout line by line; the receipts add their own sections on top.
class MontadorLayout {
public:
    LinhaExtrato& texto(const QString& t, LinhaExtrato::Alinhamento a = LinhaExtrato::Alinhamento::Esquerda);
    LinhaExtrato& centro(const QString& t) { return texto(t, LinhaExtrato::Alinhamento::Centro); }
    // The label on the left, the value on the right.
    LinhaExtrato& valor(const QString& rotulo, const QString& v);
    // A centred line of another kind (rule, space, barcode, QR code, logo).
    LinhaExtrato& tipo(LinhaExtrato::Tipo t, const QString& conteudo = {});
    void separador() { tipo(LinhaExtrato::Tipo::Separador); }

protected:
    LayoutExtrato m_layout;
};

// A document that cannot make a receipt (no access key, no issue date...).
class ExtratoErro : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The layouts. Throw ExtratoErro when the document is not an authorised one.
// Resumido leaves out the item lines.
LayoutExtrato montaExtrato(const CFe& cfe, bool resumido, const ExtratoOpcoes& opcoes);
// The cancelled sale (its data, key, barcode and QR code) followed by the
// cancellation's data, key, barcode and QR code.
LayoutExtrato montaExtratoCancelamento(const CFe& cfe, const CFeCanc& canc, const ExtratoOpcoes& opcoes);

// Helpers of the layout.
// "3524 0711 ... 3216": the 44 digits in eleven groups of four.
QString agrupaChave(const QString& chave);
// QR code text: key|yyyyMMddHHmmss|vCFe with point and 2 places|CPF or CNPJ (empty
// when not identified)|assinaturaQRCODE.
QString conteudoQRCode(const CFe& cfe);
QString conteudoQRCode(const CFeCanc& canc);
// "12.345.678/0001-90" / "123.456.789-09"; other texts as they are.
QString formataCpfCnpj(const QString& digitos);
// "Cartão de Débito"... the name the receipts print for a payment code.
QString nomePagamento(CodigoMP mp);
// Font A characters per line of an ESC/POS printer on that paper (IMP_LARGURA_BOBINA):
// 32 on 58 mm paper, 48 on 80 mm.
int colunasDaBobina(int larguraBobina);
// The modules per side of the QR code of `conteudo` at error correction M:
// the fewest an encoding of the text needs (a printer may pick its own modes)
// and plain byte mode's; 0 when the text does not fit a QR code.
struct ModulosQR {
    int minimo = 0;
    int bytes = 0;
};
ModulosQR modulosQRCode(const QString& conteudo);

// Code 128 set C: the symbol values (start 105, the digit pairs, the check
// symbol mod 103, stop 106); empty when the text is empty, has an odd length or
// anything other than digits.
QList<int> code128C(const QString& digitos);
// The bars of those symbols as modules, '1' bar and '0' space (11 modules per
// symbol, 13 for the stop); empty when code128C is.
QString code128Modulos(const QList<int>& simbolos);

// ---------------------------------------------------------------------------
// The printers.

class ExtratoSAT {
public:
    explicit ExtratoSAT(ExtratoOpcoes opcoes = {});
    virtual ~ExtratoSAT();

    const ExtratoOpcoes& opcoes() const { return m_opcoes; }
    void setOpcoes(const ExtratoOpcoes& opcoes) { m_opcoes = opcoes; }

    bool imprimirExtrato(const CFe& cfe);
    bool imprimirExtratoResumido(const CFe& cfe);
    bool imprimirExtratoCancelamento(const CFe& cfe, const CFeCanc& canc);
    // Prints a layout already made (copies as layout.copias).
    bool imprimir(const LayoutExtrato& layout);

    QString errorString() const { return m_erro; }

protected:
    virtual bool imprimirLayout(const LayoutExtrato& layout) = 0;
    bool falha(const QString& erro);

private:
    ExtratoOpcoes m_opcoes;
    QString m_erro;
};

// Raw ESC/POS to a receipt printer. Text in Windows-1252 (ESC t 16), the key
// as GS k Code 128, the QR code with GS ( k.
class ExtratoEscPos : public ExtratoSAT {
public:
    enum class TipoDestino { Dispositivo, Tcp, Arquivo };

    explicit ExtratoEscPos(ExtratoOpcoes opcoes = {});

    // A device file (a path under /dev/: must exist, never created), a TCP
    // printer ("tcp:host" or "tcp:host:port", port 9100 by default) or any
    // other path: a file written anew. False with errorString() for an empty
    // text or a bad port.
    bool setDestino(const QString& destino);
    TipoDestino tipoDestino() const { return m_tipo; }
    QString destino() const { return m_destino; }
    // Connect and write time-out of the TCP printer and of a device file.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // The bytes of a layout, every copy included.
    QByteArray gerarBytes(const LayoutExtrato& layout) const;

protected:
    bool imprimirLayout(const LayoutExtrato& layout) override;

private:
    bool envia(const QByteArray& bytes);
    bool enviaDispositivo(const QByteArray& bytes);

    TipoDestino m_tipo = TipoDestino::Arquivo;
    QString m_destino;
    QString m_host;
    quint16 m_porta = 9100;
    int m_timeoutMs = 5000;
};

// Graphic receipt through QPainter: a system printer by name (empty: the
// default printer) or a PDF file; one page per copy, as long as the receipt,
// width and margins from the options.
class ExtratoGrafico : public ExtratoSAT {
public:
    explicit ExtratoGrafico(ExtratoOpcoes opcoes = {});

    void setImpressora(const QString& nome) {
        m_impressora = nome;
        m_pdf.clear();
    }
    void setArquivoPdf(const QString& caminho) { m_pdf = caminho; }
    QString impressora() const { return m_impressora; }
    QString arquivoPdf() const { return m_pdf; }

    // Shows the preview of a print and returns true when the user printed.
    // The default runs QPrintPreviewDialog; tests replace it.
    using Preview = std::function<bool(QPrinter& printer, const std::function<void(QPrinter*)>& desenha)>;
    void setPreview(Preview preview) { m_preview = std::move(preview); }

    // The first copy drawn on an image of the paper width at `dpi`.
    QImage renderizar(const LayoutExtrato& layout, int dpi = 203) const;

protected:
    bool imprimirLayout(const LayoutExtrato& layout) override;

private:
    QString m_impressora;
    QString m_pdf;
    Preview m_preview;
};

// The printer a setting names: "tcp:..." or a path under /dev/ gives an
// ExtratoEscPos with that destination, "escpos:" + a path an ExtratoEscPos
// writing that file; a name ending in ".pdf" a graphic PDF; any other text
// (empty: the default printer) a graphic system printer. Null, with *erro
// set, for an ESC/POS destination setDestino refuses.
std::unique_ptr<ExtratoSAT> criaExtrato(const QString& impressora, const ExtratoOpcoes& opcoes,
                                        QString* erro = nullptr);

} // namespace kpdv::sat
