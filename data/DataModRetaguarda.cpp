#include "data/DataModRetaguarda.h"

#include "data/Objetos.h"

#include "platform/core/Decimal.h"

#include <QDir>
#include <QRandomGenerator>
#include <exception>
#include <stdexcept>

namespace kpdv::data {

TdmRetaguarda* dmRetaguarda = nullptr;

using detail::dataset;
using detail::procedimento;

namespace {

// Header and item numbers are written with 3 decimals, tax values with 2
// (the IPI list value with 4, the taxable-unit factor with 3).
QVector<CampoEstagio> camposPedido() {
    return {{QStringLiteral("COD_EMP")},
            {QStringLiteral("COD_DIV")},
            {QStringLiteral("COD_PED")},
            {QStringLiteral("COD_CLI")},
            {QStringLiteral("DATA")},
            {QStringLiteral("DT_VECTO")},
            {QStringLiteral("COD_FORMA")},
            {QStringLiteral("SITUACAO")},
            {QStringLiteral("COD_VEND")},
            {QStringLiteral("COD_PAGTO")},
            {QStringLiteral("FLAG")},
            {QStringLiteral("USUARIO")},
            {QStringLiteral("NUMVENPDV")},
            {QStringLiteral("SERIE")},
            {QStringLiteral("GERAUTNF")},
            {QStringLiteral("AUTORIZACAO")},
            {QStringLiteral("COD_CAIXA")},
            // set by the update after the items
            {QStringLiteral("VR_PEDIDO"), 3, false},
            {QStringLiteral("VR_CUSTO"), 3, false},
            {QStringLiteral("VR_COMISSAO"), 3, false},
            {QStringLiteral("VR_DESC"), 4, false},
            // derived display fields
            {QStringLiteral("NOME_CLI"), -1, false},
            {QStringLiteral("NOME_VEND"), -1, false},
            {QStringLiteral("RAZAO_SOCIAL"), -1, false},
            {QStringLiteral("Cidade"), -1, false},
            {QStringLiteral("BAIRRO"), -1, false},
            {QStringLiteral("DESC_SIT"), -1, false},
            {QStringLiteral("TIPO_MOVTO"), -1, false}};
}

QVector<CampoEstagio> camposItem() {
    return {{QStringLiteral("COD_EMP")},
            {QStringLiteral("COD_PED")},
            {QStringLiteral("ITEM")},
            {QStringLiteral("COD_PROD")},
            {QStringLiteral("UNID")},
            {QStringLiteral("QTD"), 3},
            {QStringLiteral("QTD_SOLIC"), 3},
            {QStringLiteral("VR_CUSTO"), 3},
            {QStringLiteral("VR_UNIT"), 3},
            {QStringLiteral("VR_VENDA_ORIG"), 3},
            {QStringLiteral("DESCONTO"), 3},
            {QStringLiteral("VR_TOTAL"), 3},
            {QStringLiteral("COMISSAO"), 3},
            {QStringLiteral("CANCELADO")},
            {QStringLiteral("PERC_ICMS"), 3},
            {QStringLiteral("REDBASICMS"), 3},
            {QStringLiteral("COD_FIL_EST_FISICO")},
            {QStringLiteral("DESCRICAO"), -1, false},
            {QStringLiteral("UNID1"), -1, false},
            {QStringLiteral("UNID2"), -1, false},
            {QStringLiteral("Status"), -1, false}};
}

QVector<CampoEstagio> camposImposto() {
    return {{QStringLiteral("COD_EMP")},
            {QStringLiteral("COD_PED")},
            {QStringLiteral("ITEM")},
            {QStringLiteral("COD_PROD")},
            {QStringLiteral("COD_FIL")},
            {QStringLiteral("CFOP")},
            {QStringLiteral("SIT_TRIB")},
            {QStringLiteral("ALIQ_ICMS"), 2},
            {QStringLiteral("RED_BASE_ICMS"), 2},
            {QStringLiteral("BC_ICMS"), 2},
            {QStringLiteral("VR_ICMS"), 2},
            {QStringLiteral("ALIQ_IPI"), 2},
            {QStringLiteral("CST_IPI")},
            {QStringLiteral("VLR_PAUTA_IPI"), 4},
            {QStringLiteral("ALIQ_PIS"), 2},
            {QStringLiteral("CST_PIS")},
            {QStringLiteral("BC_PIS"), 2},
            {QStringLiteral("VR_PIS"), 2},
            {QStringLiteral("ALIQ_COFINS"), 2},
            {QStringLiteral("CST_COFINS")},
            {QStringLiteral("BC_COFINS"), 2},
            {QStringLiteral("VR_COFINS"), 2},
            {QStringLiteral("FATOR_QTD_TRIB"), 3}};
}

} // namespace

int TabelaMemoria::Registro::indice(const QString& campo) const {
    const auto& campos = m_tabela->m_campos;
    for (int i = 0; i < campos.size(); ++i)
        if (campos[i].nome.compare(campo, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TabelaMemoria::Registro::Define(const QString& campo, const QVariant& valor) {
    const int i = indice(campo);
    if (i < 0) throw std::invalid_argument(("Campo desconhecido: " + campo).toStdString());
    m_valores[i] = valor;
}

QVariant TabelaMemoria::Registro::Valor(const QString& campo) const {
    const int i = indice(campo);
    return i < 0 ? QVariant() : m_valores[i];
}

bool TabelaMemoria::Registro::TemValor(const QString& campo) const {
    const QVariant v = Valor(campo);
    return v.isValid() && !v.isNull();
}

void TabelaMemoria::Registro::ParaGravar(QStringList& colunas, QVariantList& valores) const {
    const auto& campos = m_tabela->m_campos;
    for (int i = 0; i < campos.size(); ++i) {
        const QVariant& v = m_valores[i];
        if (!campos[i].gravado || !v.isValid() || v.isNull()) continue;
        colunas << campos[i].nome;
        if (campos[i].casas >= 0)
            valores << Decimal::fromVariant(v).rounded(campos[i].casas, Rounding::HalfUp).toString();
        else
            valores << v;
    }
}

qint64 EsperaReconexaoMs(int falhasSeguidas) {
    if (falhasSeguidas <= 0) return 0;
    const qint64 teto = 1000LL << (qMin(falhasSeguidas, 7) - 1);
    return teto / 2 + QRandomGenerator::global()->bounded(teto / 2 + 1);
}

TdmRetaguarda::TdmRetaguarda(const QString& pastaPrograma)
    : tbPedido(camposPedido()), tbPed_item(camposItem()), tbPed_item_imposto(camposImposto()) {
    const QString link = QDir(pastaPrograma).filePath(QStringLiteral("KestroRetaguarda.udl"));
    adoconRetaguarda = std::make_unique<db::Connection>(link);
    CriaComandos();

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

void TdmRetaguarda::CriaComandos() {
    db::Connection& c = *adoconRetaguarda;

    qryCliente = dataset(c);
    qryClienteCodigo = dataset(c);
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
}

TdmRetaguarda::~TdmRetaguarda() = default;

db::Query& TdmRetaguarda::Comando(const QString& sql) {
    auto& q = m_comandos[sql];
    if (!q) q = std::make_shared<db::Query>(*adoconRetaguarda, sql);
    return *q;
}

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

bool TdmRetaguarda::Disponivel() {
    if (!m_proximaTentativa.hasExpired()) return false;
    if (adoconRetaguarda->isOpen()) {
        try {
            adoconRetaguarda->scalar(QStringLiteral("SELECT 1"));
            m_falhasSeguidas = 0;
            return true;
        } catch (const std::exception&) {
            // The driver does not notice a dropped session by itself.
            Reconecta();
        }
    }
    if (TestaConexao()) {
        m_falhasSeguidas = 0;
        return true;
    }
    m_falhasSeguidas = qMin(m_falhasSeguidas + 1, 7);
    m_proximaTentativa.setRemainingTime(EsperaReconexaoMs(m_falhasSeguidas));
    return false;
}

void TdmRetaguarda::Reconecta() {
    // Statements prepared on the old session go with it: freed later on the
    // new one, they would break its first transaction.
    adoconRetaguarda->close();
    m_comandos.clear();
    CriaComandos();
    AplicaDialeto(m_provedor);
}

void TdmRetaguarda::AplicaDialeto(db::Provider provedor) {
    // Due date of an agreement sale: today plus the condition's interval in days.
    const QString vencimento =
        provedor == db::Provider::Odbc
            ? QStringLiteral("getdate()+isnull(cpi.intervalo,0) as 'dt_vencto_venda'")
            : QStringLiteral(
                  "LOCALTIMESTAMP + COALESCE(cpi.intervalo, 0) * INTERVAL '1 day' AS dt_vencto_venda");
    m_provedor = provedor;
    const bool odbc = provedor == db::Provider::Odbc;
    // One row per customer (the first instalment's interval gives the due
    // date), as many as the list shows.
    const auto monta = [&](db::Query& q, bool limitada, const QString& condicao) {
        q.close();
        q.clearSql();
        q.addSql(QStringLiteral("select ") +
                 (limitada && odbc ? QStringLiteral("top %1 ").arg(kLinhasClientes) : QString()) +
                 QStringLiteral(
                     "cli.cod_cli, cli.nome_fantasia, cli.cligercr, cli.desconto, cli.vendedor, cli.cpg, ") +
                 vencimento);
        q.addSql(QStringLiteral("from tclientes cli"));
        // Each company has its own conditions: the first company's, as the credit check reads it.
        q.addSql(QStringLiteral("left join tcpg cpg on (cpg.cod_pagto = cli.cpg and cpg.cod_emp = "
                                "(select min(e.cod_emp) from tcpg e where e.cod_pagto = cli.cpg))"));
        q.addSql(QStringLiteral(
            "left join tcpg_itens cpi on (cpi.cod_emp = cpg.cod_emp and cpi.cod_pagto = cpg.cod_pagto "
            "and cpi.parcela = (select min(x.parcela) from tcpg_itens x "
            "where x.cod_emp = cpg.cod_emp and x.cod_pagto = cpg.cod_pagto))"));
        q.addSql(QStringLiteral("where cli.ativo = 'S' and cli.cligervda = 'S' and cli.cligercr = 'S'"));
        q.addSql(condicao);
        q.addSql(QStringLiteral("order by cli.nome_fantasia"));
        if (limitada && !odbc) q.addSql(QStringLiteral("limit %1").arg(kLinhasClientes));
    };
    monta(*qryCliente, true, QStringLiteral("and cli.nome_fantasia like :pCliNomFan escape '!'"));
    monta(*qryClienteCodigo, false, QStringLiteral("and cli.cod_cli = :pCodCli"));
}

} // namespace kpdv::data
