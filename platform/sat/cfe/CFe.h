#pragma once

// Object model of the CF-e (model 59). One model serves both the data-entry
// document the checkout sends and the authorised document the device returns:
// the fields the device fills are optional (std::optional, or an empty text /
// invalid date) and are written only by the writer's Autorizado kind.
// Field names are those of the layout.

#include "platform/core/Decimal.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

namespace kpdv::sat {

// ---------------------------------------------------------------------------
// Tax situation codes and payment means. The members carry the layout's code
// in their name; texts outside the tables are mapped by the caller.

enum class CstIcms {
    cst00,
    cst10,
    cst20,
    cst30,
    cst40,
    cst41,
    cst45,
    cst50,
    cst51,
    cst60,
    cst70,
    cst80,
    cst81,
    cst90,
    cstPart10,
    cstPart90,
    cstRep41,
    cstVazio,
    cstICMSOutraUF,
    cstICMSSN,
};

enum class Csosn {
    csosnVazio,
    csosn101,
    csosn102,
    csosn103,
    csosn201,
    csosn202,
    csosn203,
    csosn300,
    csosn400,
    csosn500,
    csosn900,
};

enum class CstPis {
    pis01,
    pis02,
    pis03,
    pis04,
    pis05,
    pis06,
    pis07,
    pis08,
    pis09,
    pis49,
    pis50,
    pis51,
    pis52,
    pis53,
    pis54,
    pis55,
    pis56,
    pis60,
    pis61,
    pis62,
    pis63,
    pis64,
    pis65,
    pis66,
    pis67,
    pis70,
    pis71,
    pis72,
    pis73,
    pis74,
    pis75,
    pis98,
    pis99,
};

enum class CstCofins {
    cof01,
    cof02,
    cof03,
    cof04,
    cof05,
    cof06,
    cof07,
    cof08,
    cof09,
    cof49,
    cof50,
    cof51,
    cof52,
    cof53,
    cof54,
    cof55,
    cof56,
    cof60,
    cof61,
    cof62,
    cof63,
    cof64,
    cof65,
    cof66,
    cof67,
    cof70,
    cof71,
    cof72,
    cof73,
    cof74,
    cof75,
    cof98,
    cof99,
};

// Payment means (cMP).
enum class CodigoMP {
    mpDinheiro,             // 01
    mpCheque,               // 02
    mpCartaodeCredito,      // 03
    mpCartaodeDebito,       // 04
    mpCreditoLoja,          // 05
    mpValeAlimentacao,      // 10
    mpValeRefeicao,         // 11
    mpValePresente,         // 12
    mpValeCombustivel,      // 13
    mpBoletoBancario,       // 15
    mpDepositoBancario,     // 16
    mpPagamentoInstantaneo, // 17
    mpTransfBancario,       // 18
    mpProgramaFidelidade,   // 19
    mpSemPagamento,         // 90
    mpOutros,               // 99
};

// The names the checkout's tax mapping uses for the enumerations.
using TpcnCSTIcms = CstIcms;
using TpcnCSOSNIcms = Csosn;
using TpcnCstPis = CstPis;
using TpcnCstCofins = CstCofins;
using TpcnCodigoMP = CodigoMP;

// Layout code <-> member. The *Codigo functions give the text written in the
// XML ("00", "102", "01", "99"; empty for cstVazio / csosnVazio and for the
// members that have no code of their own). The *DeCodigo functions accept
// exactly those texts and return nullopt for anything else.
QString cstIcmsCodigo(CstIcms v);
QString csosnCodigo(Csosn v);
QString cstPisCodigo(CstPis v);
QString cstCofinsCodigo(CstCofins v);
QString codigoMPCodigo(CodigoMP v);
std::optional<CstIcms> cstIcmsDeCodigo(const QString& codigo);
std::optional<Csosn> csosnDeCodigo(const QString& codigo);
std::optional<CstPis> cstPisDeCodigo(const QString& codigo);
std::optional<CstCofins> cstCofinsDeCodigo(const QString& codigo);
std::optional<CodigoMP> codigoMPDeCodigo(const QString& codigo);

// ---------------------------------------------------------------------------
// Layout groups, chosen from the CST / CSOSN.

enum class GrupoIcms { ICMS00, ICMS40, ICMSSN102, ICMSSN900 };
enum class GrupoPis { Aliq, Qtde, NT, SN, Outr };    // PISAliq ... PISOutr
enum class GrupoCofins { Aliq, Qtde, NT, SN, Outr }; // COFINSAliq ... COFINSOutr

// A CSOSN other than csosnVazio selects the Simples Nacional groups (900 ->
// ICMSSN900, any other -> ICMSSN102); otherwise the CST does: 40, 41, 50, 60
// and the other exempt codes (30, 45, cstRep41) -> ICMS40, every other -> ICMS00.
GrupoIcms grupoIcms(CstIcms cst, Csosn csosn);
// 01, 02 -> Aliq; 03 -> Qtde; 04-09 -> NT; 49 -> SN; 99 and every
// code the layout does not list for the CF-e -> Outr.
GrupoPis grupoPis(CstPis cst);
GrupoCofins grupoCofins(CstCofins cst);

// ---------------------------------------------------------------------------

enum class IndRegra { irArredondamento, irTruncamento }; // "A" / "T"
enum class TipoAmbiente { taProducao = 1, taHomologacao = 2 };

struct EnderEmit {
    QString xLgr, nro, xCpl, xBairro, xMun, CEP;
    bool operator==(const EnderEmit&) const = default;
};

struct Ide {
    // Filled by the checkout.
    QString CNPJ;        // software house
    QString signAC;      // software house signature (344 chars)
    int numeroCaixa = 0; // written with three digits
    // Filled by the device.
    std::optional<int> cUF;
    std::optional<int> cNF;  // 6 digits
    std::optional<int> mod;  // 59
    QString nserieSAT;       // 9 digits
    std::optional<int> nCFe; // 6 digits
    QDate dEmi;              // "yyyyMMdd"
    QTime hEmi;              // "HHmmss"
    std::optional<int> cDV;
    std::optional<TipoAmbiente> tpAmb;
    QString assinaturaQRCODE;
    bool operator==(const Ide&) const = default;
};

struct Emit {
    QString CNPJ;
    QString IE;
    QString IM;                       // optional
    std::optional<int> cRegTribISSQN; // layout code 1-6; none: not written
    bool indRatISSQN = true;          // "S" / "N"
    // Filled by the device.
    QString xNome, xFant;
    std::optional<EnderEmit> enderEmit;
    std::optional<int> cRegTrib; // 1 Simples Nacional, 3 normal regime
    bool operator==(const Emit&) const = default;
};

struct Dest {
    QString cnpjCpf; // 11 digits: CPF, otherwise CNPJ; empty: not identified
    QString xNome;
    bool operator==(const Dest&) const = default;
};

struct Entrega {
    QString xLgr, nro, xCpl, xBairro, xMun, UF;
    bool operator==(const Entrega&) const = default;
};

struct ObsFiscoDet {
    QString xCampoDet; // attribute
    QString xTextoDet;
    bool operator==(const ObsFiscoDet&) const = default;
};

struct Prod {
    QString cProd;
    QString cEAN; // empty: not written
    QString xProd;
    QString NCM;  // empty: not written
    QString CEST; // empty: not written
    QString CFOP;
    QString uCom;
    Decimal qCom;   // 4 places
    Decimal vUnCom; // 2 or 3 places
    IndRegra indRegra = IndRegra::irArredondamento;
    std::optional<Decimal> vDesc;
    std::optional<Decimal> vOutro;
    QList<ObsFiscoDet> obsFiscoDet;
    // Filled by the device.
    std::optional<Decimal> vProd, vItem, vRatDesc, vRatAcr;
    bool operator==(const Prod&) const = default;
};

struct Icms {
    int orig = 0; // origin digit 0-8 ("Orig")
    CstIcms CST = CstIcms::cst00;
    Csosn CSOSN = Csosn::csosnVazio; // set: Simples Nacional groups
    Decimal pICMS;                   // ICMS00 / ICMSSN900, 2 places
    std::optional<Decimal> vICMS;    // device
    bool operator==(const Icms&) const = default;
};

// PIS and COFINS share the shape. Aliq: vBC + p; Qtde: qBCProd + vAliqProd;
// Outr and ST: the quantity form when qBCProd is set, else the value form.
struct Pis {
    CstPis CST = CstPis::pis01;
    Decimal vBC;                      // 2 places
    Decimal pPIS;                     // 4 places (0.0165 = 1.65%)
    std::optional<Decimal> qBCProd;   // 4 places
    std::optional<Decimal> vAliqProd; // 4 places
    std::optional<Decimal> vPIS;      // device
    bool operator==(const Pis&) const = default;
};

struct PisSt {
    Decimal vBC;
    Decimal pPIS;
    std::optional<Decimal> qBCProd;
    std::optional<Decimal> vAliqProd;
    std::optional<Decimal> vPIS; // device
    bool operator==(const PisSt&) const = default;
};

struct Cofins {
    CstCofins CST = CstCofins::cof01;
    Decimal vBC;
    Decimal pCOFINS;
    std::optional<Decimal> qBCProd;
    std::optional<Decimal> vAliqProd;
    std::optional<Decimal> vCOFINS; // device
    bool operator==(const Cofins&) const = default;
};

struct CofinsSt {
    Decimal vBC;
    Decimal pCOFINS;
    std::optional<Decimal> qBCProd;
    std::optional<Decimal> vAliqProd;
    std::optional<Decimal> vCOFINS; // device
    bool operator==(const CofinsSt&) const = default;
};

// Municipal service tax of an item; the checkout never fills it, the model
// keeps it so that any document of the layout reads back.
struct Issqn {
    Decimal vDeducISSQN;
    Decimal vBC; // device
    Decimal vAliq;
    Decimal vISSQN; // device
    QString cMunFG;
    QString cListServ;
    QString cServTribMun;
    QString cNatOp;
    QString indIncFisc;
    bool operator==(const Issqn&) const = default;
};

struct Imposto {
    std::optional<Decimal> vItem12741;
    std::optional<Icms> ICMS; // nullopt: no ICMS group (ISSQN item)
    Pis PIS;
    std::optional<PisSt> PISST;
    Cofins COFINS;
    std::optional<CofinsSt> COFINSST;
    std::optional<Issqn> ISSQN;
    bool operator==(const Imposto&) const = default;
};

struct Det {
    int nItem = 0; // attribute; 1..500
    Prod prod;
    Imposto imposto;
    QString infAdProd;
    bool operator==(const Det&) const = default;
};

struct ICMSTot {
    Decimal vICMS, vProd, vDesc, vPIS, vCOFINS, vPISST, vCOFINSST, vOutro;
    bool operator==(const ICMSTot&) const = default;
};

struct ISSQNtot {
    Decimal vBC, vISS, vPIS, vCOFINS, vPISST, vCOFINSST;
    bool operator==(const ISSQNtot&) const = default;
};

// DescAcrEntr carries either a discount or a surcharge on the subtotal.
struct DescAcrEntr {
    std::optional<Decimal> vDescSubtot;
    std::optional<Decimal> vAcresSubtot;
    bool operator==(const DescAcrEntr&) const = default;
};

struct Total {
    std::optional<DescAcrEntr> descAcrEntr;
    std::optional<Decimal> vCFeLei12741; // written with 2 places
    // Filled by the device.
    std::optional<ICMSTot> icmsTot;
    std::optional<ISSQNtot> issqnTot;
    std::optional<Decimal> vCFe;
    bool operator==(const Total&) const = default;
};

struct MP {
    CodigoMP cMP = CodigoMP::mpDinheiro;
    Decimal vMP;
    QString cAdmC; // empty: not written
    bool operator==(const MP&) const = default;
};

struct Pgto {
    QList<MP> MPs;
    std::optional<Decimal> vTroco; // device
    bool operator==(const Pgto&) const = default;
};

struct ObsFisco {
    QString xCampo; // attribute
    QString xTexto;
    bool operator==(const ObsFisco&) const = default;
};

struct InfAdic {
    QString infCpl;
    QList<ObsFisco> obsFisco; // device
    bool operator==(const InfAdic&) const = default;
};

// The data-entry layout versions the writer produces.
inline const Decimal VersaoDadosEnt007{7, 2};
inline const Decimal VersaoDadosEnt008{8, 2};

struct InfCFe {
    Decimal versaoDadosEnt = VersaoDadosEnt007; // written "0.07"
    // Filled by the device.
    QString Id;                    // "CFe" + 44 digits
    std::optional<Decimal> versao; // layout of the authorised document
    QString versaoSB;              // basic software version, 6 digits
    bool operator==(const InfCFe&) const = default;
};

struct CFe {
    InfCFe infCFe;
    Ide ide;
    Emit emit_; // the layout's emit (a Qt keyword)
    Dest dest;
    std::optional<Entrega> entrega;
    QList<Det> det;
    Total total;
    Pgto pgto;
    InfAdic infAdic;
    // <Signature> of an authorised document, kept as XML text and written
    // back as it is (not validated).
    QString signature;

    // The 44 digits of infCFe Id, or empty when Id is not "CFe" + 44 digits.
    QString chave() const;
    // Empties every field (Limpar before a new sale).
    void clear() { *this = CFe{}; }

    bool operator==(const CFe&) const = default;
};

// True when text is exactly 44 digits.
bool chaveValida(const QString& chave);
// The key's check digit: modulo 11 over the first 43 digits with weights
// 2..9 from the right; a remainder of 0 or 1 gives 0.
int digitoChave(const QString& chave43);

} // namespace kpdv::sat
