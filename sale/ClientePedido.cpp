#include "sale/ClientePedido.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"
#include "sale/PesquisaProdutos.h"
#include "sale/RegrasItem.h"
#include "sale/Venda.h"

#include <QDateTime>
#include <algorithm>
#include <limits>

namespace kpdv::sale {

QString RecusaDocumentoComprador(const QString& texto, bool nfce) {
    QString doc = texto;
    doc.remove(QLatin1Char(' '));
    if (doc.isEmpty()) return {};
    switch (ClassificaCpfCnpj(doc)) {
    case TipoDocumento::CPF:
    case TipoDocumento::CNPJ:
        return {};
    case TipoDocumento::CNPJAlfanumerico:
        return nfce ? QString() : QStringLiteral("Erro: CNPJ alfanumérico não é aceito no CF-e");
    case TipoDocumento::Invalido:
        break;
    }
    return doc.size() > 12 ? QStringLiteral("Erro: CNPJ inválido") : QStringLiteral("Erro: CPF inválido");
}

namespace {

QList<ClienteConvenio> leClientes(db::Dataset& q) {
    QList<ClienteConvenio> r;
    q.open();
    for (q.first(); !q.eof() && r.size() < data::kLinhasClientes; q.next()) {
        ClienteConvenio c;
        c.codigo = q.asInt(QStringLiteral("cod_cli"));
        c.nome = q.asString(QStringLiteral("nome_fantasia")).trimmed();
        c.geraReceber = q.asString(QStringLiteral("cligercr")).trimmed();
        c.desconto = q.asDecimal(QStringLiteral("desconto"));
        c.vendedor = q.asInt(QStringLiteral("vendedor"));
        c.condicao = q.asInt(QStringLiteral("cpg"));
        c.vencimento = q.value(QStringLiteral("dt_vencto_venda")).toDateTime().date();
        r << c;
    }
    q.close();
    return r;
}

} // namespace

QList<ClienteConvenio> PesquisaClientes(data::TdmRetaguarda& retaguarda, const QString& prefixo) {
    db::Dataset& q = *retaguarda.qryCliente;
    q.close();
    if (prefixo.isEmpty()) return {};
    // What was typed is matched as text: the query's LIKE escapes with "!".
    QString texto = prefixo.toUpper();
    texto.replace(QLatin1Char('!'), QStringLiteral("!!"))
        .replace(QLatin1Char('%'), QStringLiteral("!%"))
        .replace(QLatin1Char('_'), QStringLiteral("!_"));
    q.setParam(QStringLiteral("pCliNomFan"), texto + QLatin1Char('%'));
    return leClientes(q);
}

std::optional<ClienteConvenio> ClientePorCodigo(data::TdmRetaguarda& retaguarda, int codigo) {
    db::Dataset& q = *retaguarda.qryClienteCodigo;
    q.close();
    q.setParam(QStringLiteral("pCodCli"), codigo);
    const QList<ClienteConvenio> r = leClientes(q);
    if (r.isEmpty()) return std::nullopt;
    return r.first();
}

DadosConvenio EscolheCliente(const ClienteConvenio& c, const QString& vdrPadraoConvenio, int vendPdr) {
    DadosConvenio d;
    d.confirmado = true;
    d.cliente = c.codigo;
    d.nome = c.nome;
    d.geraReceber = c.geraReceber;
    d.desconto = c.desconto;
    d.vencimento = c.vencimento;
    d.condicao = c.condicao;
    d.vendedor = vdrPadraoConvenio.trimmed() != QLatin1String("N") && vendPdr != 0 ? vendPdr : c.vendedor;
    return d;
}

QString MotivoRecusa(const QString& erro) {
    const qsizetype cerquilha = erro.indexOf(QLatin1Char('#'));
    return (cerquilha < 0 ? erro : erro.mid(cerquilha + 1)).trimmed();
}

QString ValidaCredito(data::TdmRetaguarda& retaguarda, int cliente) {
    try {
        db::StoredProc proc(*retaguarda.adoconRetaguarda, QStringLiteral("sp_ERP_ValidarCredito"));
        proc.setParam(QStringLiteral("@PCOD_CLI"), cliente);
        proc.execProc();
        return {};
    } catch (const db::Error& e) {
        const QString motivo = MotivoRecusa(e.message());
        return motivo.isEmpty() ? QStringLiteral("Crédito recusado") : motivo;
    }
}

QList<DescontoItem> DescontosItensConvenio(db::Connection& local, int vennum, const QString& situacao,
                                           bool descontoPorItem, const Decimal& percentual) {
    db::Dataset q(local, QStringLiteral("SELECT M.MOVITE, M.MOVQTD, M.MOVVEN, P.PRODESC FROM MOVIMENTO M "
                                        "JOIN PRODUTOS P ON P.PROCODINT = M.MOVPRO "
                                        "WHERE M.MOVNUM = :v AND M.MOVATUFLG = :s ORDER BY M.MOVITE"));
    q.setParam(QStringLiteral("v"), vennum);
    q.setParam(QStringLiteral("s"), situacao);
    q.open();
    const Decimal cem = Decimal::fromInt(100);
    QList<DescontoItem> r;
    for (q.first(); !q.eof(); q.next()) {
        const Decimal prodesc = q.asDecimal(QStringLiteral("PRODESC"));
        const Decimal taxa = !prodesc.isZero() ? (descontoPorItem ? prodesc : Decimal()) : percentual;
        if (taxa.isZero()) continue;
        // Each item's discount in cents, as the coupon shows it; the sale's total is their sum.
        const Decimal valor =
            Arredonda(q.asDecimal(QStringLiteral("MOVQTD")) * q.asDecimal(QStringLiteral("MOVVEN")) *
                          taxa.divide(cem, 8, Rounding::HalfUp),
                      2);
        r << DescontoItem{q.asInt(QStringLiteral("MOVITE")), valor};
    }
    return r;
}

Decimal DescontoConvenio(db::Connection& local, int vennum, bool descontoPorItem, const Decimal& percentual) {
    Decimal total;
    for (const DescontoItem& d :
         DescontosItensConvenio(local, vennum, QStringLiteral("0"), descontoPorItem, percentual))
        total += d.valor;
    return total;
}

QString ConfirmaConvenio(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum,
                         DadosConvenio& dados, Decimal& descontoVenda) {
    dados.bloqueado = true;
    const QString recusa = ValidaCredito(retaguarda, dados.cliente);
    dados.descontoPorItem =
        local.scalar(QStringLiteral("SELECT HAB_DESC_ITEM_CONVENIO FROM PARAMETRO LIMIT 1"))
            .toString()
            .trimmed() == QLatin1String("S");
    descontoVenda = DescontoConvenio(local, vennum, dados.descontoPorItem, dados.desconto);
    dados.confirmado = recusa.isEmpty();
    dados.bloqueado = !recusa.isEmpty();
    return recusa;
}

ConsultaVinculo ConsultaPedido(data::TdmRetaguarda& retaguarda, const QString& filial,
                               const QString& pedido) {
    ConsultaVinculo r;
    QString numero = pedido;
    numero.remove(QLatin1Char(' '));
    if (numero.isEmpty()) {
        r.erro = QStringLiteral("Erro: Informe número do Pedido a ser Vinculado");
        return r;
    }
    bool ok = false;
    const qlonglong n = numero.toLongLong(&ok);
    const bool soDigitos =
        std::all_of(numero.begin(), numero.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !soDigitos || n <= 0 || n > std::numeric_limits<int>::max()) {
        r.erro = QStringLiteral("Erro: Número do Pedido inválido");
        return r;
    }
    bool filialOk = false;
    const int codFilial = filial.section(QLatin1Char('-'), 0, 0).trimmed().toInt(&filialOk);
    if (!filialOk) return r;
    try {
        const QVariant empresa = retaguarda.adoconRetaguarda->scalar(
            QStringLiteral("SELECT COD_EMP FROM TDIVISAO WHERE COD_DIV = ?"), {codFilial});
        if (!empresa.isValid() || empresa.isNull()) return r;
        db::StoredProc& proc = *retaguarda.adoprc_sp_Erp_ConsPed_Vinc_Ecf;
        proc.setParam(QStringLiteral("@PCOD_EMP"), empresa.toInt());
        proc.setParam(QStringLiteral("@PCOD_FIL"), codFilial);
        proc.setParam(QStringLiteral("@PCOD_PED"), static_cast<int>(n));
        proc.open();
        db::Dataset& linhas = proc.result();
        PedidoVinculado p;
        p.empresa = empresa.toInt();
        p.filial = codFilial;
        p.pedido = static_cast<int>(n);
        for (linhas.first(); !linhas.eof(); linhas.next()) {
            p.empresa = linhas.asInt(QStringLiteral("COD_EMP"));
            p.filial = linhas.asInt(QStringLiteral("COD_DIV"));
            p.pedido = linhas.asInt(QStringLiteral("COD_PED"));
            p.itens << ItemPedidoVinculado{linhas.asInt(QStringLiteral("COD_PROD")),
                                           linhas.asDecimal(QStringLiteral("QTD")),
                                           linhas.asDecimal(QStringLiteral("VR_UNIT"))};
        }
        linhas.close();
        r.pedido = p;
    } catch (const db::Error& e) {
        r.erro = e.message().trimmed();
    }
    return r;
}

void DesfazVinculoPedido(data::TdmRetaguarda& retaguarda, const PedidoVinculado& pedido, int vennum) {
    retaguarda.adoconRetaguarda->exec(
        QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_EMP = ? AND COD_PED = ? AND COD_NUMECF = ?"),
        {pedido.empresa, pedido.pedido, vennum});
}

CargaPedido IncluiItensPedido(data::TdmVDA& dm, data::TdmRetaguarda* retaguarda, int vennum, int ultimoItem,
                              const PedidoVinculado& pedido, const QString& usuario) {
    CargaPedido r;
    if (pedido.itens.isEmpty()) return r;
    db::Connection& local = *dm.adoconnVendas;
    db::Dataset produto(local);
    {
        // All the order's items or none.
        db::Transaction t(local);
        int item = ultimoItem;
        for (const ItemPedidoVinculado& linha : pedido.itens) {
            PesquisaCodigoInt(produto, linha.produto);
            if (produto.isEmpty()) {
                r.ausentes << linha.produto;
                continue;
            }
            NovoItem novo;
            novo.vennum = vennum;
            novo.item = ++item;
            novo.quantidade = linha.quantidade.rounded(3, Rounding::HalfUp);
            novo.preco = linha.preco;
            novo.usuario = usuario;
            novo.agora = QDateTime::currentDateTime();
            GravaItem(dm, produto, novo);
            r.total += ValorItem(novo.quantidade, linha.preco);
            r.linhas << LinhaItem(item, produto.asString(QStringLiteral("DESCR_IMP")), novo.quantidade,
                                  linha.preco);
            ++r.itens;
        }
        t.commit();
    }
    dm.tblMovimento->refresh();
    if (r.total.isZero()) return r;
    if (!retaguarda) {
        r.erroVinculo = QStringLiteral("Retaguarda não configurada");
        return r;
    }
    try {
        db::Connection& bo = *retaguarda->adoconRetaguarda;
        db::Transaction t(bo);
        bo.exec(QStringLiteral("INSERT INTO PV_PEDIDO_VINC_ECF (COD_EMP, COD_FIL, COD_PED, COD_NUMECF) "
                               "VALUES (?, ?, ?, ?)"),
                {pedido.empresa, pedido.filial, pedido.pedido, vennum});
        t.commit();
    } catch (const db::Error& e) {
        r.erroVinculo = e.message().trimmed();
    }
    return r;
}

} // namespace kpdv::sale
