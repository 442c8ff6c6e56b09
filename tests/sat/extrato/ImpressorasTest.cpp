#include "platform/core/Cp1252.h"
#include "platform/sat/extrato/Extrato.h"
#include "tests/sat/extrato/Fixture.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::sat;
using namespace kpdv::sat::test;

namespace {

QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v)
        b.append(static_cast<char>(x));
    return b;
}

// GS k, function B, CODE128 set C of the key: 22 pairs after "{C".
QByteArray gsKDaChave() {
    QByteArray b = bytes({0x1D, 'k', 73, 24}) + "{C";
    for (int i = 0; i < 44; i += 2)
        b.append(static_cast<char>(kChave.mid(i, 2).toInt()));
    return b;
}

QByteArray qrArmazena(const QString& conteudo) {
    const QByteArray d = conteudo.toLatin1();
    const int n = d.size() + 3;
    return bytes({0x1D, '(', 'k', n & 0xFF, n >> 8, 49, 80, 48}) + d;
}

// Page objects of a PDF ("/Type /Page", not the "/Type /Pages" tree).
int paginasPdf(const QByteArray& pdf) {
    static const QRegularExpression pagina(QStringLiteral("/Type\\s*/Page[^s]"));
    int n = 0;
    for (auto it = pagina.globalMatch(QString::fromLatin1(pdf)); it.hasNext(); it.next())
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// ESC/POS

TEST(ExtratoEscPos, BytesDoExtratoNumArquivo) {
    kpdv::test::TempDir dir;
    ExtratoEscPos e;
    ASSERT_TRUE(e.setDestino(dir.file(QStringLiteral("cupom.prn"))));
    EXPECT_EQ(e.tipoDestino(), ExtratoEscPos::TipoDestino::Arquivo);
    ASSERT_TRUE(e.imprimirExtrato(cfeAutorizado())) << e.errorString().toStdString();
    const QByteArray b = ler(dir.file(QStringLiteral("cupom.prn")));

    EXPECT_TRUE(b.startsWith(bytes({0x1B, '@', 0x1B, 't', 16}))); // init, Windows-1252
    EXPECT_TRUE(b.contains(toCp1252(QStringLiteral("CUPOM FISCAL ELETRÔNICO - SAT"))));
    EXPECT_TRUE(b.contains("CUPOM FISCAL ELETR\xD4NICO - SAT")); // one byte for Ô
    EXPECT_TRUE(b.contains("Extrato No. 000123"));
    EXPECT_TRUE(b.contains(toCp1252(QStringLiteral("Cartão de Crédito"))));
    EXPECT_TRUE(b.contains("3524 0711 1111 1111 1111 5990 0004 0190 0012 3654 3216"));
    EXPECT_TRUE(b.contains(gsKDaChave()));
    EXPECT_TRUE(b.contains(qrArmazena(conteudoQRCode(cfeAutorizado()))));
    EXPECT_TRUE(b.contains(bytes({0x1D, '(', 'k', 3, 0, 49, 81, 48}))); // print the QR code
    EXPECT_TRUE(b.endsWith(bytes({0x1D, 'V', 1})));                     // cut
    // A label and its value share one line of 48 columns.
    const QByteArray total = QByteArray("TOTAL R$") + QByteArray(48 - 8 - 5, ' ') + "49,80\n";
    EXPECT_TRUE(b.contains(total));
    EXPECT_FALSE(b.contains(QByteArray("T E S T E")));

    // A control character in a document's text is not a printer command.
    CFe c = cfeAutorizado();
    c.det[0].prod.xProd = QStringLiteral("ARROZ\x1Bi");
    EXPECT_FALSE(e.gerarBytes(montaExtrato(c, false, {})).contains("ARROZ\x1Bi"));
    EXPECT_TRUE(e.gerarBytes(montaExtrato(c, false, {})).contains("ARROZ i"));
}

TEST(ExtratoEscPos, CopiasLinhasLongasECancelamento) {
    ExtratoOpcoes o;
    o.numeroCopias = 2;
    o.colunas = 32;
    ExtratoEscPos e(o);
    const QByteArray b = e.gerarBytes(montaExtrato(cfeAutorizado(), false, o));
    EXPECT_EQ(b.count(bytes({0x1B, '@'})), 2);
    EXPECT_EQ(b.count(bytes({0x1D, 'V', 1})), 2);

    // A long text breaks at blanks within the columns; its value ends the last line.
    LinhaExtrato longa;
    longa.texto = QStringLiteral("PRODUTO COM UMA DESCRICAO MUITO LONGA QUE NAO CABE NUMA LINHA SO");
    longa.direita = QStringLiteral("1.234,56");
    LayoutExtrato l;
    l.linhas = {longa};
    o.cortaPapel = false;
    o.numeroCopias = 1;
    QList<QByteArray> linhas = ExtratoEscPos(o).gerarBytes(l).mid(5).split('\n');
    ASSERT_TRUE(linhas.last().isEmpty());
    linhas.removeLast();
    ASSERT_GE(linhas.size(), 2);
    QByteArrayList palavras;
    for (const QByteArray& linha : linhas) {
        EXPECT_LE(linha.size(), 32) << linha.constData();
        palavras += linha.simplified().split(' ');
    }
    EXPECT_TRUE(linhas.last().endsWith(" 1.234,56"));
    EXPECT_EQ(linhas.last().size(), 32);
    palavras.removeLast();
    EXPECT_EQ(palavras.join(' '), longa.texto.toLatin1());

    const QByteArray canc =
        ExtratoEscPos().gerarBytes(montaExtratoCancelamento(cfeAutorizado(), cancelamento(), {}));
    EXPECT_TRUE(canc.contains(gsKDaChave()));
    EXPECT_TRUE(canc.contains(qrArmazena(conteudoQRCode(cancelamento()))));
    EXPECT_TRUE(canc.contains(toCp1252(QStringLiteral("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO"))));
}

TEST(ExtratoEscPos, LogoComoRaster) {
    kpdv::test::TempDir dir;
    QImage logo(16, 2, QImage::Format_RGB32);
    logo.fill(Qt::black);
    logo.setPixel(0, 1, qRgb(255, 255, 255));
    ASSERT_TRUE(logo.save(dir.file(QStringLiteral("logo.png"))));
    ExtratoOpcoes o;
    o.logo = dir.file(QStringLiteral("logo.png"));
    const QByteArray b = ExtratoEscPos(o).gerarBytes(montaExtrato(cfeAutorizado(), false, o));
    // GS v 0: 2 bytes per row, 2 rows; the white dot clears the first bit of row 2.
    EXPECT_TRUE(b.contains(bytes({0x1D, 'v', '0', 0, 2, 0, 2, 0, 0xFF, 0xFF, 0x7F, 0xFF})));
}

TEST(ExtratoEscPos, ImpressoraTcp) {
    QTcpServer servidor;
    ASSERT_TRUE(servidor.listen(QHostAddress::LocalHost, 0));
    ExtratoEscPos e;
    ASSERT_TRUE(e.setDestino(QStringLiteral("tcp:127.0.0.1:%1").arg(servidor.serverPort())));
    EXPECT_EQ(e.tipoDestino(), ExtratoEscPos::TipoDestino::Tcp);
    ASSERT_TRUE(e.imprimirExtrato(cfeAutorizado())) << e.errorString().toStdString();

    ASSERT_TRUE(servidor.waitForNewConnection(5000));
    QTcpSocket* s = servidor.nextPendingConnection();
    QByteArray recebido = s->readAll();
    while (s->state() == QAbstractSocket::ConnectedState && s->waitForReadyRead(2000))
        recebido += s->readAll();
    recebido += s->readAll();
    EXPECT_EQ(recebido, e.gerarBytes(montaExtrato(cfeAutorizado(), false, e.opcoes())));
}

TEST(ExtratoEscPos, ImpressoraAusenteEErroClaro) {
    QTcpServer fechado;
    ASSERT_TRUE(fechado.listen(QHostAddress::LocalHost, 0));
    const quint16 porta = fechado.serverPort();
    fechado.close();

    const QString destinos[] = {
        QStringLiteral("tcp:127.0.0.1:%1").arg(porta), // refused
        QStringLiteral("tcp:192.0.2.1:9100"),          // documentation network: no answer
        QStringLiteral("/dev/kpdv-impressora-inexistente"),
    };
    for (const QString& d : destinos) {
        ExtratoEscPos e;
        e.setTimeoutMs(300);
        ASSERT_TRUE(e.setDestino(d));
        EXPECT_FALSE(e.imprimirExtrato(cfeAutorizado())) << d.toStdString();
        EXPECT_FALSE(e.errorString().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/kpdv-impressora-inexistente")));

    ExtratoEscPos dispositivo;
    ASSERT_TRUE(dispositivo.setDestino(QStringLiteral("/dev/null")));
    EXPECT_EQ(dispositivo.tipoDestino(), ExtratoEscPos::TipoDestino::Dispositivo);
    EXPECT_TRUE(dispositivo.imprimirExtrato(cfeAutorizado())) << dispositivo.errorString().toStdString();

    ExtratoEscPos v6;
    ASSERT_TRUE(v6.setDestino(QStringLiteral("tcp:[::1]:9101")));
    EXPECT_EQ(v6.tipoDestino(), ExtratoEscPos::TipoDestino::Tcp);
    for (const char* ruim :
         {"", "tcp:", "tcp:host:0", "tcp:host:70000", "tcp:host:abc", "tcp:[::1", "tcp:[::1]x"}) {
        ExtratoEscPos e;
        EXPECT_FALSE(e.setDestino(QString::fromLatin1(ruim))) << ruim;
    }
    ExtratoEscPos semDestino;
    EXPECT_FALSE(semDestino.imprimirExtrato(cfeAutorizado()));

    ExtratoEscPos e;
    kpdv::test::TempDir dir;
    ASSERT_TRUE(e.setDestino(dir.file(QStringLiteral("x.prn"))));
    CFe semChave = cfeAutorizado();
    semChave.infCFe.Id.clear();
    EXPECT_FALSE(e.imprimirExtrato(semChave));
    EXPECT_TRUE(e.errorString().contains(QStringLiteral("chave de acesso")));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.prn"))));
}

// ---------------------------------------------------------------------------
// Graphic

TEST(ExtratoGrafico, PdfComUmaPaginaPorCopia) {
    kpdv::test::TempDir dir;
    ExtratoOpcoes o;
    o.numeroCopias = 2;
    ExtratoGrafico g(o);
    g.setArquivoPdf(dir.file(QStringLiteral("extrato.pdf")));
    ASSERT_TRUE(g.imprimirExtrato(cfeAutorizado())) << g.errorString().toStdString();
    const QByteArray pdf = ler(dir.file(QStringLiteral("extrato.pdf")));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_EQ(paginasPdf(pdf), 2);

    // Rasterised by an outside reader: 3 inches wide, and the page as long as
    // the receipt, so its bottom margin stays blank (nothing cut off).
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (!pdftoppm.isEmpty()) {
        QProcess p;
        p.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("100"),
                           QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"),
                           dir.file(QStringLiteral("extrato.pdf")), dir.file(QStringLiteral("pagina"))});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        const QImage img(dir.file(QStringLiteral("pagina.png")));
        ASSERT_FALSE(img.isNull());
        EXPECT_NEAR(img.width(), 300, 2);
        int ultimaTinta = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) ultimaTinta = y;
        EXPECT_GT(ultimaTinta, img.height() / 2);
        EXPECT_LT(ultimaTinta, img.height() - 5); // 2 mm of bottom margin at 100 dpi is ~8 rows
        if (const QByteArray saida = qgetenv("KPDV_EXTRATO_PNG"); !saida.isEmpty())
            img.save(QString::fromLocal8Bit(saida) + QStringLiteral(".pdf.png"));
    }

    g.setArquivoPdf(dir.file(QStringLiteral("canc.pdf")));
    g.setOpcoes({});
    ASSERT_TRUE(g.imprimirExtratoCancelamento(cfeAutorizado(), cancelamento()))
        << g.errorString().toStdString();
    EXPECT_EQ(paginasPdf(ler(dir.file(QStringLiteral("canc.pdf")))), 1);
}

TEST(ExtratoGrafico, ImagemComLarguraEMargensDaBobina) {
    ExtratoOpcoes o;
    o.larguraBobina = 300; // 3 inches
    o.margemTopo = 5;
    o.margemEsquerda = 4;
    ExtratoGrafico g(o);
    const QImage img = g.renderizar(montaExtrato(cfeAutorizado(), false, o), 200);
    EXPECT_EQ(img.width(), 600);
    EXPECT_GT(img.height(), img.width()); // a receipt is long
    auto linhaEmBranco = [&](int y) {
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) return false;
        return true;
    };
    auto colunaEmBranco = [&](int x) {
        for (int y = 0; y < img.height(); ++y)
            if (qGray(img.pixel(x, y)) < 128) return false;
        return true;
    };
    const int topo = qRound(5 * 200 / 25.4);
    const int esquerda = qRound(4 * 200 / 25.4);
    for (int y = 0; y < topo - 1; ++y)
        ASSERT_TRUE(linhaEmBranco(y)) << y;
    for (int x = 0; x < esquerda - 1; ++x)
        ASSERT_TRUE(colunaEmBranco(x)) << x;

    if (const QByteArray saida = qgetenv("KPDV_EXTRATO_PNG"); !saida.isEmpty()) {
        img.save(QString::fromLocal8Bit(saida));
        CFe h = cfeAutorizado();
        h.ide.tpAmb = TipoAmbiente::taHomologacao;
        g.renderizar(montaExtratoCancelamento(h, cancelamento(), o), 200)
            .save(QString::fromLocal8Bit(saida) + QStringLiteral(".canc.png"));
    }
}

TEST(ExtratoGrafico, PreviewPedido) {
    kpdv::test::TempDir dir;
    ExtratoOpcoes o;
    o.mostraPreview = true;
    ExtratoGrafico g(o);
    g.setArquivoPdf(dir.file(QStringLiteral("p.pdf")));
    int chamadas = 0;
    bool aceita = false;
    g.setPreview([&](QPrinter& printer, const std::function<void(QPrinter*)>& desenha) {
        ++chamadas;
        if (aceita) desenha(&printer);
        return aceita;
    });
    EXPECT_FALSE(g.imprimirExtrato(cfeAutorizado())); // closed without printing
    EXPECT_FALSE(g.errorString().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("p.pdf"))));
    aceita = true;
    EXPECT_TRUE(g.imprimirExtrato(cfeAutorizado()));
    EXPECT_EQ(chamadas, 2);
    EXPECT_EQ(paginasPdf(ler(dir.file(QStringLiteral("p.pdf")))), 1);
}

TEST(ExtratoGrafico, ImpressoraOuPdfIndisponivel) {
    ExtratoGrafico g;
    g.setImpressora(QStringLiteral("Impressora-Que-Nao-Existe"));
    EXPECT_FALSE(g.imprimirExtrato(cfeAutorizado()));
    EXPECT_TRUE(g.errorString().contains(QStringLiteral("Impressora-Que-Nao-Existe")));

    g.setArquivoPdf(QStringLiteral("/pasta-que-nao-existe/extrato.pdf"));
    EXPECT_FALSE(g.imprimirExtrato(cfeAutorizado()));
    EXPECT_FALSE(g.errorString().isEmpty());

    ExtratoOpcoes margens;
    margens.margemEsquerda = 40;
    margens.margemDireita = 40;
    ExtratoGrafico estreito(margens);
    kpdv::test::TempDir dir;
    estreito.setArquivoPdf(dir.file(QStringLiteral("m.pdf")));
    EXPECT_FALSE(estreito.imprimirExtrato(cfeAutorizado()));
}

TEST(ExtratoGrafico, ImpressoraPelaConfiguracao) {
    struct Caso {
        const char* nome;
        bool escpos;
    } casos[] = {
        {"tcp:10.0.0.5", true},      {"/dev/usb/lp0", true},  {"escpos:/tmp/cupom.prn", true},
        {"/tmp/extrato.PDF", false}, {"EPSON_TM_T20", false}, {"", false},
    };
    for (const Caso& c : casos) {
        QString erro;
        auto e = criaExtrato(QString::fromLatin1(c.nome), {}, &erro);
        ASSERT_TRUE(e) << c.nome << erro.toStdString();
        EXPECT_EQ(dynamic_cast<ExtratoEscPos*>(e.get()) != nullptr, c.escpos) << c.nome;
    }
    auto pdf = criaExtrato(QStringLiteral("/tmp/extrato.pdf"), {});
    EXPECT_EQ(static_cast<ExtratoGrafico*>(pdf.get())->arquivoPdf(), QStringLiteral("/tmp/extrato.pdf"));
    QString erro;
    EXPECT_FALSE(criaExtrato(QStringLiteral("tcp:host:99999"), {}, &erro));
    EXPECT_FALSE(erro.isEmpty());
}
