#include "platform/sat/extrato/Extrato.h"
#include "tests/sat/extrato/Fixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace kpdv;
using namespace kpdv::sat;
using namespace kpdv::sat::test;

namespace {

QStringList textos(const LayoutExtrato& l) {
    QStringList t;
    for (const LinhaExtrato& linha : l.linhas)
        if (linha.tipo == LinhaExtrato::Tipo::Texto)
            t << (linha.direita.isEmpty() ? linha.texto : linha.texto + QLatin1Char('|') + linha.direita);
    return t;
}

QList<LinhaExtrato> doTipo(const LayoutExtrato& l, LinhaExtrato::Tipo tipo) {
    QList<LinhaExtrato> r;
    for (const LinhaExtrato& linha : l.linhas)
        if (linha.tipo == tipo) r << linha;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Code 128 set C

TEST(Code128, SimbolosComDigitoVerificador) {
    // check = (105 + 1*12 + 2*34 + 3*56) mod 103 = 44
    EXPECT_EQ(code128C(QStringLiteral("123456")), (QList<int>{105, 12, 34, 56, 44, 106}));
    EXPECT_EQ(code128C(QStringLiteral("0000")), (QList<int>{105, 0, 0, 2, 106}));
    // 99 in every position: (105 + 99 * (1+2+3+4)) mod 103 = 1095 mod 103 = 65
    EXPECT_EQ(code128C(QStringLiteral("99999999")), (QList<int>{105, 99, 99, 99, 99, 65, 106}));
}

TEST(Code128, RecusaTextoQueOConjuntoCNaoCodifica) {
    for (const char* t : {"", "123", "12a4", "12 34", "１２"})
        EXPECT_TRUE(code128C(QString::fromUtf8(t)).isEmpty()) << t;
}

TEST(Code128, ModulosDosPadroesPublicados) {
    EXPECT_EQ(code128Modulos({105}), QStringLiteral("11010011100"));   // start C
    EXPECT_EQ(code128Modulos({106}), QStringLiteral("1100011101011")); // stop
    EXPECT_EQ(code128Modulos({12}), QStringLiteral("10110011100"));
    EXPECT_EQ(code128Modulos({0}), QStringLiteral("11011001100"));
    EXPECT_TRUE(code128Modulos({107}).isEmpty());
}

TEST(Code128, TabelaSemPadraoTruncadoOuRepetido) {
    std::set<QString> vistos;
    for (int s = 0; s < 106; ++s) {
        const QString m = code128Modulos({s});
        ASSERT_EQ(m.size(), 11) << s;
        EXPECT_EQ(m.front(), QLatin1Char('1')) << s;
        EXPECT_EQ(m.back(), QLatin1Char('0')) << s;
        EXPECT_EQ(m.count(QLatin1Char('1')) % 2, 0) << s; // bars always cover an even number of modules
        EXPECT_TRUE(vistos.insert(m).second) << s;
    }
    // The 44-digit key: start, 22 pairs, check, stop.
    EXPECT_EQ(code128Modulos(code128C(kChave)).size(), 24 * 11 + 13);
}

// ---------------------------------------------------------------------------
// Helpers

TEST(ExtratoAjudas, ChaveEmOnzeGruposDeQuatro) {
    EXPECT_EQ(agrupaChave(kChave), QStringLiteral("3524 0711 1111 1111 1111 5990 0004 0190 0012 3654 3216"));
}

TEST(ExtratoAjudas, FormataCpfCnpj) {
    EXPECT_EQ(formataCpfCnpj(QStringLiteral("12345678909")), QStringLiteral("123.456.789-09"));
    EXPECT_EQ(formataCpfCnpj(QStringLiteral("11111111000191")), QStringLiteral("11.111.111/0001-91"));
    EXPECT_EQ(formataCpfCnpj(QStringLiteral("123")), QStringLiteral("123"));
}

TEST(ExtratoAjudas, ConteudoDoQRCode) {
    CFe c = cfeAutorizado();
    EXPECT_EQ(conteudoQRCode(c), kChave + QStringLiteral("|20240715143205|49.80|12345678909|") + kAssinatura);
    c.dest = {};
    c.total.vCFe = dec("1234.5");
    EXPECT_EQ(conteudoQRCode(c), kChave + QStringLiteral("|20240715143205|1234.50||") + kAssinatura);
    EXPECT_EQ(conteudoQRCode(cancelamento()),
              kChaveCanc + QStringLiteral("|20240715144010|49.80|12345678909|Q0FOQw=="));
}

// ---------------------------------------------------------------------------
// Layout of the sale

TEST(ExtratoVenda, CompletoTemEmitenteItensTotaisEChave) {
    const LayoutExtrato l = montaExtrato(cfeAutorizado(), false, {});
    const QStringList t = textos(l);
    for (const QString& esperado : {
             QStringLiteral("MERCADO EXEMPLO"),
             QStringLiteral("MERCADO EXEMPLO LTDA"),
             QStringLiteral("RUA DAS FLORES, 100 - CENTRO - SAO PAULO - CEP: 01001-000"),
             QStringLiteral("CNPJ: 11.111.111/0001-91  IE: 111111111111"),
             QStringLiteral("Extrato No. 000123"),
             QStringLiteral("CUPOM FISCAL ELETRÔNICO - SAT"),
             QStringLiteral("CPF/CNPJ do Consumidor: 123.456.789-09"),
             QStringLiteral("001 123 ARROZ TIPO 1 5KG"),
             QStringLiteral("    2,0000 UN X 21,900 (6,57)|43,80"),
             QStringLiteral("002 77 BANANA NANICA KG"),
             QStringLiteral("    1,2350 KG X 4,990|6,16"),
             QStringLiteral("    desconto sobre item|-0,16"),
             QStringLiteral("Total bruto de itens|49,96"),
             QStringLiteral("Total de descontos/acréscimos sobre item|-0,16"),
             QStringLiteral("TOTAL R$|49,80"),
             QStringLiteral("Cartão de Crédito|50,00"),
             QStringLiteral("Troco R$|0,20"),
             QStringLiteral(
                 "Valor aproximado dos tributos deste cupom (conforme Lei Fed. 12.741/2012)|R$ 6,57"),
             QStringLiteral("*Valor aproximado dos tributos do item"),
             QStringLiteral("SAT No. 900004019"),
             QStringLiteral("15/07/2024 - 14:32:05"),
             QStringLiteral("3524 0711 1111 1111 1111 5990 0004 0190 0012 3654 3216"),
         })
        EXPECT_TRUE(t.contains(esperado)) << esperado.toStdString() << "\n" << l.comoTexto().toStdString();

    ASSERT_EQ(doTipo(l, LinhaExtrato::Tipo::CodigoBarras).size(), 1);
    EXPECT_EQ(doTipo(l, LinhaExtrato::Tipo::CodigoBarras)[0].texto, kChave);
    ASSERT_EQ(doTipo(l, LinhaExtrato::Tipo::QRCode).size(), 1);
    EXPECT_EQ(doTipo(l, LinhaExtrato::Tipo::QRCode)[0].texto, conteudoQRCode(cfeAutorizado()));
    EXPECT_TRUE(doTipo(l, LinhaExtrato::Tipo::Preenchimento).isEmpty()); // production: no test banner
    // The issuer comes first, the key block last.
    EXPECT_LT(t.indexOf(QStringLiteral("MERCADO EXEMPLO")), t.indexOf(QStringLiteral("Extrato No. 000123")));
    EXPECT_LT(t.indexOf(QStringLiteral("TOTAL R$|49,80")), t.indexOf(QStringLiteral("SAT No. 900004019")));
}

TEST(ExtratoVenda, ResumidoNaoListaItens) {
    const LayoutExtrato completo = montaExtrato(cfeAutorizado(), false, {});
    const LayoutExtrato resumido = montaExtrato(cfeAutorizado(), true, {});
    const QString r = resumido.comoTexto();
    EXPECT_FALSE(r.contains(QStringLiteral("ARROZ")));
    EXPECT_FALSE(r.contains(QStringLiteral("#|COD|DESC")));
    EXPECT_FALSE(r.contains(QStringLiteral("tributos do item")));
    for (const char* mantido :
         {"Extrato No. 000123", "TOTAL R$  49,80", "Troco R$  0,20", "SAT No. 900004019", "R$ 6,57"})
        EXPECT_TRUE(r.contains(QString::fromUtf8(mantido))) << mantido;
    EXPECT_EQ(doTipo(resumido, LinhaExtrato::Tipo::QRCode), doTipo(completo, LinhaExtrato::Tipo::QRCode));
    EXPECT_LT(resumido.linhas.size(), completo.linhas.size());
}

TEST(ExtratoVenda, BannerDeTesteEmHomologacao) {
    CFe c = cfeAutorizado();
    c.ide.tpAmb = TipoAmbiente::taHomologacao;
    const LayoutExtrato l = montaExtrato(c, false, {});
    EXPECT_TRUE(textos(l).contains(QStringLiteral("= T E S T E =")));
    EXPECT_EQ(doTipo(l, LinhaExtrato::Tipo::Preenchimento).size(), 3);

    ExtratoOpcoes nunca;
    nunca.bannerTeste = ExtratoOpcoes::Banner::Nunca;
    EXPECT_FALSE(montaExtrato(c, false, nunca).comoTexto().contains(QStringLiteral("T E S T E")));
    ExtratoOpcoes sempre;
    sempre.bannerTeste = ExtratoOpcoes::Banner::Sempre;
    EXPECT_TRUE(
        montaExtrato(cfeAutorizado(), false, sempre).comoTexto().contains(QStringLiteral("T E S T E")));
}

TEST(ExtratoVenda, OpcoesQueMudamOLayout) {
    CFe c = cfeAutorizado();
    c.total.descAcrEntr = DescAcrEntr{dec("1.50"), std::nullopt};
    c.dest = {};
    c.infAdic.infCpl = QStringLiteral("Pedido 42\nVolte sempre");
    ExtratoOpcoes o;
    o.imprimeQRCode = false;
    o.numeroCopias = 3;
    o.casasQCom = 3;
    o.casasVUnCom = 2;
    o.logo = QStringLiteral("/caminho/logo.png");
    const LayoutExtrato l = montaExtrato(c, false, o);
    const QStringList t = textos(l);
    EXPECT_EQ(l.copias, 3);
    EXPECT_TRUE(doTipo(l, LinhaExtrato::Tipo::QRCode).isEmpty());
    EXPECT_EQ(l.linhas.first().tipo, LinhaExtrato::Tipo::Logo);
    EXPECT_TRUE(t.contains(QStringLiteral("    2,000 UN X 21,90 (6,57)|43,80")));
    EXPECT_TRUE(t.contains(QStringLiteral("Desconto sobre subtotal|-1,50")));
    EXPECT_TRUE(t.contains(QStringLiteral("Pedido 42")));
    EXPECT_TRUE(t.contains(QStringLiteral("Volte sempre")));
    EXPECT_FALSE(l.comoTexto().contains(QStringLiteral("Consumidor")));
}

TEST(ExtratoVenda, DocumentoNaoAutorizadoRecusado) {
    CFe semChave = cfeAutorizado();
    semChave.infCFe.Id.clear();
    CFe semData = cfeAutorizado();
    semData.ide.dEmi = QDate();
    CFe semTotal = cfeAutorizado();
    semTotal.total.vCFe.reset();
    for (const CFe& c : {semChave, semData, semTotal})
        EXPECT_THROW(montaExtrato(c, false, {}), ExtratoErro);
}

// ---------------------------------------------------------------------------
// Layout of the cancellation

TEST(ExtratoCancelamento, DuasChavesDoisQRCodes) {
    const LayoutExtrato l = montaExtratoCancelamento(cfeAutorizado(), cancelamento(), {});
    const QStringList t = textos(l);
    const int cancelado = t.indexOf(QStringLiteral("DADOS DO CUPOM FISCAL ELETRÔNICO CANCELADO"));
    const int deCanc = t.indexOf(QStringLiteral("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO"));
    ASSERT_GE(cancelado, 0);
    ASSERT_GT(deCanc, cancelado);
    EXPECT_TRUE(t.contains(QStringLiteral("Extrato No. 000124")));
    EXPECT_TRUE(t.contains(QStringLiteral("CANCELAMENTO")));
    EXPECT_TRUE(t.contains(QStringLiteral("TOTAL R$|49,80")));
    EXPECT_GT(t.indexOf(QStringLiteral("15/07/2024 - 14:32:05")), cancelado);
    EXPECT_GT(t.indexOf(QStringLiteral("15/07/2024 - 14:40:10")), deCanc);
    EXPECT_GT(t.indexOf(agrupaChave(kChaveCanc)), deCanc);

    const auto barras = doTipo(l, LinhaExtrato::Tipo::CodigoBarras);
    ASSERT_EQ(barras.size(), 2);
    EXPECT_EQ(barras[0].texto, kChave);
    EXPECT_EQ(barras[1].texto, kChaveCanc);
    const auto qr = doTipo(l, LinhaExtrato::Tipo::QRCode);
    ASSERT_EQ(qr.size(), 2);
    EXPECT_EQ(qr[0].texto, conteudoQRCode(cfeAutorizado()));
    EXPECT_EQ(qr[1].texto, conteudoQRCode(cancelamento()));
}

TEST(ExtratoCancelamento, CancelamentoDeOutroCupomRecusado) {
    CFeCanc outro = cancelamento();
    outro.chCanc = QStringLiteral("CFe35240711111111111111599000040190001259999990");
    EXPECT_THROW(montaExtratoCancelamento(cfeAutorizado(), outro, {}), ExtratoErro);
    CFeCanc semChave = cancelamento();
    semChave.Id.clear();
    EXPECT_THROW(montaExtratoCancelamento(cfeAutorizado(), semChave, {}), ExtratoErro);
}
