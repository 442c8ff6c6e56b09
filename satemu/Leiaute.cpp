/*
 * Checks the form of a sale or cancellation XML against a table of rules and returns the first
 * violation, or nothing when the text conforms. montaTabela builds the table on first use;
 * validaLeiaute then has the text parsed into a tree of No and walked from the root, each group
 * looking up its rules by its path. The order of a parent's rules in the table is the order
 * demanded of its children. The first error is kept in m_erro and ends the walk. Only form is
 * judged: no totals are added up and no two fields are compared.
 */
#include "satemu/Leiaute.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <vector>

namespace kpdv::satemu {

namespace {

// How a field's text is checked.
enum class Tipo {
    Grupo,  // child elements only
    Texto,  // a text of tMin..tMax characters without blanks at the ends or control characters
    Padrao, // the whole text matches the pattern
};

// One element (or attribute, "@name") of the layout under its parent. The
// rules of one parent are in document order; adjacent rules with the same
// non-zero `escolha` form one choice (exactly one of them, at the place of
// the first, with the first one's occurrences).
struct Regra {
    // Path from the root joined with '/', without positions, such as CFe/infCFe/det/prod. It must
    // equal the key that verificaGrupo builds on the way down, or the rule is never found.
    const char* pai = "";
    const char* nome = "";
    // For an attribute only min counts, since XML does not allow the same attribute twice in one
    // element.
    int min = 1;
    int max = 1;
    Tipo tipo = Tipo::Grupo;
    // Written without anchors, which montaTabela adds. The source text is kept beside the compiled
    // form because rejection messages quote it.
    QString padrao;         // Padrao
    int tMin = 0, tMax = 0; // Texto
    const char* rejeicao = "1999";
    // Name shown in messages; when null, nomeDe falls back to the element's own name.
    const char* descricao = nullptr;
    // 0 means no choice. The number only has to differ between neighbouring choices of one parent,
    // so 1 is reused all over the table.
    int escolha = 0;
    QString padrao007; // layout 0.07, when it differs
    QRegularExpression re{};
    QRegularExpression re007{};
};

constexpr const char* kErroLeiaute = "1999";

Regra base(const char* pai, const char* nome, int min, int max, Tipo tipo) {
    Regra r;
    r.pai = pai;
    r.nome = nome;
    r.min = min;
    r.max = max;
    r.tipo = tipo;
    return r;
}

// Takes no alert code, so a missing or repeated group is reported with the default one.
Regra grupo(const char* pai, const char* nome, int min, int max, int escolha = 0) {
    Regra r = base(pai, nome, min, max, Tipo::Grupo);
    r.escolha = escolha;
    return r;
}

Regra texto(const char* pai, const char* nome, int min, int max, int tMin, int tMax,
            const char* rejeicao = kErroLeiaute, const char* descricao = nullptr) {
    Regra r = base(pai, nome, min, max, Tipo::Texto);
    r.tMin = tMin;
    r.tMax = tMax;
    r.rejeicao = rejeicao;
    r.descricao = descricao;
    return r;
}

Regra padrao(const char* pai, const char* nome, int min, int max, const char* expressao,
             const char* rejeicao = kErroLeiaute, const char* descricao = nullptr, int escolha = 0) {
    Regra r = base(pai, nome, min, max, Tipo::Padrao);
    r.padrao = QString::fromLatin1(expressao);
    r.rejeicao = rejeicao;
    r.descricao = descricao;
    r.escolha = escolha;
    return r;
}

// A decimal with up to `inteiros` integer digits (no leading zero) and
// casasMin..casasMax places, always written with its places.
Regra decimal(const char* pai, const char* nome, int min, int max, int inteiros, int casasMin, int casasMax,
              const char* rejeicao = kErroLeiaute, const char* descricao = nullptr, int escolha = 0) {
    // With inteiros 13 and two places this gives (0|[1-9][0-9]{0,12})\.[0-9]{2,2}: "0.50" and
    // "12.30" match, while "012.30", "12" and "12.3" do not. One is subtracted because the first
    // digit has its own class, so inteiros must be at least 1.
    const QString expressao =
        QStringLiteral("(0|[1-9][0-9]{0,%1})\\.[0-9]{%2,%3}").arg(inteiros - 1).arg(casasMin).arg(casasMax);
    Regra r = base(pai, nome, min, max, Tipo::Padrao);
    r.padrao = expressao;
    r.rejeicao = rejeicao;
    r.descricao = descricao;
    r.escolha = escolha;
    return r;
}

// Adjacent string literals join at compile time, which works with macros but not with constants:
// DET "/prod" becomes "CFe/infCFe/det/prod".
#define CFE "CFe/infCFe"
#define DET CFE "/det"
#define IMP DET "/imposto"
#define CANC "CFeCanc/infCFe"

// The groups shared by PIS and COFINS: the value (vBC and rate) or the
// quantity form (qBCProd and vAliqProd).
void pisCofins(std::vector<Regra>& t, const char* pai, const char* aliq, int escolha) {
    // Four rules forming two successive choices: first vBC or qBCProd, then the rate or vAliqProd.
    // The second pair takes escolha + 1 because four neighbours with one number would merge into a
    // single place that admits just one of them.
    t.push_back(decimal(pai, "vBC", 1, 1, 13, 2, 2, kErroLeiaute, "Base de cálculo", escolha));
    t.push_back(decimal(pai, "qBCProd", 1, 1, 12, 4, 4, kErroLeiaute, "Quantidade vendida", escolha));
    t.push_back(decimal(pai, aliq, 1, 1, 1, 4, 4, kErroLeiaute, "Alíquota (fração, 4 casas)", escolha + 1));
    t.push_back(decimal(pai, "vAliqProd", 1, 1, 11, 4, 4, kErroLeiaute, "Alíquota em reais", escolha + 1));
}

// Only the order among rules of the same parent matters; those of different parents may be mixed.
// A new group needs a grupo line under its parent as well as rules under its own path. A group
// with no rules, such as emit in the cancellation, accepts nothing but an empty element.
std::vector<Regra> montaTabela() {
    std::vector<Regra> t{
        // Sale.
        grupo("CFe", "infCFe", 1, 1),
        padrao(CFE, "@versaoDadosEnt", 1, 1, "0\\.0[78]", kErroLeiaute, "Versão do leiaute"),
        grupo(CFE, "ide", 1, 1),
        grupo(CFE, "emit", 1, 1),
        grupo(CFE, "dest", 1, 1),
        grupo(CFE, "entrega", 0, 1),
        grupo(CFE, "det", 1, 500),
        grupo(CFE, "total", 1, 1),
        grupo(CFE, "pgto", 1, 1),
        grupo(CFE, "infAdic", 0, 1),

        padrao(CFE "/ide", "CNPJ", 1, 1, "[0-9]{14}", "1450", "CNPJ da Software House"),
        texto(CFE "/ide", "signAC", 1, 1, 1, 344, "1452", "Assinatura do AC"),
        padrao(CFE "/ide", "numeroCaixa", 1, 1, "[0-9]{3}", "1230", "Número do caixa"),

        padrao(CFE "/emit", "CNPJ", 1, 1, "[0-9]{14}", "1207", "CNPJ do emitente"),
        padrao(CFE "/emit", "IE", 1, 1, "[0-9]{2,14}", "1209", "IE do emitente"),
        texto(CFE "/emit", "IM", 0, 1, 1, 15, kErroLeiaute, "IM do emitente"),
        padrao(CFE "/emit", "cRegTribISSQN", 0, 1, "[1-6]", kErroLeiaute,
               "Regime especial de tributação do ISSQN"),
        padrao(CFE "/emit", "indRatISSQN", 1, 1, "[SN]", kErroLeiaute, "Indicador de rateio do ISSQN"),

        padrao(CFE "/dest", "CNPJ", 0, 1, "[0-9]{14}", "1235", "CNPJ do destinatário", 1),
        padrao(CFE "/dest", "CPF", 0, 1, "[0-9]{11}", "1235", "CPF do destinatário", 1),
        texto(CFE "/dest", "xNome", 0, 1, 2, 60, kErroLeiaute, "Nome do destinatário"),

        texto(CFE "/entrega", "xLgr", 1, 1, 2, 60),
        texto(CFE "/entrega", "nro", 1, 1, 1, 60),
        texto(CFE "/entrega", "xCpl", 0, 1, 1, 60),
        texto(CFE "/entrega", "xBairro", 1, 1, 1, 60),
        texto(CFE "/entrega", "xMun", 1, 1, 2, 60),
        padrao(CFE "/entrega", "UF", 1, 1, "[A-Z]{2}"),

        padrao(DET, "@nItem", 1, 1, "[1-9][0-9]{0,2}", kErroLeiaute, "Número do item"),
        grupo(DET, "prod", 1, 1),
        grupo(DET, "imposto", 1, 1),
        texto(DET, "infAdProd", 0, 1, 1, 500),

        texto(DET "/prod", "cProd", 1, 1, 1, 60, kErroLeiaute, "Código do produto"),
        padrao(DET "/prod", "cEAN", 0, 1, "[0-9]{8}|[0-9]{12,14}", kErroLeiaute,
               "GTIN (8, 12, 13 ou 14 dígitos)"),
        texto(DET "/prod", "xProd", 1, 1, 1, 120, kErroLeiaute, "Descrição do produto"),
        padrao(DET "/prod", "NCM", 0, 1, "[0-9]{2}|[0-9]{8}", kErroLeiaute, "NCM (2 ou 8 dígitos)"),
        padrao(DET "/prod", "CEST", 0, 1, "[0-9]{7}", kErroLeiaute, "CEST (7 dígitos)"),
        padrao(DET "/prod", "CFOP", 1, 1, "5[0-9]{3}", "1320",
               "CFOP (venda a consumidor dentro do estado: 5xxx)"),
        texto(DET "/prod", "uCom", 1, 1, 1, 6, kErroLeiaute, "Unidade comercial"),
        decimal(DET "/prod", "qCom", 1, 1, 11, 4, 4, "1320", "Quantidade (4 casas)"),
        decimal(DET "/prod", "vUnCom", 1, 1, 9, 2, 3, "1320", "Valor unitário (2 ou 3 casas)"),
        padrao(DET "/prod", "indRegra", 1, 1, "[AT]", kErroLeiaute, "Regra de cálculo (A ou T)"),
        decimal(DET "/prod", "vDesc", 0, 1, 13, 2, 2, "1350", "Desconto do item"),
        decimal(DET "/prod", "vOutro", 0, 1, 13, 2, 2, kErroLeiaute, "Outras despesas do item"),
        grupo(DET "/prod", "obsFiscoDet", 0, 10),
        texto(DET "/prod/obsFiscoDet", "@xCampoDet", 1, 1, 1, 20),
        texto(DET "/prod/obsFiscoDet", "xTextoDet", 1, 1, 1, 60),

        decimal(IMP, "vItem12741", 0, 1, 13, 2, 2, kErroLeiaute, "Tributos aproximados do item"),
        grupo(IMP, "ICMS", 1, 1, 1),
        grupo(IMP, "ISSQN", 1, 1, 1),
        grupo(IMP, "PIS", 1, 1),
        grupo(IMP, "PISST", 0, 1),
        grupo(IMP, "COFINS", 1, 1),
        grupo(IMP, "COFINSST", 0, 1),

        grupo(IMP "/ICMS", "ICMS00", 1, 1, 1),
        grupo(IMP "/ICMS", "ICMS40", 1, 1, 1),
        grupo(IMP "/ICMS", "ICMSSN102", 1, 1, 1),
        grupo(IMP "/ICMS", "ICMSSN900", 1, 1, 1),
        padrao(IMP "/ICMS/ICMS00", "Orig", 1, 1, "[0-8]", kErroLeiaute, "Origem da mercadoria"),
        padrao(IMP "/ICMS/ICMS00", "CST", 1, 1, "00|20|90", kErroLeiaute,
               "CST do grupo ICMS00 (00, 20 ou 90)"),
        decimal(IMP "/ICMS/ICMS00", "pICMS", 1, 1, 3, 2, 2, kErroLeiaute, "Alíquota do ICMS"),
        padrao(IMP "/ICMS/ICMS40", "Orig", 1, 1, "[0-8]", kErroLeiaute, "Origem da mercadoria"),
        padrao(IMP "/ICMS/ICMS40", "CST", 1, 1, "40|41|50|60", kErroLeiaute,
               "CST do grupo ICMS40 (40, 41, 50 ou 60)"),
        padrao(IMP "/ICMS/ICMSSN102", "Orig", 1, 1, "[0-8]", kErroLeiaute, "Origem da mercadoria"),
        padrao(IMP "/ICMS/ICMSSN102", "CSOSN", 1, 1, "102|300|400|500", kErroLeiaute,
               "CSOSN do grupo ICMSSN102 (102, 300, 400 ou 500)"),
        padrao(IMP "/ICMS/ICMSSN900", "Orig", 1, 1, "[0-8]", kErroLeiaute, "Origem da mercadoria"),
        padrao(IMP "/ICMS/ICMSSN900", "CSOSN", 1, 1, "900", kErroLeiaute, "CSOSN do grupo ICMSSN900 (900)"),
        decimal(IMP "/ICMS/ICMSSN900", "pICMS", 1, 1, 3, 2, 2, kErroLeiaute, "Alíquota do ICMS"),

        grupo(IMP "/PIS", "PISAliq", 1, 1, 1),
        grupo(IMP "/PIS", "PISQtde", 1, 1, 1),
        grupo(IMP "/PIS", "PISNT", 1, 1, 1),
        grupo(IMP "/PIS", "PISSN", 1, 1, 1),
        grupo(IMP "/PIS", "PISOutr", 1, 1, 1),
        padrao(IMP "/PIS/PISAliq", "CST", 1, 1, "01|02", kErroLeiaute, "CST do grupo PISAliq (01 ou 02)"),
        decimal(IMP "/PIS/PISAliq", "vBC", 1, 1, 13, 2, 2, kErroLeiaute, "Base de cálculo do PIS"),
        decimal(IMP "/PIS/PISAliq", "pPIS", 1, 1, 1, 4, 4, kErroLeiaute, "Alíquota do PIS (fração, 4 casas)"),
        padrao(IMP "/PIS/PISQtde", "CST", 1, 1, "03", kErroLeiaute, "CST do grupo PISQtde (03)"),
        decimal(IMP "/PIS/PISQtde", "qBCProd", 1, 1, 12, 4, 4, kErroLeiaute, "Quantidade vendida"),
        decimal(IMP "/PIS/PISQtde", "vAliqProd", 1, 1, 11, 4, 4, kErroLeiaute, "Alíquota do PIS em reais"),
        padrao(IMP "/PIS/PISNT", "CST", 1, 1, "0[4-9]", kErroLeiaute, "CST do grupo PISNT (04 a 09)"),
        padrao(IMP "/PIS/PISSN", "CST", 1, 1, "49", kErroLeiaute, "CST do grupo PISSN (49)"),
        padrao(IMP "/PIS/PISOutr", "CST", 1, 1, "99", kErroLeiaute, "CST do grupo PISOutr (99)"),

        grupo(IMP "/COFINS", "COFINSAliq", 1, 1, 1),
        grupo(IMP "/COFINS", "COFINSQtde", 1, 1, 1),
        grupo(IMP "/COFINS", "COFINSNT", 1, 1, 1),
        grupo(IMP "/COFINS", "COFINSSN", 1, 1, 1),
        grupo(IMP "/COFINS", "COFINSOutr", 1, 1, 1),
        padrao(IMP "/COFINS/COFINSAliq", "CST", 1, 1, "01|02", kErroLeiaute,
               "CST do grupo COFINSAliq (01 ou 02)"),
        decimal(IMP "/COFINS/COFINSAliq", "vBC", 1, 1, 13, 2, 2, kErroLeiaute, "Base de cálculo da COFINS"),
        decimal(IMP "/COFINS/COFINSAliq", "pCOFINS", 1, 1, 1, 4, 4, kErroLeiaute,
                "Alíquota da COFINS (fração, 4 casas)"),
        padrao(IMP "/COFINS/COFINSQtde", "CST", 1, 1, "03", kErroLeiaute, "CST do grupo COFINSQtde (03)"),
        decimal(IMP "/COFINS/COFINSQtde", "qBCProd", 1, 1, 12, 4, 4, kErroLeiaute, "Quantidade vendida"),
        decimal(IMP "/COFINS/COFINSQtde", "vAliqProd", 1, 1, 11, 4, 4, kErroLeiaute,
                "Alíquota da COFINS em reais"),
        padrao(IMP "/COFINS/COFINSNT", "CST", 1, 1, "0[4-9]", kErroLeiaute,
               "CST do grupo COFINSNT (04 a 09)"),
        padrao(IMP "/COFINS/COFINSSN", "CST", 1, 1, "49", kErroLeiaute, "CST do grupo COFINSSN (49)"),
        padrao(IMP "/COFINS/COFINSOutr", "CST", 1, 1, "99", kErroLeiaute, "CST do grupo COFINSOutr (99)"),

        decimal(IMP "/ISSQN", "vDeducISSQN", 1, 1, 13, 2, 2, kErroLeiaute, "Dedução do ISSQN"),
        padrao(IMP "/ISSQN", "vAliq", 1, 1, "[0-9]{3}\\.[0-9]{2}", kErroLeiaute,
               "Alíquota do ISSQN (000.00)"),
        padrao(IMP "/ISSQN", "cMunFG", 0, 1, "[0-9]{7}", kErroLeiaute, "Município do fato gerador"),
        padrao(IMP "/ISSQN", "cListServ", 0, 1, "[0-9]{2}\\.[0-9]{2}", kErroLeiaute,
               "Item da lista de serviços"),
        texto(IMP "/ISSQN", "cServTribMun", 0, 1, 1, 20, kErroLeiaute, "Código de tributação do município"),
        padrao(IMP "/ISSQN", "cNatOp", 1, 1, "0[1-8]", kErroLeiaute, "Natureza da operação do ISSQN"),
        padrao(IMP "/ISSQN", "indIncFisc", 1, 1, "[12]", kErroLeiaute, "Indicador de incentivo fiscal"),

        grupo(CFE "/total", "DescAcrEntr", 0, 1),
        decimal(CFE "/total", "vCFeLei12741", 0, 1, 13, 2, 2, kErroLeiaute, "Tributos aproximados do CF-e"),
        decimal(CFE "/total/DescAcrEntr", "vDescSubtot", 1, 1, 13, 2, 2, "1350", "Desconto sobre o subtotal",
                1),
        decimal(CFE "/total/DescAcrEntr", "vAcresSubtot", 1, 1, 13, 2, 2, "1350",
                "Acréscimo sobre o subtotal", 1),

        grupo(CFE "/pgto", "MP", 1, 10),
        padrao(CFE "/pgto/MP", "cMP", 1, 1, "0[1-5]|1[0-35-9]|90|99", "1472", "Código do meio de pagamento"),
        decimal(CFE "/pgto/MP", "vMP", 1, 1, 13, 2, 2, "1472", "Valor do meio de pagamento"),
        padrao(CFE "/pgto/MP", "cAdmC", 0, 1, "[0-9]{3}", kErroLeiaute, "Credenciadora do cartão"),

        texto(CFE "/infAdic", "infCpl", 0, 1, 1, 5000, kErroLeiaute, "Informações complementares"),

        // Cancellation.
        grupo("CFeCanc", "infCFe", 1, 1),
        padrao(CANC, "@chCanc", 1, 1, "CFe[0-9]{44}", kErroLeiaute, "Chave do CF-e a cancelar"),
        grupo(CANC, "ide", 1, 1),
        grupo(CANC, "emit", 1, 1),
        grupo(CANC, "dest", 1, 1),
        grupo(CANC, "total", 1, 1),
        grupo(CANC, "infAdic", 0, 1),
        padrao(CANC "/ide", "CNPJ", 1, 1, "[0-9]{14}", "1450", "CNPJ da Software House"),
        texto(CANC "/ide", "signAC", 1, 1, 1, 344, "1452", "Assinatura do AC"),
        padrao(CANC "/ide", "numeroCaixa", 1, 1, "[0-9]{3}", "1230", "Número do caixa"),
        padrao(CANC "/dest", "CNPJ", 0, 1, "[0-9]{14}", "1235", "CNPJ do destinatário", 1),
        padrao(CANC "/dest", "CPF", 0, 1, "[0-9]{11}", "1235", "CPF do destinatário", 1),
        texto(CANC "/infAdic", "infCpl", 0, 1, 1, 5000),
    };
    // The payment means of layout 0.07 end at 13 (99 other).
    for (Regra& r : t)
        if (qstrcmp(r.pai, CFE "/pgto/MP") == 0 && qstrcmp(r.nome, "cMP") == 0)
            r.padrao007 = QStringLiteral("0[1-5]|1[0-3]|99");
    // PISOutr / COFINSOutr and the ST groups: the value or the quantity form.
    pisCofins(t, IMP "/PIS/PISOutr", "pPIS", 1);
    // Appending works because order counts per parent: for PISOutr the CST rule is already in the
    // table and stays first, while PISST has no CST and begins with the choice itself.
    pisCofins(t, IMP "/PISST", "pPIS", 1);
    pisCofins(t, IMP "/COFINS/COFINSOutr", "pCOFINS", 1);
    pisCofins(t, IMP "/COFINSST", "pCOFINS", 1);

    // Has to run after the last push_back and after padrao007 is filled in, or the rules added by
    // pisCofins and the 0.07 pattern would stay uncompiled. Rules made by decimal are of type
    // Padrao too and are compiled here.
    for (Regra& r : t) {
        if (r.tipo != Tipo::Padrao) continue;
        // anchoredPattern also wraps the expression in a group, so the anchors hold for all
        // alternatives: "00|20|90" refuses "200", which contains two of them.
        r.re = QRegularExpression(QRegularExpression::anchoredPattern(r.padrao));
        if (!r.padrao007.isEmpty())
            r.re007 = QRegularExpression(QRegularExpression::anchoredPattern(r.padrao007));
    }
    return t;
}

#undef CFE
#undef DET
#undef IMP
#undef CANC

// The static local is initialised once, even when several threads arrive together. The vector
// never changes afterwards, so the Regra pointers handed out by regrasDe stay valid.
const std::vector<Regra>& tabela() {
    static const std::vector<Regra> t = montaTabela();
    return t;
}

// One parsed element, owning its children by value. Since C++17 std::vector may be declared with
// the still incomplete No.
struct No {
    QString nome;
    QXmlStreamAttributes atributos;
    QString texto; // non-blank text directly inside
    std::vector<No> filhos;
};

// The layout nests seven levels; anything far deeper is refused before it
// can exhaust the stack.
constexpr int kProfundidadeMaxima = 32;

// Reads the element the reader stands on (its start tag just read).
bool leNo(QXmlStreamReader& xml, No& no, int profundidade = 1) {
    // Name and attributes are copied before the next readNext(), which moves the reader on to
    // another token.
    no.nome = xml.name().toString();
    no.atributos = xml.attributes();
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // The root has depth 1, so 32 levels are read and a start tag on the 33rd raises the
            // error. It is set on the reader, where valida finds it and reports malformed XML.
            if (profundidade >= kProfundidadeMaxima) {
                xml.raiseError(QStringLiteral("elementos aninhados demais"));
                return false;
            }
            // The reference from back() stays valid during the call, because the recursion adds
            // only to the child's own filhos and never to this vector.
            no.filhos.emplace_back();
            if (!leNo(xml, no.filhos.back(), profundidade + 1)) return false;
            break;
        case QXmlStreamReader::EndElement:
            // Each nested element consumes its own end tag in the recursive call, so the end tag
            // seen here closes this element.
            return true;
        case QXmlStreamReader::Characters:
            // Text can come in several pieces, for instance around a comment, hence the +=. Blanks
            // are kept: verificaValor must see those at the ends of a field, and verificaGrupo
            // trims the indentation found in groups.
            no.texto += xml.text();
            break;
        // Comments are skipped. An invalid token lands here too and ends the loop, since atEnd()
        // is true after an error; the function then returns false.
        default:
            break;
        }
    }
    return false;
}

// Holds the state of one validation: the version flag and the first error. m_erro is never reset,
// so an object serves for a single document.
class Validador {
public:
    explicit Validador(int codigoRetorno) : m_codigo(codigoRetorno) {}

    std::optional<Rejeicao> valida(const QString& xml) {
        QXmlStreamReader r(xml);
        // With this off, an xmlns declaration appears as an ordinary attribute, and verificaGrupo
        // refuses it as one the table does not list.
        r.setNamespaceProcessing(false);
        No raiz;
        bool lido = false;
        // Skips the XML declaration and comments before the root, and stops once the root has been
        // read, leaving the rest of the text to the loop further down.
        while (!r.atEnd() && !lido) {
            if (r.readNext() == QXmlStreamReader::StartElement) lido = leNo(r, raiz);
        }
        if (r.hasError() || !lido)
            return erro(kErroLeiaute,
                        QStringLiteral("XML mal formado: %1 (linha %2)")
                            .arg(r.hasError() ? r.errorString() : QStringLiteral("documento vazio"))
                            .arg(r.lineNumber()));
        // The reader has not yet looked past the root's end tag. Blanks and comments there are
        // accepted; a second element, or stray text that the parser reports as an error, is not.
        while (!r.atEnd())
            if (r.readNext() == QXmlStreamReader::StartElement || r.hasError())
                return erro(kErroLeiaute, QStringLiteral("XML mal formado: conteúdo após o elemento raiz"));
        // Each rule describes a child of some parent, so the root has no rule and its name is
        // compared by hand.
        if (raiz.nome != QLatin1String("CFe") && raiz.nome != QLatin1String("CFeCanc"))
            return erro(kErroLeiaute,
                        QStringLiteral("Elemento raiz %1 não previsto no leiaute (%1)").arg(raiz.nome));
        // The version decides the 0.07 rules before any other field is read.
        if (raiz.nome == QLatin1String("CFe") && !raiz.filhos.empty())
            m_versao007 =
                raiz.filhos.front().atributos.value(QLatin1String("versaoDadosEnt")) == QLatin1String("0.07");
        // Key and displayed path start out equal and then part: the path gains positions, as in
        // det[2], while the key stays plain to match Regra::pai.
        verificaGrupo(raiz, raiz.nome, raiz.nome);
        return m_erro;
    }

private:
    // Stores the rejection only if there is none yet, so the answer names the earliest problem
    // found. valida uses the return value; the other methods ignore it and signal failure through
    // m_erro.
    std::optional<Rejeicao> erro(const char* alerta, const QString& mensagem) {
        if (!m_erro)
            m_erro = Rejeicao{m_codigo, QString::fromLatin1(alerta), QStringLiteral("Rejeição: ") + mensagem};
        return m_erro;
    }

    // Descriptions hold accented letters and are decoded as UTF-8; the element names are plain
    // ASCII, for which Latin-1 is enough.
    static QString nomeDe(const Regra& r) {
        return r.descricao ? QString::fromUtf8(r.descricao) : QString::fromLatin1(r.nome);
    }

    // Rules of one parent, in order.
    static std::vector<const Regra*> regrasDe(const QString& pai) {
        // Filtering keeps the table's order and brings the members of a choice side by side, even
        // where rules of other parents lie between them. An unknown parent gives an empty list.
        std::vector<const Regra*> v;
        for (const Regra& r : tabela())
            if (pai == QLatin1String(r.pai)) v.push_back(&r);
        return v;
    }

    // Checks stray text first, then attributes, then children, calling itself for each subgroup.
    // It returns nothing: failure shows as m_erro being set, which callers must test before going
    // on.
    void verificaGrupo(const No& no, const QString& chave, const QString& caminho) {
        if (m_erro) return;
        const std::vector<const Regra*> regras = regrasDe(chave);
        if (!no.texto.trimmed().isEmpty()) {
            erro(kErroLeiaute, QStringLiteral("Texto não previsto no grupo (%1)").arg(caminho));
            return;
        }

        // Attributes.
        for (const QXmlStreamAttribute& a : no.atributos) {
            // The '@' added here matches the table's spelling and keeps an attribute apart from a
            // child element of the same name.
            const QString nome = u'@' + a.qualifiedName().toString();
            const Regra* regra = nullptr;
            for (const Regra* r : regras)
                if (nome == QLatin1String(r->nome)) regra = r;
            if (!regra) {
                erro(kErroLeiaute, QStringLiteral("Atributo %1 não previsto no leiaute (%2/%3)")
                                       .arg(nome.mid(1), caminho, nome));
                return;
            }
            if (!verificaValor(*regra, a.value().toString(), caminho + u'/' + nome)) return;
        }
        // The loop above sees only attributes that are present, so a second pass looks for
        // required ones that are absent. nome + 1 skips the '@'.
        for (const Regra* r : regras)
            if (r->nome[0] == '@' && r->min > 0 && !no.atributos.hasAttribute(QLatin1String(r->nome + 1))) {
                erro(r->rejeicao, QStringLiteral("%1 não informado (%2/%3)")
                                      .arg(nomeDe(*r), caminho, QLatin1String(r->nome)));
                return;
            }

        // Children: the rules in order, each choice taken as one place.
        size_t i = 0;
        const size_t n = no.filhos.size();
        for (size_t k = 0; k < regras.size();) {
            const Regra* primeira = regras[k];
            if (primeira->nome[0] == '@') {
                ++k;
                continue;
            }
            // fim marks the end of the run that shares this choice, and stays at k + 1 when
            // escolha is 0. Under imposto, ICMS and ISSQN both carry 1 and make one place; PIS
            // carries 0 and starts the next.
            size_t fim = k + 1;
            while (primeira->escolha != 0 && fim < regras.size() && regras[fim]->escolha == primeira->escolha)
                ++fim;
            auto regraDoFilho = [&](const No& f) -> const Regra* {
                for (size_t j = k; j < fim; ++j)
                    if (f.nome == QLatin1String(regras[j]->nome)) return regras[j];
                return nullptr;
            };
            int vistos = 0;
            const Regra* escolhida = nullptr;
            while (i < n) {
                const No& f = no.filhos[i];
                const Regra* r = regraDoFilho(f);
                if (!r) break;
                // Positions count from 1, so the second item is shown as det[2].
                const QString cf = caminhoDoFilho(caminho, f.nome, *r, vistos + 1);
                // Catches two different members of one choice, such as CNPJ followed by CPF in
                // dest. It has to precede the test against max, which would otherwise report the
                // CPF as repeated.
                if (escolhida && escolhida != r) {
                    erro(r->rejeicao, QStringLiteral("Informe apenas um dos elementos %1 ou %2 (%3)")
                                          .arg(QLatin1String(escolhida->nome), f.nome, cf));
                    return;
                }
                // vistos counts the occurrences already accepted, so with max 500 the 501st det is
                // refused here.
                if (vistos == primeira->max) {
                    erro(r->rejeicao, QStringLiteral("%1 repetido: no máximo %2 (%3)")
                                          .arg(nomeDe(*r))
                                          .arg(primeira->max)
                                          .arg(cf));
                    return;
                }
                escolhida = r;
                ++vistos;
                if (r->tipo == Tipo::Grupo) {
                    verificaGrupo(f, chave + u'/' + f.nome, cf);
                } else {
                    // A field may hold only text. Its texto leaves out nested elements, so without
                    // this test one could hide beside a valid value.
                    if (!f.filhos.empty() || !f.atributos.isEmpty()) {
                        erro(r->rejeicao, QStringLiteral("%1 não pode conter elementos nem atributos (%2)")
                                              .arg(nomeDe(*r), cf));
                        return;
                    }
                    // The result is not used because a failure also sets m_erro, tested just
                    // below.
                    verificaValor(*r, f.texto, cf);
                }
                if (m_erro) return;
                ++i;
            }
            // A child that is not the missing one is named itself when it is
            // unknown here or belongs earlier.
            if (vistos < primeira->min && i < n && indice(regras, no.filhos[i].nome) < static_cast<int>(k)) {
                foraDoLugar(regras, no.filhos[i].nome, caminho);
                return;
            }
            if (vistos < primeira->min) {
                QStringList nomes;
                for (size_t j = k; j < fim; ++j)
                    nomes << QLatin1String(regras[j]->nome);
                // For a choice the message lists all the candidates, as in "Grupo ICMS ou ISSQN",
                // while the path shows the first one.
                const QString oQue = fim - k > 1
                                         ? QStringLiteral("Grupo %1").arg(nomes.join(QStringLiteral(" ou ")))
                                         : nomeDe(*primeira);
                erro(primeira->rejeicao,
                     QStringLiteral("%1 não informado (%2/%3)").arg(oQue, caminho, nomes.first()));
                return;
            }
            k = fim;
        }
        // Catches children left over once the rules are used up; without it, extra elements at the
        // end would be accepted. In dest, a CPF after xNome ends here, because its optional place
        // was passed when xNome came first.
        if (i < n) foraDoLugar(regras, no.filhos[i].nome, caminho);
    }

    // Position of the element among the parent's rules; -1: not in the layout here.
    static int indice(const std::vector<const Regra*>& regras, const QString& nome) {
        for (size_t j = 0; j < regras.size(); ++j)
            if (nome == QLatin1String(regras[j]->nome)) return static_cast<int>(j);
        return -1;
    }

    // The wording depends on whether this parent has a rule for the name at all: if so, the
    // element is out of order, otherwise it is not part of the layout.
    void foraDoLugar(const std::vector<const Regra*>& regras, const QString& nome, const QString& caminho) {
        erro(kErroLeiaute,
             indice(regras, nome) < 0
                 ? QStringLiteral("Elemento %1 não previsto no leiaute (%2/%1)").arg(nome, caminho)
                 : QStringLiteral("Elemento %1 fora da ordem do leiaute (%2/%1)").arg(nome, caminho));
    }

    // Only elements that may repeat get a position, giving paths such as
    // CFe/infCFe/det[2]/prod/cProd.
    static QString caminhoDoFilho(const QString& caminho, const QString& nome, const Regra& r, int ordem) {
        return r.max > 1 ? QStringLiteral("%1/%2[%3]").arg(caminho, nome).arg(ordem) : caminho + u'/' + nome;
    }

    bool verificaValor(const Regra& r, const QString& valor, const QString& caminho) {
        bool ok = true;
        if (r.tipo == Tipo::Texto) {
            // The length test has to come first: each Texto rule in the table has a tMin of at
            // least 1, so an empty value stops the && before front() and back() are called on it.
            // size() counts UTF-16 units, not bytes.
            ok = valor.size() >= r.tMin && valor.size() <= r.tMax && !valor.front().isSpace() &&
                 !valor.back().isSpace();
            // Tab, carriage return and line feed lie below 0x20, so a line break inside the text
            // is refused as well.
            for (const QChar c : valor)
                ok = ok && c.unicode() >= 0x20;
        } else if (r.tipo == Tipo::Padrao) {
            // The 0.07 pattern exists for cMP alone: "17" passes under 0.08 and fails under 0.07.
            // Testing padrao007 is necessary because a default QRegularExpression counts as valid
            // and would match anything.
            const QRegularExpression& re =
                m_versao007 && r.re007.isValid() && !r.padrao007.isEmpty() ? r.re007 : r.re;
            ok = re.match(valor).hasMatch();
        }
        if (ok) return true;
        // Long values are cut to 40 characters to keep the message readable; signAC may have 344.
        const QString mostrado = valor.size() > 40 ? valor.left(40) + QStringLiteral("…") : valor;
        const QString regraTexto =
            r.tipo == Tipo::Texto
                ? QStringLiteral("%1 a %2 caracteres, sem brancos nas pontas").arg(r.tMin).arg(r.tMax)
                : QStringLiteral("padrão %1")
                      .arg(m_versao007 && !r.padrao007.isEmpty() ? r.padrao007 : r.padrao);
        erro(r.rejeicao,
             QStringLiteral("%1 inválido: \"%2\" (%3; %4)").arg(nomeDe(r), mostrado, regraTexto, caminho));
        return false;
    }

    // Chosen by the caller and copied unchanged into the Rejeicao.
    int m_codigo;
    // Set in valida before the walk and left false for a cancellation. A version other than 0.07
    // also leaves it false; the rule for versaoDadosEnt then refuses whatever is not 0.07 or 0.08.
    bool m_versao007 = false;
    std::optional<Rejeicao> m_erro;
};

} // namespace

// Makes a new Validador for each call, so only the rule table is shared between documents.
std::optional<Rejeicao> validaLeiaute(const QString& xml, int codigoRetorno) {
    return Validador(codigoRetorno).valida(xml);
}

} // namespace kpdv::satemu
