#include "data/DataModRetaguarda.h"

#include "data/Objetos.h"

#include <QDir>
#include <exception>

namespace kpdv::data {

TdmRetaguarda* dmRetaguarda = nullptr;

using detail::dataset;
using detail::procedimento;

TdmRetaguarda::TdmRetaguarda(const QString& pastaPrograma) {
    const QString link = QDir(pastaPrograma).filePath(QStringLiteral("KestroRetaguarda.udl"));
    adoconRetaguarda = std::make_unique<db::Connection>(link);
    db::Connection& c = *adoconRetaguarda;

    qryCliente = dataset(c);
    qryValidarCredito = dataset(c);
    adoprc_sp_Erp_ConsPed_Vinc_Ecf =
        procedimento(c, QStringLiteral("SP_ERP_CONSPED_VINC_ECF;1"), {"@PCOD_EMP", "@PCOD_FIL", "@PCOD_PED"});
    adoqrySelect = dataset(c);
    adoqryDelete = dataset(c);
    adodtsPedVincEcf = dataset(c, QStringLiteral("select * from PV_PEDIDO_VINC_ECF where COD_PED = 0"));
    adoprcInserNFTotECF =
        procedimento(c, QStringLiteral("PRC_ERP_INSERE_NF_TOTECF"),
                     {"@PCOD_EMP",         "@PCOD_FIL",         "@PCOD_CXA",         "@PDATA",
                      "@PCONT_REDUCAO",    "@PCONT_REINICIO",   "@PCONT_INI",        "@PCONT_FIM",
                      "@PVLR_TOTAL",       "@PVLR_VENDA_BRT",   "@PVLR_TOT_CANC",    "@PVLR_TOT_DESC",
                      "@PALIQ_0_BC_ICMS",  "@PALIQ_0_IMPOSTO",  "@PALIQ_7_BC_ICMS",  "@PALIQ_7_IMPOSTO",
                      "@PALIQ_12_BC_ICMS", "@PALIQ_12_IMPOSTO", "@PALIQ_18_BC_ICMS", "@PALIQ_18_IMPOSTO",
                      "@PALIQ_25_BC_ICMS", "@PALIQ_25_IMPOSTO", "@PVR_SUBST_TRIB_F", "@PVR_ISENCAO_I",
                      "@PVR_NAOINCID_N"});
    AdoQryGeral = dataset(c);
    AdoQryAux = dataset(c);
    AdodtsLckCPG = dataset(c, QStringLiteral("SELECT * FROM TCPG"));
    AdoQryFilial = dataset(c);
    adodtsTipoMovto = dataset(c);
    adodtsTipoMovto->addSql(QStringLiteral("SELECT MOV.COD_TIPO_OP FROM VD_TIPOMOVTO MOV"));
    adodtsTipoMovto->addSql(QStringLiteral(
        "INNER JOIN PV_CAIXAS CX ON(MOV.COD_EMP = CX.COD_EMP AND MOV.COD_TIPO_OP = CX.TIPO_MOVTO)"));
    adodtsTipoMovto->addSql(QStringLiteral("WHERE MOV.COD_EMP = :pCOD_EMP AND CX.COD_CAIXA = :pCOD_CAIXA"));
    prc_GetProxNumPedVenda =
        std::make_unique<db::StoredProc>(c, QStringLiteral("SP_ERP_GETPROXNUMPEDVENDA;1"));
    prc_GetProxNumPedVenda->addParam(QStringLiteral("@PEMPCOD"), db::ParamDirection::In);
    prc_GetProxNumPedVenda->addParam(QStringLiteral("@PPEDNUM"), db::ParamDirection::InOut);
    adodtsClientes = dataset(c, QStringLiteral("SELECT * FROM TCLIENTES"));
    adodtsProd = dataset(c, QStringLiteral("SELECT COMISSAO, UNID FROM CE_PRODUTOS"));
    AdodtsVendedor = dataset(c, QStringLiteral("SELECT COM1 FROM VD_VENDEDOR"));
    AdodtsCPG = dataset(c, QStringLiteral("SELECT * FROM TCPG"));
    ADOdtsCPG_It = dataset(c, QStringLiteral("select * from TCPG_ITENS"));
    prc_AltCEProdutos_Estoque =
        procedimento(c, QStringLiteral("SP_ERP_ALTCE_PRODUTO_ESTOQUE"),
                     {"@PCOD_EMP", "@PCOD_FIL", "@PCOD_PROD", "@PUNID", "@PTIPO_MOVTO", "@PQTD_MOVTO",
                      "@PHISTORICO", "@PUSUARIO", "@PTIPO_BAIXA"});
    adodtsEmpresa = dataset(c, QStringLiteral("SELECT * FROM TEMPRESA"));

    // The texts that differ between engines follow the link file's provider;
    // without a readable link the reference back office (PostgreSQL) is assumed
    // until the connection test succeeds.
    db::Provider provedor = db::Provider::PostgreSQL;
    try {
        provedor = db::DataLink::load(link).provider();
    } catch (const db::Error&) {
    }
    AplicaDialeto(provedor);
}

TdmRetaguarda::~TdmRetaguarda() = default;

bool TdmRetaguarda::Conectado() const {
    return adoconRetaguarda->isOpen();
}

bool TdmRetaguarda::TestaConexao() {
    try {
        adodtsEmpresa->close();
        adodtsEmpresa->open();
        if (adoconRetaguarda->provider() != m_provedor) AplicaDialeto(adoconRetaguarda->provider());
        m_ultimoErro.clear();
        return true;
    } catch (const db::Error& e) {
        m_ultimoErro = e.message();
    } catch (const std::exception& e) {
        m_ultimoErro = QString::fromLocal8Bit(e.what());
    }
    return false;
}

void TdmRetaguarda::AplicaDialeto(db::Provider provedor) {
    // Due date of an agreement sale: today plus the condition's interval in days.
    const QString vencimento =
        provedor == db::Provider::Odbc
            ? QStringLiteral("getdate()+isnull(cpi.intervalo,0) as 'dt_vencto_venda'")
            : QStringLiteral(
                  "LOCALTIMESTAMP + COALESCE(cpi.intervalo, 0) * INTERVAL '1 day' AS dt_vencto_venda");
    m_provedor = provedor;
    qryCliente->close();
    qryCliente->clearSql();
    qryCliente->addSql(QStringLiteral("select cli.cod_cli, cli.nome_fantasia, cli.cligercr, cli.desconto, "
                                      "cli.vendedor, cli.cpg, ") +
                       vencimento);
    qryCliente->addSql(QStringLiteral("from tclientes cli"));
    qryCliente->addSql(QStringLiteral("left join tcpg cpg on (cli.cpg = cpg.cod_pagto)"));
    qryCliente->addSql(QStringLiteral("left join tcpg_itens cpi on (cpi.cod_pagto = cpg.cod_pagto)"));
    qryCliente->addSql(
        QStringLiteral("where cli.ativo = 'S' and cli.cligervda = 'S' and cli.cligercr = 'S'"));
    qryCliente->addSql(QStringLiteral("and cli.nome_fantasia like :pCliNomFan"));
    qryCliente->addSql(QStringLiteral("order by cli.nome_fantasia"));
}

} // namespace kpdv::data
