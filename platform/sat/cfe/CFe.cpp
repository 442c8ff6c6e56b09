#include "platform/sat/cfe/CFe.h"

#include "platform/core/DigitoVerificador.h"

#include <array>
#include <utility>

namespace kpdv::sat {

namespace {

// One table per enumeration, in member order, so that a member's index is
// its position.
constexpr std::array<const char*, 20> kCstIcms = {
    "00", "10", "20", "30", "40", "41", "45", "50", "51", "60",
    "70", "80", "81", "90", "",   "",   "",   "",   "",   "",
};
constexpr std::array<const char*, 11> kCsosn = {
    "", "101", "102", "103", "201", "202", "203", "300", "400", "500", "900",
};
constexpr std::array<const char*, 33> kCstPisCofins = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51", "52", "53", "54", "55", "56",
    "60", "61", "62", "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99",
};
constexpr std::array<const char*, 17> kCodigoMP = {
    "01", "02", "03", "04", "05", "10", "11", "12", "13", "15", "16", "17", "18", "19", "90", "99", nullptr,
};
constexpr int kCodigoMPCount = 16;

template <typename E, std::size_t N> QString codigo(const std::array<const char*, N>& tabela, E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < N && tabela[i] ? QString::fromLatin1(tabela[i]) : QString();
}

template <typename E, std::size_t N>
std::optional<E> deCodigo(const std::array<const char*, N>& tabela, const QString& c, std::size_t count = N) {
    if (c.isEmpty()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i)
        if (tabela[i] && c == QLatin1String(tabela[i])) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace

QString cstIcmsCodigo(CstIcms v) {
    return codigo(kCstIcms, v);
}
QString csosnCodigo(Csosn v) {
    return codigo(kCsosn, v);
}
QString cstPisCodigo(CstPis v) {
    return codigo(kCstPisCofins, v);
}
QString cstCofinsCodigo(CstCofins v) {
    return codigo(kCstPisCofins, v);
}
QString codigoMPCodigo(CodigoMP v) {
    return codigo(kCodigoMP, v);
}

std::optional<CstIcms> cstIcmsDeCodigo(const QString& c) {
    return deCodigo<CstIcms>(kCstIcms, c);
}
std::optional<Csosn> csosnDeCodigo(const QString& c) {
    return deCodigo<Csosn>(kCsosn, c);
}
std::optional<CstPis> cstPisDeCodigo(const QString& c) {
    return deCodigo<CstPis>(kCstPisCofins, c);
}
std::optional<CstCofins> cstCofinsDeCodigo(const QString& c) {
    return deCodigo<CstCofins>(kCstPisCofins, c);
}
std::optional<CodigoMP> codigoMPDeCodigo(const QString& c) {
    return deCodigo<CodigoMP>(kCodigoMP, c, kCodigoMPCount);
}

GrupoIcms grupoIcms(CstIcms cst, Csosn csosn) {
    if (csosn != Csosn::csosnVazio)
        return csosn == Csosn::csosn900 ? GrupoIcms::ICMSSN900 : GrupoIcms::ICMSSN102;
    switch (cst) {
    case CstIcms::cst30:
    case CstIcms::cst40:
    case CstIcms::cst41:
    case CstIcms::cst45:
    case CstIcms::cst50:
    case CstIcms::cst60:
    case CstIcms::cstRep41:
        return GrupoIcms::ICMS40;
    default:
        return GrupoIcms::ICMS00;
    }
}

namespace {
// PIS and COFINS share the code table, so one index-based rule serves both.
template <typename G> G grupoPisCofins(int i) {
    // Indices in kCstPisCofins: 0 "01", 1 "02", 2 "03", 3 "04", 4 "05",
    // 5..8 "06".."09", 9 "49".
    switch (i) {
    case 0:
    case 1:
        return G::Aliq;
    case 2:
        return G::Qtde;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        return G::NT;
    case 9:
        return G::SN;
    default:
        return G::Outr;
    }
}
} // namespace

GrupoPis grupoPis(CstPis cst) {
    return grupoPisCofins<GrupoPis>(static_cast<int>(cst));
}
GrupoCofins grupoCofins(CstCofins cst) {
    return grupoPisCofins<GrupoCofins>(static_cast<int>(cst));
}

bool chaveValida(const QString& chave) {
    if (chave.size() != 44) return false;
    for (const QChar c : chave)
        if (c < u'0' || c > u'9') return false;
    return true;
}

int digitoChave(const QString& chave43) {
    return DigitoModulo11(chave43);
}

QString CFe::chave() const {
    if (!infCFe.Id.startsWith(QLatin1String("CFe"))) return {};
    const QString c = infCFe.Id.mid(3);
    return chaveValida(c) ? c : QString();
}

} // namespace kpdv::sat
