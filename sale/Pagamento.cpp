#include "sale/Pagamento.h"

#include "fiscal/EmissorFiscal.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "sale/RegrasItem.h"

#include <QDate>
#include <QRegularExpression>
#include <stdexcept>

namespace kpdv::sale {

namespace {

Decimal parametroDecimal(db::Dataset& par, const char* nome) {
    return par.isEmpty() ? Decimal() : par.asDecimal(QLatin1String(nome));
}

// The status texts carry amounts in the station's currency format.
QString moeda(const Decimal& v) {
    return FormataMoeda(v.rounded(2, Rounding::HalfUp));
}

} // namespace

ParametrosPagamento ParametrosPagamento::Le(db::Dataset& parametro) {
    if (!parametro.isOpen()) parametro.open();
    ParametrosPagamento p;
    p.difAce = parametroDecimal(parametro, "PARDIFACE");
    p.difAceVlr = parametroDecimal(parametro, "PARDIFACEVLR");
    p.descVlr = parametroDecimal(parametro, "PARDESCVLR");
    p.descMax = parametroDecimal(parametro, "PARDESCMAX");
    p.tef = !parametro.isEmpty() &&
            parametro.asString(QStringLiteral("PARHABTEF")).trimmed() == QLatin1String("S");
    return p;
}

bool ValoresPagamento::todosZero() const {
    return dinheiro.isZero() && cheque.isZero() && cartao.isZero() && ticket.isZero() && convenio.isZero();
}

Decimal ValoresPagamento::recebido() const {
    return dinheiro + cheque + cartao + ticket + convenio;
}

QString TextoCredenciadora(const db::Dataset& administradora) {
    return administradora.asString(QStringLiteral("CODIGO")) + QStringLiteral(" - ") +
           administradora.asString(QStringLiteral("EMPRESA"));
}

QStringList TiposCartao() {
    return {QStringLiteral("1-Ma-Cred"), QStringLiteral("2-Ma-Deb"), QStringLiteral("3-Vi-Cred"),
            QStringLiteral("4-Vi-Deb"), QStringLiteral("5-Outros")};
}

QString TipoCartaoDoCodigo(const QString& codigo) {
    for (const QString& t : TiposCartao())
        if (t.startsWith(codigo.trimmed() + QLatin1Char('-'))) return t;
    return {};
}

std::optional<Decimal> LeValorPagamento(const QString& texto) {
    const QString t = texto.trimmed();
    if (t.isEmpty()) return Decimal();
    // Digits with an optional comma and up to four decimals: no sign, no exponent.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3}(\\.\\d{3})+|\\d+)(,\\d{1,4})?$"));
    if (!re.match(t).hasMatch()) return std::nullopt;
    Decimal v;
    if (!Decimal::tryParseBr(t, v) || v > kValorMaximoPagamento) return std::nullopt;
    return v;
}

bool VendaTemItens(db::Connection& c, int vennum) {
    return c.scalar(QStringLiteral("SELECT MOVNUM FROM MOVIMENTO WHERE MOVNUM = ? LIMIT 1"), {vennum})
        .isValid();
}

std::optional<ValoresPagamento> PagamentosGravados(db::Connection& c, int vennum) {
    db::Dataset q(c, QStringLiteral("SELECT COD_MODPAGTO, VALOR, TIPO_OPERACAO, COD_CREDENC FROM PAGTO_VENDA "
                                    "WHERE VENNUM = :v ORDER BY SEQ"));
    q.setParam(QStringLiteral("v"), vennum);
    q.open();
    if (q.isEmpty()) return std::nullopt;
    ValoresPagamento v;
    for (q.first(); !q.eof(); q.next()) {
        const Decimal valor = q.asDecimal(QStringLiteral("VALOR"));
        switch (q.asInt(QStringLiteral("COD_MODPAGTO"))) {
        case 1:
            v.dinheiro += valor;
            break;
        case 2:
            v.cheque += valor;
            break;
        case 3:
            v.ticket += valor;
            break;
        case 4:
            v.convenio += valor;
            break;
        case 5:
            v.cartao += valor;
            v.tipoCartao = TipoCartaoDoCodigo(q.asString(QStringLiteral("TIPO_OPERACAO")));
            v.credenciadora = q.asString(QStringLiteral("COD_CREDENC"));
            break;
        default:
            break;
        }
    }
    return v;
}

bool DescontoDisponivel(const ParametrosPagamento& p, const Decimal& total) {
    return p.descVlr <= total;
}

std::optional<QString> CalculaDesconto(VendaEmPagamento& venda, const ParametrosPagamento& p) {
    venda.descontoIncondicional = Decimal();
    if (venda.descontos > Decimal()) {
        venda.total += venda.descontos;
        venda.descontos = Decimal();
        return QString();
    }
    if (!DescontoDisponivel(p, venda.total)) return std::nullopt;
    const Decimal desconto =
        Arredonda(p.descMax.divide(Decimal::fromInt(100), 6, Rounding::HalfUp) * venda.total, 2);
    venda.descontos = desconto;
    venda.total -= desconto;
    return QStringLiteral("Vlr.Orig.: ") + (venda.total + desconto).toBr(2);
}

QString AplicaDescontoIncondicional(VendaEmPagamento& venda, const Decimal& valor) {
    if (!(valor > Decimal())) return QStringLiteral("Desconto informado incorreto !");
    // The discount is taken off the total as it stands.
    if (!(valor < venda.total)) return QStringLiteral("Desconto informado superior ao total da venda !");
    venda.descontos = valor;
    venda.descontoIncondicional = valor;
    venda.total = (venda.total - valor).rounded(2, Rounding::HalfUp);
    return {};
}

Conferencia ConfereRecebido(const ValoresPagamento& v, const VendaEmPagamento& venda,
                            const ParametrosPagamento& p, const DadosConvenio* convenio) {
    Conferencia c;
    if (v.todosZero()) {
        c.recusa = QStringLiteral("Digite o valor recebido");
        return c;
    }
    c.recebido = v.recebido();
    c.total = venda.total.rounded(2, Rounding::HalfUp);
    c.descontos = venda.descontos;
    if (venda.descontoIncondicional.isZero() && c.recebido < c.total) {
        const Decimal falta = c.total - c.recebido;
        if (p.difAce > Decimal()) {
            const Decimal minimo =
                c.total - c.total * p.difAce.divide(Decimal::fromInt(100), 8, Rounding::HalfUp);
            if (c.recebido < minimo) {
                c.recusa = QStringLiteral("Valor Recebido Incorreto-Difp");
                return c;
            }
        } else if (p.difAceVlr > Decimal()) {
            if (c.recebido < c.total - p.difAceVlr) {
                c.recusa = QStringLiteral("Valor Recebido Incorreto-Difv");
                return c;
            }
        } else {
            c.recusa = QStringLiteral("Valor Recebido Incorreto-VrMenor");
            return c;
        }
        c.descontos += falta;
    }
    if (v.convenio > Decimal()) {
        if (!convenio || !convenio->confirmado) c.recusa = kConvenioNaoConfirmado;
        return c;
    }
    c.troco = (c.recebido - c.total).rounded(4, Rounding::HalfUp);
    return c;
}

void GravaPagamentos(db::Connection& c, int vennum, const ValoresPagamento& v, const Conferencia& conf,
                     const Decimal& descontoIncondicional, const QString& usuario,
                     const DadosConvenio* convenio) {
    db::Transaction t(c);
    const QVariant situacao =
        c.scalar(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {vennum});
    if (!situacao.isValid())
        throw std::runtime_error(QStringLiteral("Venda %1 não encontrada.").arg(vennum).toStdString());
    // Paid once only: a second recording would double the payments.
    if (situacao.toString().trimmed() != QLatin1String("0"))
        throw std::runtime_error(QStringLiteral("Venda %1 não está aberta.").arg(vennum).toStdString());

    const bool incondicional = descontoIncondicional > Decimal();
    const bool comConvenio = v.convenio > Decimal();
    if (comConvenio && (!convenio || !convenio->confirmado))
        throw std::runtime_error(kConvenioNaoConfirmado.toStdString());
    if (comConvenio) {
        const QDate vencimento = convenio->vencimento.isValid() ? convenio->vencimento : QDate::currentDate();
        c.exec(QStringLiteral(
                   "UPDATE VENDA SET VENATUFLG = '1', VENUSU = ?, VENTRC = ?, VENGERCR = ?, CLICOD = ?, "
                   "VDRCOD = ?, VENDATVCT = ?, VENCPG = ?, VENDSCINC = NULL, VENDSC = ?, VENCMS = 0 "
                   "WHERE VENNUM = ?"),
               {usuario, conf.troco > Decimal() ? conf.troco.toVariant() : QVariant(), convenio->geraReceber,
                convenio->cliente, convenio->vendedor, vencimento.startOfDay(), convenio->condicao,
                conf.descontos.toVariant(), vennum});
    } else {
        c.exec(QStringLiteral(
                   "UPDATE VENDA SET VENATUFLG = '1', VENUSU = ?, VENTRC = ?, VENGERCR = '', CLICOD = 0, "
                   "VDRCOD = 0, VENDATVCT = ?, VENCPG = 0, VENDSCINC = ?, VENDSC = ?, VENCMS = 0 "
                   "WHERE VENNUM = ?"),
               {usuario, conf.troco > Decimal() ? conf.troco.toVariant() : QVariant(),
                QDate::currentDate().startOfDay(),
                incondicional ? descontoIncondicional.toVariant() : QVariant(),
                incondicional ? QVariant() : conf.descontos.toVariant(), vennum});
    }

    db::StoredProc proc(c, QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"));
    int seq = 0;
    const auto grava = [&](int tipo, const Decimal& valor) {
        if (!(valor > Decimal())) return;
        proc.clearParams();
        proc.setParam(QStringLiteral("@PVENNUM"), vennum);
        proc.setParam(QStringLiteral("@PSEQ"), ++seq);
        proc.setParam(QStringLiteral("@PCOD_MODPAGTO"), tipo);
        proc.setParam(QStringLiteral("@PVALOR"), valor);
        proc.setParam(QStringLiteral("@POPERADORA_CARTAO"), QString());
        if (tipo == 5) {
            const QString kind = v.tipoCartao.trimmed();
            proc.setParam(QStringLiteral("@PTIPO_OPERACAO"),
                          kind.isEmpty() ? QStringLiteral("9") : kind.left(1));
            proc.setParam(QStringLiteral("@PCOD_CREDENC"), v.credenciadora.left(3));
        } else {
            proc.setParam(QStringLiteral("@PTIPO_OPERACAO"), QString());
            proc.setParam(QStringLiteral("@PCOD_CREDENC"), QString());
        }
        proc.execProc();
    };
    grava(1, v.dinheiro);
    grava(2, v.cheque);
    grava(5, v.cartao);
    grava(3, v.ticket);
    // The agreement is the last payment and carries the discount.
    if (comConvenio) grava(4, v.convenio - conf.descontos);

    c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '1' WHERE MOVNUM = ? AND MOVATUFLG = '0'"),
           {vennum});
    if (comConvenio) {
        // The agreement's item discounts, the same that made the discount total.
        for (const DescontoItem& d : DescontosItensConvenio(c, vennum, QStringLiteral("1"),
                                                            convenio->descontoPorItem, convenio->desconto))
            c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVDESC = ? WHERE MOVNUM = ? AND MOVITE = ?"),
                   {d.valor.toVariant(), vennum, d.item});
        c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVCMS = (SELECT P.PROVRCMS FROM PRODUTOS P "
                              "WHERE P.PROCODINT = MOVIMENTO.MOVPRO) WHERE MOVNUM = ? AND MOVATUFLG = '1'"),
               {vennum});
    }
    t.commit();
}

int UltimaVendaAceita(db::Connection& c) {
    return c
        .scalar(
            QStringLiteral("SELECT VENNUM FROM VENDA WHERE VENCFE_COD_RET_SAT = 6000 AND VENATUFLG <> '2' "
                           "ORDER BY VENNUM DESC LIMIT 1"))
        .toInt();
}

void ExcluiCheques(db::Connection& c, int vennum) {
    c.exec(QStringLiteral("DELETE FROM CHEQUES WHERE VENNUM = ?"), {vennum});
}

ResultadoFinalizacao FinalizaPagto(ContextoPagamento& ctx, VendaEmPagamento& venda,
                                   const ValoresPagamento& v) {
    db::Connection& c = *ctx.conexao;
    ResultadoFinalizacao r;

    // A. Paid earlier (its coupon is missing): straight to the emission.
    db::Dataset linha(c, QStringLiteral("SELECT VENATUFLG, VENDSC, VENTRC FROM VENDA WHERE VENNUM = :v"));
    linha.setParam(QStringLiteral("v"), venda.vennum);
    linha.open();
    if (linha.isEmpty())
        throw std::runtime_error(QStringLiteral("Venda %1 não encontrada.").arg(venda.vennum).toStdString());
    if (linha.asString(QStringLiteral("VENATUFLG")).trimmed() != QLatin1String("0")) {
        r.pagoAntes = true;
        r.descontos = linha.asDecimal(QStringLiteral("VENDSC"));
        r.troco = linha.asDecimal(QStringLiteral("VENTRC"));
    } else {
        // B to E.
        const Conferencia conf = ConfereRecebido(v, venda, ctx.parametros, ctx.convenio);
        if (!conf.recusa.isEmpty()) {
            r.status = conf.recusa;
            return r;
        }
        // F. The card is approved before anything is written.
        const bool comCartao = v.cartao > Decimal() && ctx.parametros.tef;
        if (comCartao) {
            if (!ctx.cartao) throw std::runtime_error("Gerenciador de cartões não disponível.");
            if (!ctx.cartao->Aprova(venda.vennum, v.cartao)) {
                r.situacao = ResultadoFinalizacao::Situacao::CartaoRecusado;
                return r;
            }
        }
        // G to I, then the approval is confirmed or undone.
        try {
            GravaPagamentos(c, venda.vennum, v, conf, venda.descontoIncondicional, ctx.usuario, ctx.convenio);
        } catch (...) {
            if (comCartao) ctx.cartao->Desfaz();
            throw;
        }
        if (comCartao) ctx.cartao->Confirma();
        venda.descontos = conf.descontos;
        r.descontos = conf.descontos;
        r.troco = conf.troco;
    }

    // J.
    r.diario << QString() << kSeparadorDiario << kTituloFinalizada << kSeparadorDiario;
    r.status = QStringLiteral("Venda finalizada");
    if (r.descontos > Decimal()) r.status = QStringLiteral("Desconto >>> ") + moeda(r.descontos);
    if (r.troco > Decimal()) r.status = QStringLiteral("Troco >>> ") + moeda(r.troco);

    // K.
    if (!ctx.emissor) throw std::runtime_error("Emissor fiscal não disponível.");
    r.erro = ctx.emissor->EmiteVenda(venda.vennum);
    if (!r.erro.isEmpty()) {
        r.situacao = ResultadoFinalizacao::Situacao::ErroRegistro;
        r.status = ctx.nfce ? QStringLiteral("Erro Venda NFC-e") : QStringLiteral("Erro Venda S@T");
        return r;
    }
    const bool emitido = ctx.emissor->UltimaVendaEmitida();
    r.situacao =
        emitido ? ResultadoFinalizacao::Situacao::Emitida : ResultadoFinalizacao::Situacao::NaoEmitida;
    if (ctx.nfce)
        r.diario << (emitido ? kTituloNFCeEmitida : kTituloNFCeNaoEmitida) << kSeparadorDiario;
    else
        r.diario << (emitido ? kTituloCFeEmitido : kTituloCFeNaoEmitido) << kSeparadorDiario;
    return r;
}

} // namespace kpdv::sale
