#include "satemu/Venda.h"

#include "satemu/Util.h"

namespace kpdv::satemu {

using namespace kpdv::sat;

namespace {

// Rejection codes the device answers inside 06010 / 07007.
constexpr const char* kErroLeiaute = "1999";
constexpr const char* kCnpjSoftwareHouse = "1450";
constexpr const char* kCnpjEmitenteInvalido = "1207";
constexpr const char* kIeEmitente = "1209";
constexpr const char* kCnpjEmitenteDifere = "1223";
constexpr const char* kNumeroCaixa = "1230";
constexpr const char* kDestinatario = "1235";
constexpr const char* kItem = "1320";
constexpr const char* kDesconto = "1350";
constexpr const char* kPagamento = "1472";
constexpr const char* kRegime = "1999";

Rejeicao erro(const char* alerta, const QString& mensagem) {
    return Rejeicao{6010, QString::fromLatin1(alerta), QStringLiteral("Rejeição: ") + mensagem};
}

QString det(int n, const char* resto) {
    return QStringLiteral("CFe/infCFe/det[%1]/%2").arg(n).arg(QLatin1String(resto));
}

Decimal zero2() {
    return Decimal(0, 2);
}

// The device rounds as the checkout's Arredonda does: the two digits past
// the cut decide, a tie goes to the even digit.
Decimal arredonda(const Decimal& v) {
    return v.rounded(2, Rounding::Arredonda);
}

Decimal arredondaItem(const Decimal& v, IndRegra regra) {
    return regra == IndRegra::irTruncamento ? v.rounded(2, Rounding::Truncate) : arredonda(v);
}

// x% of a value, exact before the final rounding.
Decimal percentual(const Decimal& valor, const Decimal& aliquota) {
    const Decimal p = valor * aliquota;
    return Decimal(p.units(), p.scale() + 2);
}

} // namespace

std::optional<Rejeicao> validaVenda(const CFe& cfe, const Estado& estado) {
    if (!cnpjValido(cfe.ide.CNPJ))
        return erro(kCnpjSoftwareHouse,
                    QStringLiteral("CNPJ da Software House inválido (CFe/infCFe/ide/CNPJ)"));
    if (estado.cnpjSoftwareHouse.isEmpty() || estado.assinaturaAC.isEmpty())
        return Rejeicao{6003, QStringLiteral("0000"), QStringLiteral("SAT não vinculado ao AC")};
    if (cfe.ide.CNPJ != estado.cnpjSoftwareHouse)
        return Rejeicao{6004, QStringLiteral("0000"),
                        QStringLiteral("Vinculação do AC não confere: CNPJ da Software House "
                                       "difere do vinculado ao SAT (CFe/infCFe/ide/CNPJ)")};
    if (cfe.ide.signAC != estado.assinaturaAC)
        return Rejeicao{6004, QStringLiteral("0000"),
                        QStringLiteral("Vinculação do AC não confere: assinatura do AC "
                                       "difere da vinculada ao SAT (CFe/infCFe/ide/signAC)")};
    if (cfe.ide.numeroCaixa < 0 || cfe.ide.numeroCaixa > 999)
        return erro(kNumeroCaixa, QStringLiteral("Número do caixa inválido (CFe/infCFe/ide/numeroCaixa)"));

    if (!cnpjValido(cfe.emit_.CNPJ))
        return erro(kCnpjEmitenteInvalido,
                    QStringLiteral("CNPJ do emitente inválido (CFe/infCFe/emit/CNPJ)"));
    if (cfe.emit_.CNPJ != estado.cnpjContribuinte)
        return erro(kCnpjEmitenteDifere,
                    QStringLiteral("CNPJ do emitente difere do CNPJ do contribuinte ativado no SAT "
                                   "(CFe/infCFe/emit/CNPJ)"));
    if (cfe.emit_.IE.size() < 2 || cfe.emit_.IE.size() > 14 || !soDigitos(cfe.emit_.IE))
        return erro(kIeEmitente, QStringLiteral("IE do emitente inválida (CFe/infCFe/emit/IE)"));

    const QString& doc = cfe.dest.cnpjCpf;
    if (!doc.isEmpty()) {
        const bool cpf = doc.size() == 11;
        if (cpf ? !cpfValido(doc) : !cnpjValido(doc))
            return erro(kDestinatario,
                        cpf ? QStringLiteral("CPF do destinatário inválido (CFe/infCFe/dest/CPF)")
                            : QStringLiteral("CNPJ do destinatário inválido (CFe/infCFe/dest/CNPJ)"));
    }

    if (cfe.det.isEmpty() || cfe.det.size() > 500)
        return erro(kErroLeiaute, QStringLiteral("O CF-e deve ter de 1 a 500 itens (CFe/infCFe/det)"));
    for (int i = 0; i < cfe.det.size(); ++i) {
        const Prod& p = cfe.det.at(i).prod;
        const int n = i + 1;
        if (cfe.det.at(i).nItem != n)
            return erro(kErroLeiaute, QStringLiteral("Numeração dos itens fora de sequência (%1)")
                                          .arg(QStringLiteral("CFe/infCFe/det[%1]/@nItem").arg(n)));
        if (p.CFOP.size() != 4 || !soDigitos(p.CFOP))
            return erro(kItem, QStringLiteral("CFOP inválido (%1)").arg(det(n, "prod/CFOP")));
        if (p.qCom <= Decimal(0, 0))
            return erro(kItem,
                        QStringLiteral("Quantidade deve ser maior que zero (%1)").arg(det(n, "prod/qCom")));
        if (p.vUnCom < Decimal(0, 0))
            return erro(kItem, QStringLiteral("Valor unitário negativo (%1)").arg(det(n, "prod/vUnCom")));
        if (p.vDesc && p.vDesc->isNegative())
            return erro(kDesconto, QStringLiteral("Desconto negativo (%1)").arg(det(n, "prod/vDesc")));
        if (p.vOutro && p.vOutro->isNegative())
            return erro(kItem, QStringLiteral("Outras despesas negativas (%1)").arg(det(n, "prod/vOutro")));
        if (!cfe.det.at(i).imposto.ICMS && !cfe.det.at(i).imposto.ISSQN)
            return erro(kErroLeiaute,
                        QStringLiteral("Grupo de ICMS não informado (%1)").arg(det(n, "imposto/ICMS")));
    }
    // One tax regime per coupon: the Simples Nacional (cRegTrib 1) fills the
    // CSOSN groups, the other regimes the CST groups. Without a configured
    // regime the first item's group sets it.
    std::optional<bool> simples;
    if (estado.cRegTrib) simples = *estado.cRegTrib == 1;
    for (int i = 0; i < cfe.det.size(); ++i) {
        const auto& icms = cfe.det.at(i).imposto.ICMS;
        if (!icms) continue;
        const bool sn = icms->CSOSN != Csosn::csosnVazio;
        if (!simples) simples = sn;
        if (sn != *simples)
            return erro(
                kRegime,
                QStringLiteral("Grupo de ICMS %1 não corresponde ao regime tributário do emitente "
                               "(cRegTrib %2) (%3)")
                    .arg(sn ? QStringLiteral("do Simples Nacional") : QStringLiteral("do regime normal"))
                    .arg(*simples ? 1 : 3)
                    .arg(det(i + 1, "imposto/ICMS")));
    }
    if (cfe.pgto.MPs.isEmpty())
        return erro(kErroLeiaute, QStringLiteral("Meio de pagamento não informado (CFe/infCFe/pgto/MP)"));
    for (const MP& mp : cfe.pgto.MPs)
        if (mp.vMP.isNegative())
            return erro(kPagamento,
                        QStringLiteral("Valor do meio de pagamento negativo (CFe/infCFe/pgto/MP/vMP)"));
    return std::nullopt;
}

std::optional<Rejeicao> calculaTotais(CFe& cfe) {
    try {
        ICMSTot tot{zero2(), zero2(), zero2(), zero2(), zero2(), zero2(), zero2(), zero2()};
        QList<Decimal> bases;
        Decimal somaBases = zero2();
        for (int i = 0; i < cfe.det.size(); ++i) {
            Prod& p = cfe.det[i].prod;
            const Decimal vProd = arredondaItem(p.qCom * p.vUnCom, p.indRegra);
            const Decimal vDesc = p.vDesc ? p.vDesc->withScale(qMax(2, p.vDesc->scale())) : zero2();
            const Decimal vOutro = p.vOutro ? *p.vOutro : zero2();
            if (vDesc > vProd)
                return erro(
                    kDesconto,
                    QStringLiteral("Desconto maior que o valor do item (%1)").arg(det(i + 1, "prod/vDesc")));
            p.vProd = vProd;
            const Decimal base = vProd - vDesc + vOutro;
            bases.append(base);
            somaBases += base;
            tot.vProd += vProd;
            tot.vDesc += vDesc;
            tot.vOutro += vOutro;
        }

        // A discount or surcharge on the subtotal is shared among the items in
        // proportion to their values; the last one takes the rounding rest.
        Decimal descSub = zero2();
        Decimal acresSub = zero2();
        if (cfe.total.descAcrEntr) {
            if (cfe.total.descAcrEntr->vDescSubtot) descSub = *cfe.total.descAcrEntr->vDescSubtot;
            if (cfe.total.descAcrEntr->vAcresSubtot) acresSub = *cfe.total.descAcrEntr->vAcresSubtot;
        }
        if (descSub.isNegative() || acresSub.isNegative() ||
            (!descSub.isZero() && descSub >= somaBases + acresSub))
            return erro(kDesconto,
                        QStringLiteral(
                            "Desconto sobre o subtotal inválido (CFe/infCFe/total/DescAcrEntr/vDescSubtot)"));
        auto rateio = [&](const Decimal& valor, int i, Decimal& restante) -> Decimal {
            if (valor.isZero()) return zero2();
            if (i == bases.size() - 1) return restante;
            const Decimal parte = arredonda((valor * bases.at(i)).divide(somaBases, 6, Rounding::Truncate));
            restante -= parte;
            return parte;
        };
        Decimal restDesc = descSub;
        Decimal restAcres = acresSub;

        Decimal vCFe = zero2();
        Decimal lei12741 = zero2();
        bool temLei12741 = false;
        for (int i = 0; i < cfe.det.size(); ++i) {
            Det& d = cfe.det[i];
            const Decimal ratDesc = rateio(descSub, i, restDesc);
            const Decimal ratAcr = rateio(acresSub, i, restAcres);
            if (!descSub.isZero()) d.prod.vRatDesc = ratDesc;
            if (!acresSub.isZero()) d.prod.vRatAcr = ratAcr;
            const Decimal vItem = bases.at(i) - ratDesc + ratAcr;
            d.prod.vItem = vItem;
            vCFe += vItem;

            Imposto& imp = d.imposto;
            if (imp.vItem12741) {
                lei12741 += *imp.vItem12741;
                temLei12741 = true;
            }
            if (imp.ICMS) {
                const GrupoIcms g = grupoIcms(imp.ICMS->CST, imp.ICMS->CSOSN);
                if (g == GrupoIcms::ICMS00 || g == GrupoIcms::ICMSSN900) {
                    imp.ICMS->vICMS = arredonda(percentual(vItem, imp.ICMS->pICMS));
                    tot.vICMS += *imp.ICMS->vICMS;
                }
            }
            auto valorContribuicao = [](const Decimal& vBC, const Decimal& aliq,
                                        const std::optional<Decimal>& qBC,
                                        const std::optional<Decimal>& vAliq) {
                if (qBC && vAliq) return arredonda(*qBC * *vAliq);
                return arredonda(vBC * aliq);
            };
            const GrupoPis gp = grupoPis(imp.PIS.CST);
            if (gp == GrupoPis::Aliq || gp == GrupoPis::Qtde || gp == GrupoPis::Outr) {
                imp.PIS.vPIS =
                    valorContribuicao(imp.PIS.vBC, imp.PIS.pPIS, imp.PIS.qBCProd, imp.PIS.vAliqProd);
                tot.vPIS += *imp.PIS.vPIS;
            }
            if (imp.PISST) {
                imp.PISST->vPIS = valorContribuicao(imp.PISST->vBC, imp.PISST->pPIS, imp.PISST->qBCProd,
                                                    imp.PISST->vAliqProd);
                tot.vPISST += *imp.PISST->vPIS;
            }
            const GrupoCofins gc = grupoCofins(imp.COFINS.CST);
            if (gc == GrupoCofins::Aliq || gc == GrupoCofins::Qtde || gc == GrupoCofins::Outr) {
                imp.COFINS.vCOFINS = valorContribuicao(imp.COFINS.vBC, imp.COFINS.pCOFINS, imp.COFINS.qBCProd,
                                                       imp.COFINS.vAliqProd);
                tot.vCOFINS += *imp.COFINS.vCOFINS;
            }
            if (imp.COFINSST) {
                imp.COFINSST->vCOFINS = valorContribuicao(imp.COFINSST->vBC, imp.COFINSST->pCOFINS,
                                                          imp.COFINSST->qBCProd, imp.COFINSST->vAliqProd);
                tot.vCOFINSST += *imp.COFINSST->vCOFINS;
            }
        }

        Decimal pago = zero2();
        for (const MP& mp : cfe.pgto.MPs)
            pago += mp.vMP;
        if (pago < vCFe)
            return erro(kPagamento,
                        QStringLiteral("Valor total dos meios de pagamento (%1) menor que o valor "
                                       "total do CF-e (%2) (CFe/infCFe/pgto/MP/vMP)")
                            .arg(pago.toString(2), vCFe.toString(2)));

        cfe.total.icmsTot = tot;
        cfe.total.vCFe = vCFe;
        if (!cfe.total.vCFeLei12741 && temLei12741) cfe.total.vCFeLei12741 = lei12741;
        cfe.pgto.vTroco = arredonda(pago - vCFe);
        return std::nullopt;
    } catch (const DecimalError& e) {
        return erro(kErroLeiaute,
                    QStringLiteral("Valor fora dos limites do leiaute: %1").arg(QString::fromUtf8(e.what())));
    }
}

QByteArray dadosQrCode(const QString& chave, const QDateTime& emissao, const QString& vCFe,
                       const QString& cpfCnpj) {
    return (chave + u'|' + emissao.toString(QStringLiteral("yyyyMMddHHmmss")) + u'|' + vCFe + u'|' + cpfCnpj)
        .toUtf8();
}

void autoriza(CFe& cfe, const Estado& estado, const QDateTime& emissao, int nCFe, int cNF) {
    const QString chave =
        montaChave(estado.cUF, emissao.date(), estado.cnpjContribuinte, estado.numeroSerie, nCFe, cNF);
    cfe.infCFe.Id = QStringLiteral("CFe") + chave;
    cfe.infCFe.versao = Decimal(8, 2);
    cfe.infCFe.versaoSB = estado.versaoSB;

    Ide& ide = cfe.ide;
    ide.cUF = estado.cUF;
    ide.cNF = cNF;
    ide.mod = 59;
    ide.nserieSAT = estado.numeroSerie;
    ide.nCFe = nCFe;
    ide.dEmi = emissao.date();
    ide.hEmi = QTime(emissao.time().hour(), emissao.time().minute(), emissao.time().second());
    ide.cDV = chave.right(1).toInt();
    ide.tpAmb = estado.tpAmb == 1 ? TipoAmbiente::taProducao : TipoAmbiente::taHomologacao;

    Emit& emitente = cfe.emit_;
    emitente.xNome = estado.emitente.xNome;
    emitente.xFant = estado.emitente.xFant;
    emitente.enderEmit = EnderEmit{estado.emitente.xLgr,    estado.emitente.nro,  estado.emitente.xCpl,
                                   estado.emitente.xBairro, estado.emitente.xMun, estado.emitente.CEP};
    if (estado.cRegTrib) {
        emitente.cRegTrib = *estado.cRegTrib;
    } else {
        bool simples = false;
        for (const Det& d : cfe.det)
            simples = simples || (d.imposto.ICMS && d.imposto.ICMS->CSOSN != Csosn::csosnVazio);
        emitente.cRegTrib = simples ? 1 : 3;
    }

    const QString vCFe = cfe.total.vCFe ? cfe.total.vCFe->toString(2) : QStringLiteral("0.00");
    ide.assinaturaQRCODE = QString::fromLatin1(
        assinaQrCode(dadosQrCode(chave, emissao, vCFe, cfe.dest.cnpjCpf), estado.chaves.secreta));
}

} // namespace kpdv::satemu
