/*
 * Tests the printed NFC-e receipt from the XML down to paper. documento() builds an NFC-e with its
 * QR code and protocol, MontaDanfeNFCe or MontaDanfeCancelamento turns it into a layout, and the
 * tests check that layout as text, as ESC/POS bytes, as an image or as a PDF. The local helpers
 * extract lines, the QR text and the symbol's position from those outputs. Expected figures come
 * from the fixed sale in Venda.h. The image and PDF tests run zbarimg, pdfinfo and pdftotext,
 * which must be installed.
 */
#include "tests/fiscal/nfce/Venda.h"

#include "fiscal/ImpressaoExtrato.h"
#include "fiscal/nfce/ClienteSefaz.h"
#include "fiscal/nfce/Danfe.h"
#include "fiscal/nfce/QrCode.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <functional>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

const QString kUrlQr = QStringLiteral("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
const QString kUrlChave = QStringLiteral("https://www.homologacao.nfce.fazenda.sp.gov.br/consulta");
// 228 hundredths are 2.28 inches, about 57.9 mm; 315 are about 80.0 mm.
constexpr int k58mm = 228; // hundredths of an inch
constexpr int k80mm = 315;

struct Documento {
    QString chave;
    QString qrCode;
    QByteArray nfe;     // the NFe element
    QByteArray procNFe; // with an authorisation protocol
};

// The first arg() call fills %1, the lowest marker, and the second fills %2 and %3 together.
// Protocol number and receipt time are constants that the expected receipts repeat.
QByteArray protocolo(const QString& chave, int tpAmb, const char* cStat = "100") {
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>%1</tpAmb><verAplic>SIM-1</verAplic>"
                          "<chNFe>%2</chNFe><dhRecbto>2026-12-15T10:30:07-03:00</dhRecbto>"
                          "<nProt>135260000000042</nProt><digVal>AAAA</digVal><cStat>%3</cStat>"
                          "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>")
        .arg(tpAmb)
        .arg(chave, QLatin1String(cStat))
        .toUtf8();
}

// The QR code's text: version 3 online, version 2 with the CSC's hash, and
// one as long as an offline one carrying a 2048-bit RSA signature.
enum class Qr { V3, V2, Longo };
const Qr kQrs[] = {Qr::V3, Qr::V2, Qr::Longo};

// The V3 case leaves the switch and shares the final return, so there is a result on every path.
QString textoQr(Qr qr, const QString& chave, int tpAmb) {
    switch (qr) {
    case Qr::V3:
        break;
    case Qr::V2:
        return QrCodeV2(kUrlQr, chave, tpAmb, 1, QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123"));
    case Qr::Longo:
        // The tail imitates an offline code in length only: 68 x 5 + 4 = 344 characters, the
        // base64 size of a 256-byte signature. It is not a real signature.
        return QrCodeV3(kUrlQr, chave, tpAmb) + QStringLiteral("|15|26.81|1|12345678909|") +
               QStringLiteral("Ab+9/").repeated(68) + QStringLiteral("XYZ=");
    }
    return QrCodeV3(kUrlQr, chave, tpAmb);
}

// Assembles one document in a forced order: sale and data must be complete before NFCe is built,
// its key is needed for the QR code, and the QR code is needed for the XML. The protocol added at
// the end carries the same key, which makes procNFe an authorised document.
Documento documento(int tpAmb = 2, const QString& cpf = {}, int tpEmis = 1, int numero = 123,
                    Qr qr = Qr::V3) {
    sat::CFe venda = test::vendaNFCe();
    venda.dest.cnpjCpf = cpf;
    // The name is set only together with a CPF, so the default document has an unidentified
    // consumer.
    if (!cpf.isEmpty()) venda.dest.xNome = QStringLiteral("MARIA DA SILVA");
    venda.infAdic.infCpl = QStringLiteral("Volte sempre");
    DadosNFCe dados = test::dadosNFCe(numero);
    dados.tpAmb = tpAmb;
    dados.tpEmis = tpEmis;
    const NFCe nfce(venda, dados);
    Documento d;
    d.chave = nfce.chave();
    d.qrCode = textoQr(qr, d.chave, tpAmb);
    d.nfe = nfce.xml(d.qrCode, kUrlChave);
    d.procNFe = ProcNFe(d.nfe, protocolo(d.chave, tpAmb));
    return d;
}

OpcoesDanfe opcoes(int largura = k80mm) {
    OpcoesDanfe o;
    o.extrato.larguraBobina = largura;
    return o;
}

QStringList linhas(const sat::LayoutExtrato& l) {
    return l.comoTexto().split(QLatin1Char('\n'));
}

// Returns the text of the first QR code line, or an empty string when the layout has none, which
// then fails the comparison with the document's code.
QString qrDoLayout(const sat::LayoutExtrato& l) {
    for (const sat::LinhaExtrato& linha : l.linhas)
        if (linha.tipo == sat::LinhaExtrato::Tipo::QRCode) return linha.texto;
    return {};
}

// Each file refused with an ExtratoErro whose text contains `mensagem`.
struct Recusa {
    const char* nome;
    QByteArray xml;
    const char* mensagem;
};
// The callback lets the receipt and the cancellation share this loop. Only ExtratoErro counts as a
// refusal: another exception type leaves the function and fails the test.
void esperaRecusas(const QList<Recusa>& casos, const std::function<void(const QByteArray&)>& monta) {
    for (const Recusa& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            monta(c.xml);
            ADD_FAILURE() << "aceito";
        } catch (const sat::ExtratoErro& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.mensagem))) << e.what();
        }
    }
}

} // namespace

// The whole receipt of a 3-item sale in homologation, consumer not identified.
TEST(Danfe, ReciboCompletoComoTexto) {
    const Documento d = documento();
    const sat::LayoutExtrato l = MontaDanfeNFCe(d.procNFe, opcoes());
    // The full text is compared, so a line added, moved or reworded in the layout needs the same
    // change here. Examples from the sale: 0.7550 x 12.990 prints as 9,81, and 30.00 paid on 26.81
    // prints a change of 3,19. The issuer's IE appears without the dots it has in the data.
    const QString esperado =
        QStringList{
            QStringLiteral("MERCADO TESTE LTDA"),
            QStringLiteral("CNPJ: 03.123.456/0001-90  IE: 111111111119"),
            QStringLiteral("RUA DAS FLORES, 100 - CENTRO - SAO PAULO - SP - CEP: 01001-000"),
            QStringLiteral("---"),
            QStringLiteral("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica"),
            QStringLiteral("---"),
            QStringLiteral("Código Descrição Qtde UN Vl Unit  Vl Total"),
            QStringLiteral("---"),
            QStringLiteral("1 PRODUTO 1 & CIA"),
            QStringLiteral("    2,0000 UN x 3,500  7,00"),
            QStringLiteral("2 PRODUTO 2 & CIA"),
            QStringLiteral("    0,7550 UN x 12,990  9,81"),
            QStringLiteral("3 PRODUTO 3 & CIA"),
            QStringLiteral("    1,0000 UN x 10,000  10,00"),
            QStringLiteral("---"),
            QStringLiteral("Qtde. total de itens  3"),
            QStringLiteral("Valor total R$  26,81"),
            QStringLiteral("Valor a Pagar R$  26,81"),
            QStringLiteral("FORMA PAGAMENTO  VALOR PAGO R$"),
            QStringLiteral("Dinheiro  20,00"),
            QStringLiteral("Cartão de Débito  10,00"),
            QStringLiteral("Troco R$  3,19"),
            QStringLiteral("---"),
            QStringLiteral("Informação dos Tributos Totais Incidentes (Lei Federal 12.741/2012)  R$ 2,10"),
            QStringLiteral("---"),
            QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"),
            QStringLiteral("---"),
            QStringLiteral("Consulte pela Chave de Acesso em"),
            kUrlChave,
            sat::agrupaChave(d.chave),
            QStringLiteral("---"),
            QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO"),
            QStringLiteral("---"),
            QStringLiteral("NFC-e nº 000000123 Série 001 15/12/2026 10:30:00"),
            QStringLiteral("Protocolo de Autorização: 135260000000042"),
            QStringLiteral("Data de Autorização: 15/12/2026 10:30:07"),
            QStringLiteral("[qrcode ") + d.qrCode + QLatin1Char(']'),
            QStringLiteral("---"),
            QStringLiteral("Volte sempre"),
        }
            .join(QLatin1Char('\n'));
    EXPECT_EQ(l.comoTexto(), esperado);
    EXPECT_EQ(qrDoLayout(l), d.qrCode);
    EXPECT_EQ(l.colunas, 48);
    EXPECT_EQ(l.copias, 1);
}

// Paper, environment, consumer and contingency change only their own lines.
TEST(Danfe, Variacoes) {
    // Offline in contingency: still pending, or authorised later (the texts stay).
    enum Emissao { Normal, Contingencia, ContingenciaAutorizada };
    // The entries of presentes and ausentes are compared with whole lines of the receipt, not with
    // parts of them.
    struct Caso {
        const char* nome;
        int largura, tpAmb;
        QString cpf;
        Emissao emissao;
        int colunas;
        QStringList presentes, ausentes;
    };
    const QString homolog = QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL");
    const QString naoIdent = QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO");
    const QString cont = QStringLiteral("EMITIDA EM CONTINGÊNCIA");
    const QString pendente = QStringLiteral("Pendente de autorização");
    const QString prot = QStringLiteral("Protocolo de Autorização: 135260000000042");
    // The CPF 12345678909 is expected with its punctuation, followed by the name on the same line.
    const QString ident = QStringLiteral("CONSUMIDOR - CPF: 123.456.789-09 - MARIA DA SILVA");
    // Most texts appear as present in some rows and absent in others, so a line printed
    // unconditionally fails at least one row. The homologation notice follows tpAmb 2, and the
    // pending notice goes away once there is a protocol.
    const Caso casos[] = {
        {"58 mm homologação", k58mm, 2, {}, Normal, 32, {homolog, naoIdent, prot}, {cont, pendente}},
        {"80 mm produção", k80mm, 1, {}, Normal, 48, {naoIdent, prot}, {homolog, cont, pendente}},
        {"58 mm identificado",
         k58mm,
         1,
         QStringLiteral("12345678909"),
         Normal,
         32,
         {ident, prot},
         {naoIdent, homolog}},
        {"80 mm contingência", k80mm, 2, {}, Contingencia, 48, {homolog, cont, pendente, naoIdent}, {prot}},
        {"58 mm contingência identificado",
         k58mm,
         1,
         QStringLiteral("12345678909"),
         Contingencia,
         32,
         {cont, pendente, ident},
         {prot, homolog, naoIdent}},
        {"80 mm contingência autorizada",
         k80mm,
         1,
         {},
         ContingenciaAutorizada,
         48,
         {cont, prot, naoIdent},
         {pendente, homolog}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Both contingency cases use tpEmis 9; what separates them is the XML passed on below.
        const Documento d = documento(c.tpAmb, c.cpf, c.emissao == Normal ? 1 : 9);
        // A pending contingency is the bare NFe without a protocol; the other two cases use
        // procNFe.
        const sat::LayoutExtrato l =
            MontaDanfeNFCe(c.emissao == Contingencia ? d.nfe : d.procNFe, opcoes(c.largura));
        const QStringList t = linhas(l);
        for (const QString& p : c.presentes)
            EXPECT_TRUE(t.contains(p)) << p.toStdString();
        for (const QString& a : c.ausentes)
            EXPECT_FALSE(t.contains(a)) << a.toStdString();
        EXPECT_EQ(l.colunas, c.colunas);
        EXPECT_EQ(qrDoLayout(l), d.qrCode);
        // The key in groups of four: one line, or two of whole groups on narrow paper.
        const QString grupos = sat::agrupaChave(d.chave);
        // The key is expected directly below the lookup address. Should the address be absent,
        // indexOf gives -1 and i becomes 0, the first line, so the comparison fails.
        const int i = t.indexOf(kUrlChave) + 1;
        // The 44 digits make 11 groups, 54 characters with the spaces. On narrow paper the first
        // line holds 6 groups (6 x 4 + 5 = 29 characters); the space at position 29 is dropped and
        // the other 5 groups start at 30.
        if (c.colunas == 48)
            EXPECT_EQ(t.value(i), grupos);
        else
            EXPECT_EQ(t.mid(i, 2), (QStringList{grupos.left(29), grupos.mid(30)}));
        // The fiscal messages come before the lookup, and the QR code after the number.
        EXPECT_LT(t.indexOf(QStringLiteral("Valor a Pagar R$  26,81")),
                  t.indexOf(QStringLiteral("Consulte pela Chave de Acesso em")));
        EXPECT_LT(t.indexOf(QStringLiteral("NFC-e nº 000000123 Série 001 15/12/2026 10:30:00")),
                  t.indexOf(QStringLiteral("[qrcode ") + d.qrCode + QLatin1Char(']')));
    }
}

TEST(Danfe, ResumidoSemItensEMensagemDoConsumidor) {
    OpcoesDanfe o = opcoes();
    o.resumido = true;
    o.mensagemConsumidor = QStringLiteral("Trocas em até 30 dias");
    const QStringList t = linhas(MontaDanfeNFCe(documento().procNFe, o));
    // The summary drops the item lines and their table heading, yet still states the item count
    // and the amount due.
    EXPECT_FALSE(t.contains(QStringLiteral("1 PRODUTO 1 & CIA")));
    EXPECT_FALSE(t.contains(QStringLiteral("Código Descrição Qtde UN Vl Unit  Vl Total")));
    EXPECT_TRUE(t.contains(QStringLiteral("Qtde. total de itens  3")));
    EXPECT_TRUE(t.contains(QStringLiteral("Valor a Pagar R$  26,81")));
    // The document's own message comes first and the configured one closes the receipt.
    EXPECT_EQ(t.mid(t.size() - 2), (QStringList{QStringLiteral("Volte sempre"), o.mensagemConsumidor}));
    // The setting's text is not repeated when the document already carries it.
    o.mensagemConsumidor = QStringLiteral("Volte sempre");
    EXPECT_EQ(linhas(MontaDanfeNFCe(documento().procNFe, o)).count(QStringLiteral("Volte sempre")), 1);
}

TEST(Danfe, RecusaOQueNaoEhNFCeAutorizada) {
    const Documento d = documento();
    QByteArray modelo55 = d.procNFe;
    modelo55.replace("<mod>65</mod>", "<mod>55</mod>");
    QByteArray semQr = d.procNFe;
    // The element is located by pattern and its exact text is then removed. This relies on the XML
    // having no line breaks, because the dot does not match one.
    semQr.replace(QRegularExpression(QStringLiteral("<infNFeSupl>.*</infNFeSupl>"))
                      .match(QString::fromUtf8(semQr))
                      .captured(0)
                      .toUtf8(),
                  "");
    // Number 124 instead of 123 is enough to give a different access key.
    const Documento outra = documento(2, {}, 1, 124);
    // Every case is matched by a piece of its message, so a refusal for another reason also fails.
    // The unprotocolled document is refused because its tpEmis is 1; the contingency cases above
    // show the same form accepted with 9.
    esperaRecusas(
        {
            {"vazio", {}, "não é um XML válido"},
            {"XML quebrado", d.procNFe.left(d.procNFe.size() / 2), "não é um XML válido"},
            {"outro documento", "<CFe><infCFe/></CFe>", "não é uma NFC-e"},
            {"modelo 55", modelo55, "modelo 55"},
            {"rejeitada", ProcNFe(d.nfe, protocolo(d.chave, 2, "302")), "não autorizada (302"},
            {"protocolo de outra chave", ProcNFe(d.nfe, protocolo(outra.chave, 2)), "outra NFC-e"},
            {"sem protocolo fora de contingência", d.nfe, "sem protocolo"},
            {"sem QR Code", semQr, "sem QR Code"},
        },
        [](const QByteArray& xml) { MontaDanfeNFCe(xml, opcoes()); });
}

namespace {

// Builds a cancellation event together with its registration answer. Passing chaveRet gives the
// answer a different key from the event's; left empty, both carry chave.
QByteArray evento(const QString& chave, const char* tpEvento, const char* cStat = "135",
                  const QString& chaveRet = {}) {
    // Only type 110112 gets the substitution details with a reference to the replacing NFC-e.
    // Other types, 110110 included, get the plain cancellation body, so that case can be told
    // apart by its type code alone.
    const bool subst = QByteArray(tpEvento) == "110112";
    const QString det =
        subst ? QStringLiteral(
                    "<descEvento>Cancelamento por substituicao</descEvento><cOrgaoAutor>35</cOrgaoAutor>"
                    "<tpAutor>1</tpAutor><verAplic>1</verAplic><nProt>135260000000042</nProt>"
                    "<xJust>Venda registrada em duplicidade</xJust>"
                    "<chNFeRef>35261203123456000190650010000001241123456780</chNFeRef>")
              : QStringLiteral("<descEvento>Cancelamento</descEvento><nProt>135260000000042</nProt>"
                               "<xJust>Cliente desistiu da compra</xJust>");
    return QStringLiteral(
               "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
               "<evento versao=\"1.00\"><infEvento Id=\"ID%2%1001\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>"
               "<CNPJ>03123456000190</CNPJ><chNFe>%1</chNFe><dhEvento>2026-12-15T11:00:00-03:00</dhEvento>"
               "<tpEvento>%2</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
               "<detEvento versao=\"1.00\">%3</detEvento></infEvento></evento>"
               "<retEvento "
               "versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SIM-1</verAplic><cOrgao>35</cOrgao>"
               "<cStat>%4</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>%5</chNFe>"
               "<tpEvento>%2</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-15T11:00:02-03:00"
               "</dhRegEvento><nProt>135260000000099</nProt></infEvento></retEvento></procEventoNFe>")
        .arg(chave, QLatin1String(tpEvento), det, QLatin1String(cStat), chaveRet.isEmpty() ? chave : chaveRet)
        .toUtf8();
}

} // namespace

TEST(Danfe, Cancelamento) {
    const Documento d = documento();
    const sat::LayoutExtrato l = MontaDanfeCancelamento(d.procNFe, evento(d.chave, "110111"), opcoes(k58mm));
    const QStringList t = linhas(l);
    // The receipt shows two protocols: the one ending in 42 authorised the NFC-e, the one ending
    // in 99 registered the cancellation. On 32 columns the first line of the key is again its
    // first 29 characters.
    for (const QString& s : {QStringLiteral("CANCELAMENTO DE NFC-e"),
                             QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"),
                             QStringLiteral("DADOS DA NFC-e CANCELADA"),
                             QStringLiteral("NFC-e nº 000000123 Série 001 15/12/2026 10:30:00"),
                             QStringLiteral("Protocolo de Autorização: 135260000000042"),
                             QStringLiteral("Valor total R$  26,81"), sat::agrupaChave(d.chave).left(29),
                             QStringLiteral("Protocolo: 135260000000099"),
                             QStringLiteral("Data do registro: 15/12/2026 11:00:02"),
                             QStringLiteral("Justificativa: Cliente desistiu da compra")})
        EXPECT_TRUE(t.contains(s)) << s.toStdString();
    // The QR code remains that of the cancelled NFC-e.
    EXPECT_EQ(qrDoLayout(l), d.qrCode);
    EXPECT_EQ(l.colunas, 32);

    // Substitution has a heading of its own and also prints the key of the replacing document.
    const QStringList s = linhas(MontaDanfeCancelamento(d.procNFe, evento(d.chave, "110112"), opcoes()));
    EXPECT_TRUE(s.contains(QStringLiteral("CANCELAMENTO POR SUBSTITUIÇÃO DE NFC-e")));
    EXPECT_TRUE(s.contains(QStringLiteral("NFC-e substituta: ") +
                           sat::agrupaChave(QStringLiteral("35261203123456000190650010000001241123456780"))));

    const Documento outra = documento(2, {}, 1, 124);
    // In the first four cases the event is well formed and differs in one respect: the key, the
    // type, the answer's status or the answer's key. The last passes an NFC-e where an event
    // belongs.
    esperaRecusas(
        {
            {"de outra NFC-e", evento(outra.chave, "110111"), "não é da NFC-e informada"},
            {"não é cancelamento", evento(d.chave, "110110"), "não é um cancelamento"},
            {"recusado", evento(d.chave, "110111", "573"), "não registrado (573"},
            {"registro de outra chave", evento(d.chave, "110111", "135", outra.chave), "outro documento"},
            {"não é evento", d.procNFe, "não é um evento"},
        },
        [&](const QByteArray& ev) { MontaDanfeCancelamento(d.procNFe, ev, opcoes()); });
}

namespace {

// Printable lines of ESC/POS bytes, each with the width it may take: the
// style commands before each line removed, condensed (ESC M 1) lines allowed
// 4/3 of the columns, the QR code's lines left out.
struct LinhaEscPos {
    QString texto;
    int largura = 0;
};
// Splits the printer bytes into lines and strips the style commands, so that only the characters
// that take up columns are counted.
QList<LinhaEscPos> linhasEscPos(const QByteArray& bytes, int colunas) {
    QList<LinhaEscPos> r;
    static const QRegularExpression comandos(QStringLiteral("\\x1b@|\\x1bt.|\\x1b[aEMd].|\\x1d[!V]."));
    // Kept outside the loop because the font stays selected across lines until another ESC M
    // command changes it.
    bool condensado = false;
    for (const QByteArray& l : bytes.split('\n')) {
        // The last font command in a line decides its width: 32 columns become 42 when condensed
        // and 48 become 64. This is read before the QR lines are skipped, so a font change in such
        // a line still counts.
        if (const qsizetype m = l.lastIndexOf("\x1bM"); m >= 0 && m + 2 < l.size())
            condensado = l[m + 2] == 1;
        if (l.contains("\x1d(k")) continue;
        // Latin-1 maps one byte to one character, so the text's size equals the number of bytes
        // printed.
        r.append({QString::fromLatin1(l).remove(comandos), condensado ? colunas * 4 / 3 : colunas});
    }
    return r;
}

} // namespace

// On ESC/POS the lines fit the paper's columns and the QR module gives at
// least 25 mm for the smallest symbol the printer may choose, within the head.
TEST(Danfe, EscPosColunasEQRCode) {
    for (const int largura : {k58mm, k80mm}) {
        // The three codes differ in length and so in symbol size, which makes the printer code
        // choose a module for short and long contents alike.
        for (const Qr qr : kQrs) {
            SCOPED_TRACE(QStringLiteral("%1, QR %2").arg(largura).arg(int(qr)).toStdString());
            const Documento d = documento(2, QStringLiteral("12345678909"), 1, 123, qr);
            const OpcoesDanfe o = opcoes(largura);
            const sat::LayoutExtrato l = MontaDanfeNFCe(d.procNFe, o);
            const QByteArray bytes = sat::ExtratoEscPos(o.extrato).gerarBytes(l);
            const int colunas = largura == k58mm ? 32 : 48;
            // Condensed lines carry 4/3 of the columns.
            bool pagamento = false;
            for (const LinhaEscPos& linha : linhasEscPos(bytes, colunas)) {
                EXPECT_LE(linha.texto.size(), linha.largura) << linha.texto.toStdString();
                // The two headings have 15 and 13 characters, 28 in all, so the gap is 4 spaces on
                // 32 columns and 20 on 48. Finding the line once shows that the right-hand column
                // reaches the paper's edge.
                pagamento |= linha.texto == QStringLiteral("FORMA PAGAMENTO") +
                                                QString(colunas - 28, QLatin1Char(' ')) +
                                                QStringLiteral("VALOR PAGO R$");
            }
            EXPECT_TRUE(pagamento);

            // This is the start of the command that sets the QR module size, and the size itself
            // is the byte after these seven. The length is given explicitly because the sequence
            // contains a zero byte, which would otherwise end it.
            const qsizetype i = bytes.indexOf(QByteArray("\x1d(k\x03\x00\x31\x43", 7));
            ASSERT_GE(i, 0);
            const int modulo = static_cast<unsigned char>(bytes[i + 7]);
            // Two symbol sizes are checked because the printer encodes the text itself: the
            // smaller one must still be large enough, and m.bytes must still fit across the head.
            const sat::ModulosQR m = sat::modulosQRCode(d.qrCode);
            ASSERT_GT(m.minimo, 0);
            // Dots become millimetres at 203 dots per inch. A symbol of 29 modules with 7 dots
            // each has 203 dots, or 25.4 mm, and passes; with 6 dots it would have about 21.8 mm.
            EXPECT_GE(modulo * m.minimo * 25.4 / 203, 25.0) << modulo << " x " << m.minimo;
            // At 12 dots per column the limit is 384 dots for 32 columns and 576 for 48.
            EXPECT_LE(modulo * m.bytes, colunas * 12);
        }
    }
}

namespace {

// zbarimg's reading of a PNG.
QString leQr(const QString& png) {
    // The --raw option leaves out the symbol type in front of the text, and trimming removes the
    // final line break. A timeout or an error exit gives an empty string, which fails the caller's
    // comparison.
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The QR code's box: the tallest run of rows with ink (text lines have gaps
// between them, the symbol has none) and the ink's extent across those rows.
QRect caixaQr(const QImage& img) {
    // Pixels darker than mid-grey count as ink, so light antialiased edges are left out.
    auto tinta = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
    int melhorInicio = 0, melhorAltura = 0, inicio = -1;
    // The loop runs one row past the image. That row counts as blank, which closes a run reaching
    // the bottom edge.
    for (int y = 0; y <= img.height(); ++y) {
        bool algum = false;
        for (int x = 0; y < img.height() && x < img.width() && !algum; ++x)
            algum = tinta(x, y);
        if (algum && inicio < 0) inicio = y;
        if (!algum && inicio >= 0) {
            // Rows inicio to y - 1 form the run, so its height is y - inicio; on a tie the upper
            // run is kept.
            if (y - inicio > melhorAltura) {
                melhorInicio = inicio;
                melhorAltura = y - inicio;
            }
            inicio = -1;
        }
    }
    // The start values lie outside the image on opposite sides, so the first dark pixel replaces
    // both.
    int esquerda = img.width(), direita = -1;
    for (int y = melhorInicio; y < melhorInicio + melhorAltura; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (tinta(x, y)) {
                esquerda = qMin(esquerda, x);
                direita = qMax(direita, x);
            }
    // Both edge columns belong to the symbol, hence the added one: ink from column 100 to 331 is
    // 232 pixels wide.
    return QRect(esquerda, melhorInicio, direita - esquerda + 1, melhorAltura);
}

} // namespace

// The graphic printer's QR code decodes back to the document's and measures
// at least 25 mm at the rendering resolution, on both papers.
TEST(Danfe, QRCodeGraficoLegivelCom25mm) {
    test::TempDir dir;
    for (const int largura : {k58mm, k80mm}) {
        for (const int dpi : {203, 300}) {
            // The long code is the demanding one: it has more modules for the same paper width and
            // must still decode.
            for (const Qr qr : kQrs) {
                SCOPED_TRACE(
                    QStringLiteral("%1 a %2 dpi, QR %3").arg(largura).arg(dpi).arg(int(qr)).toStdString());
                const Documento d = documento(2, QStringLiteral("12345678909"), 1, 123, qr);
                const OpcoesDanfe o = opcoes(largura);
                const QImage img =
                    sat::ExtratoGrafico(o.extrato).renderizar(MontaDanfeNFCe(d.procNFe, o), dpi);
                // The name does not include the QR kind, so each of the three rounds overwrites
                // the previous image; the decoding below must happen before the next round.
                const QString png = dir.file(QStringLiteral("danfe-%1-%2.png").arg(largura).arg(dpi));
                ASSERT_TRUE(img.save(png));
                EXPECT_EQ(leQr(png), d.qrCode);
                const QRect caixa = caixaQr(img);
                // A symbol is square, so this also shows that the box found is the QR code and not
                // a block of text.
                EXPECT_NEAR(caixa.width(), caixa.height(), 1);
                // The smallest passing widths are 200 pixels at 203 dpi and 296 at 300 dpi.
                EXPECT_GE(caixa.width() * 25.4 / dpi, 25.0) << caixa.width() << " px";
            }
        }
    }
    // Optional output: when the variable is set, its value is used as a path prefix and a receipt
    // and a cancellation are saved per paper, with endings such as "-228.png" and "-315-canc.png".
    // Nothing is asserted about them.
    if (const QByteArray saida = qgetenv("KPDV_DANFE_PNG"); !saida.isEmpty()) {
        const Documento d = documento(2, QStringLiteral("12345678909"));
        for (const int largura : {k58mm, k80mm}) {
            const OpcoesDanfe o = opcoes(largura);
            sat::ExtratoGrafico g(o.extrato);
            g.renderizar(MontaDanfeNFCe(d.procNFe, o), 203)
                .save(QString::fromLocal8Bit(saida) + QStringLiteral("-%1.png").arg(largura));
            g.renderizar(MontaDanfeCancelamento(d.procNFe, evento(d.chave, "110111"), o), 203)
                .save(QString::fromLocal8Bit(saida) + QStringLiteral("-%1-canc.png").arg(largura));
        }
    }
}

// An offline receipt goes to the printer in the copies the emitter asks
// for, in one job named after the NFC-e; the contingency's date and reason
// stay in the file only.
TEST(Danfe, ContingenciaEmVariasViasNumSoTrabalho) {
    test::TempDir dir;
    Documento d = documento(2, {}, 9);
    // The replacement changes its object in place, so it works on a copy and d.nfe stays as built.
    // The two fields are added by hand because documento() does not write them.
    const QByteArray nfe = QByteArray(d.nfe).replace(
        "</verProc>", "</verProc><dhCont>2026-12-15T10:29:00-03:00</dhCont><xJust>Falha de comunicacao com a "
                      "SEFAZ</xJust>");
    fiscal::ImpressoraSAT imp;
    imp.larguraBobina = k80mm;

    const QString pdf = dir.file(QStringLiteral("danfe.pdf"));
    // The fifth argument is the destination: a plain path gives the PDF read below, while the
    // "escpos:" prefix further down gives raw printer bytes. The last one is the number of copies.
    fiscal::ImprimeDanfeNFCe(imp, nfe, {}, {}, pdf, 2);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString meta = QString::fromUtf8(info.readAllStandardOutput());
    // One page per copy in a single file; (?m) lets the anchors match at each line of the pdfinfo
    // output.
    EXPECT_TRUE(meta.contains(QRegularExpression(QStringLiteral("(?m)^Pages:\\s+2$")))) << meta.toStdString();
    EXPECT_TRUE(meta.contains(
        QRegularExpression(QStringLiteral("(?m)^Title:\\s+DANFE NFC-e nº 000000123 Série 001$"))))
        << meta.toStdString();
    QProcess texto;
    texto.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(texto.waitForFinished(30000));
    const QString t = QString::fromUtf8(texto.readAllStandardOutput());
    // With "-" as target pdftotext writes to standard output. The notice is counted, not just
    // found, because both copies must carry it.
    EXPECT_EQ(t.count(QStringLiteral("EMITIDA EM CONTINGÊNCIA")), 2) << t.toStdString();
    EXPECT_EQ(t.count(QStringLiteral("Pendente de autorização")), 2);
    // The reason is present in the XML above but must not reach the paper.
    EXPECT_FALSE(t.contains(QStringLiteral("Falha de comunicacao")));

    // ESC/POS: both copies in one write, each with its own cut.
    const QString bruto = dir.file(QStringLiteral("danfe.bin"));
    // Both rounds write to the same path. The second must find exactly 3 copies, so an output that
    // appended to the file would fail with 4.
    for (const int vias : {1, 3}) {
        fiscal::ImprimeDanfeNFCe(imp, nfe, {}, {}, QStringLiteral("escpos:") + bruto, vias);
        QFile f(bruto);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The search stops before the first accented letter, whose byte depends on the printer's
        // code page.
        EXPECT_EQ(bytes.count("Pendente de autoriza"), vias);
        // The QR text goes out as plain bytes, so its occurrences show that each copy has its own
        // code.
        EXPECT_EQ(bytes.count(d.qrCode.toLatin1()), vias);
    }
}
