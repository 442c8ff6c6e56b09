#include "sale/Venda.h"

#include "data/DataMod.h"
#include "fiscal/DocumentoVenda.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "sale/RegrasItem.h"

namespace kpdv::sale {

namespace {

// Codes stored as text or number; null and blanks count as 0.
int codigoRetorno(const QVariant& v) {
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

void garanteAberto(db::Dataset& ds, const QString& sql) {
    if (ds.isOpen()) return;
    ds.setSql(sql);
    ds.open();
}

} // namespace

bool ExistemProdutos(db::Connection& conexao) {
    return conexao.scalar(QStringLiteral("SELECT PROCODINT FROM PRODUTOS LIMIT 1")).isValid();
}

int AbreVenda(data::TdmVDA& dm, const QString& usuario, const QString& documento, const QDateTime& agora) {
    db::Dataset& venda = *dm.tblVenda;
    garanteAberto(venda, QStringLiteral("select * from VENDA where VENNUM = 0 "));
    const int numero = dm.ProximoNumeroVenda();
    venda.append();
    try {
        venda.setValue(QStringLiteral("VENNUM"), numero);
        venda.setValue(QStringLiteral("VENATUFLG"), QStringLiteral("0"));
        venda.setValue(QStringLiteral("VENDAT"), agora);
        venda.setValue(QStringLiteral("VENUSU"), usuario);
        venda.setValue(QStringLiteral("VENCNPJCPF"), documento);
        venda.post();
    } catch (...) {
        if (venda.state() != db::Dataset::State::Browse) venda.cancel();
        throw;
    }
    return numero;
}

void AbreItensVenda(data::TdmVDA& dm, int vennum) {
    db::Dataset& itens = *dm.tblMovimento;
    itens.close();
    itens.setSql(QStringLiteral("SELECT * FROM MOVIMENTO WHERE MOVNUM = :pVenNum ORDER BY MOVITE"));
    itens.setParam(QStringLiteral("pVenNum"), vennum);
    itens.open();
    itens.last();
}

void GravaItem(data::TdmVDA& dm, const db::Dataset& produto, const NovoItem& item) {
    db::Dataset& mov = *dm.tblMovimento;
    if (!mov.isOpen()) AbreItensVenda(dm, item.vennum);
    const auto texto = [&](const char* campo) { return produto.asString(QLatin1String(campo)).trimmed(); };
    const auto valor = [&](const char* campo) { return produto.value(QLatin1String(campo)); };

    mov.append();
    try {
        mov.setValue(QStringLiteral("MOVNUM"), item.vennum);
        mov.setValue(QStringLiteral("MOVITE"), item.item);
        mov.setValue(QStringLiteral("MOVDAT"), item.agora);
        mov.setValue(QStringLiteral("MOVPRO"), valor("PROCODINT"));
        mov.setValue(QStringLiteral("MOVQTD"), item.quantidade.rounded(3, Rounding::HalfUp));
        mov.setValue(QStringLiteral("MOVVEN"), PrecoUnitario(item.preco));
        mov.setValue(QStringLiteral("MOVUSU"), item.usuario);
        mov.setValue(QStringLiteral("MOVATUFLG"), QStringLiteral("0"));
        mov.setValue(QStringLiteral("MOVCUSTO"), valor("PROVRCUSTO"));
        mov.setValue(QStringLiteral("MOVALIQ"), valor("PROALI"));
        mov.setValue(QStringLiteral("MOVREDICM"), valor("PROREDICM"));
        mov.setValue(QStringLiteral("MOVNCM"), texto("PRONCM"));
        mov.setValue(QStringLiteral("MOVCST_ICMS"), texto("PROCST_ICMS"));
        mov.setValue(QStringLiteral("MOVCST_PIS"), texto("PROCST_PIS"));
        mov.setValue(QStringLiteral("MOVALIQ_PIS"), valor("PROALIQ_PIS"));
        mov.setValue(QStringLiteral("MOVCST_COFINS"), texto("PROCST_COFINS"));
        mov.setValue(QStringLiteral("MOVALIQ_COFINS"), valor("PROALIQ_COFINS"));
        mov.setValue(QStringLiteral("MOVCST_IPI"), texto("PROCST_IPI"));
        mov.setValue(QStringLiteral("MOVALIQ_IPI"), valor("PROALIQ_IPI"));
        mov.setValue(QStringLiteral("MOVFATOR_QTD_TRIB"), valor("PROFATOR_QTD_TRIB"));
        mov.setValue(QStringLiteral("MOVVLR_IPI_PAUTA"), valor("PROVLR_IPI_PAUTA"));
        mov.setValue(QStringLiteral("MOVORIGEM_MERC"), texto("PROORIGEM_MERC"));
        mov.setValue(QStringLiteral("MOVCFOP"), texto("PROCFOP"));
        mov.setValue(QStringLiteral("MOVPRODES"), texto("PRODES"));
        mov.setValue(QStringLiteral("MOVPROCOD"), texto("PROCOD"));
        mov.setValue(QStringLiteral("MOVPROUND"), texto("PROUND"));
        mov.setValue(QStringLiteral("MOVPROTXTFISAPLTOD"), texto("PROTXTFISAPLTOD"));
        mov.setValue(QStringLiteral("MOVDESCR_IMP"), texto("DESCR_IMP"));
        mov.setValue(QStringLiteral("MOVTRIB_LEI_TRANSP"), valor("TRIB_LEI_TRANSP"));
        mov.post();
    } catch (...) {
        if (mov.state() != db::Dataset::State::Browse) mov.cancel();
        throw;
    }
}

void CancelaVendaBanco(data::TdmVDA& dm, int vennum, const QString& usuario) {
    db::Connection& c = *dm.adoconnVendas;
    db::Dataset& venda = *dm.tblVenda;
    if (!venda.isOpen() || venda.isEmpty() || venda.asInt(QStringLiteral("VENNUM")) != vennum) {
        venda.close();
        venda.setSql(QStringLiteral("SELECT * FROM VENDA WHERE VENNUM = :pVenNum"));
        venda.setParam(QStringLiteral("pVenNum"), vennum);
        venda.open();
    }
    db::Transaction t(c);
    // Checked inside the transaction: an emission cannot settle in between.
    if (const QString motivo = fiscal::DocumentoFiscalPossivel(c, vennum); !motivo.isEmpty())
        throw CancelamentoRecusado(motivo.toStdString());
    c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG='2' WHERE MOVNUM = ?"), {vennum});
    try {
        venda.edit();
        venda.setValue(QStringLiteral("VENATUFLG"), QStringLiteral("2"));
        venda.setValue(QStringLiteral("VENUSU"), usuario);
        venda.post();
    } catch (...) {
        if (venda.state() != db::Dataset::State::Browse) venda.cancel();
        throw;
    }
    c.exec(QStringLiteral("DELETE FROM CHEQUES WHERE VENNUM = ?"), {vennum});
    t.commit();
    if (dm.tblMovimento->isOpen()) dm.tblMovimento->refresh();
}

bool PagamentoRegistrado(db::Connection& conexao, int vennum) {
    const QVariant v =
        conexao.scalar(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {vennum});
    return v.isValid() && v.toString().trimmed() != QLatin1String("0");
}

bool VendaAbertaSemPagamento(data::TdmVDA& dm) {
    db::Dataset& venda = *dm.tblVenda;
    if (!venda.isOpen() || venda.isEmpty()) return false;
    venda.last();
    const QVariant v =
        dm.adoconnVendas->scalar(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"),
                                 {venda.value(QStringLiteral("VENNUM"))});
    return v.isValid() && v.toString().trimmed() == QLatin1String("0");
}

int VendaPendenteDeDocumento(db::Connection& conexao) {
    db::Dataset q(conexao,
                  QStringLiteral("SELECT VENNUM, VENCFE_COD_RET_SAT FROM VENDA WHERE VENATUFLG <> '2' "
                                 "ORDER BY VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty() || codigoRetorno(q.value(QStringLiteral("VENCFE_COD_RET_SAT"))) == 6000) return 0;
    return q.asInt(QStringLiteral("VENNUM"));
}

std::optional<VendaRetomada> VendaInterrompida(data::TdmVDA& dm) {
    db::Dataset& venda = *dm.tblVenda;
    venda.close();
    venda.setSql(QStringLiteral("SELECT * FROM VENDA WHERE VENATUFLG <> '2' ORDER BY VENNUM DESC LIMIT 1"));
    venda.open();
    if (venda.isEmpty() || codigoRetorno(venda.value(QStringLiteral("VENCFE_COD_RET_SAT"))) == 6000)
        return std::nullopt;

    VendaRetomada r;
    r.vennum = venda.asInt(QStringLiteral("VENNUM"));
    AbreItensVenda(dm, r.vennum);
    db::Dataset& itens = *dm.tblMovimento;
    for (itens.first(); !itens.eof(); itens.next()) {
        const int item = itens.asInt(QStringLiteral("MOVITE"));
        r.ultimoItem = std::max(r.ultimoItem, item);
        if (itens.asString(QStringLiteral("MOVATUFLG")) == QLatin1String("2")) continue;
        const Decimal qtd = itens.asDecimal(QStringLiteral("MOVQTD"));
        const Decimal preco = itens.asDecimal(QStringLiteral("MOVVEN"));
        r.total += ValorItem(qtd, preco);
        r.descontos += Arredonda(itens.asDecimal(QStringLiteral("MOVDESC")) * qtd, 2);
        r.linhas << LinhaItem(item, itens.asString(QStringLiteral("MOVDESCR_IMP")), qtd, preco);
    }
    itens.last();
    // A sale paid before its coupon failed keeps the discounts it was paid with.
    if (venda.asString(QStringLiteral("VENATUFLG")).trimmed() != QLatin1String("0")) {
        r.descontos =
            venda.asDecimal(QStringLiteral("VENDSC")) + venda.asDecimal(QStringLiteral("VENDSCINC"));
        r.total -= r.descontos;
    }
    return r;
}

std::optional<ItemEscolhido> LocalizaItem(data::TdmVDA& dm, int vennum, int item) {
    db::Dataset& itens = *dm.tblMovimento;
    if (!itens.isOpen() || itens.isEmpty()) return std::nullopt;
    bool achou = false;
    if (item == 0) {
        itens.last();
        achou = true;
    } else {
        for (itens.first(); !itens.eof(); itens.next())
            if (itens.asInt(QStringLiteral("MOVNUM")) == vennum &&
                itens.asInt(QStringLiteral("MOVITE")) == item) {
                achou = true;
                break;
            }
    }
    if (!achou || itens.asInt(QStringLiteral("MOVNUM")) != vennum) return std::nullopt;
    ItemEscolhido e;
    e.item = itens.asInt(QStringLiteral("MOVITE"));
    e.produto = itens.asInt(QStringLiteral("MOVPRO"));
    e.valor = ValorItem(itens.asDecimal(QStringLiteral("MOVQTD")), itens.asDecimal(QStringLiteral("MOVVEN")));
    e.jaCancelado = itens.asString(QStringLiteral("MOVATUFLG")) == QLatin1String("2");
    return e;
}

void MarcaItemCancelado(data::TdmVDA& dm, int vennum, int item, int produto) {
    dm.adoconnVendas->exec(
        QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVNUM = ? AND MOVITE = ? AND MOVPRO = ?"),
        {vennum, item, produto});
    db::Dataset& itens = *dm.tblMovimento;
    itens.refresh();
    itens.last();
}

} // namespace kpdv::sale
