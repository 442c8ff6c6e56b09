#include "data/Migrations.h"

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"

#include <QDateTime>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <vector>

namespace kpdv::data {

namespace {

struct Coluna {
    const char* nome;
    const char* tipo;       // as declared in CREATE TABLE
    const char* extra = ""; // DEFAULT ... (kept when the column is added later)
};

struct Tabela {
    const char* nome;
    std::vector<Coluna> colunas;
    const char* chave = ""; // table constraint, e.g. "PRIMARY KEY (VENNUM, SEQ)"
};

// Identifiers below are ours, never outside input: they may be written into SQL.

QStringList nomesColunas(db::Connection& c, const QString& tabela) {
    QSqlQuery q(c.database());
    q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    q.addBindValue(tabela);
    if (!q.exec()) throw db::Error(q.lastError().text());
    QStringList nomes;
    while (q.next())
        nomes << q.value(0).toString().toUpper();
    return nomes;
}

bool existeTabela(db::Connection& c, const QString& tabela) {
    return c.scalar(
                QStringLiteral(
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
                {tabela})
               .toInt() > 0;
}

// Creates the table when absent; otherwise adds each missing column.
void garanteTabela(db::Connection& c, const Tabela& t) {
    const QString nome = QString::fromLatin1(t.nome);
    if (!existeTabela(c, nome)) {
        QStringList defs;
        for (const Coluna& col : t.colunas) {
            QString d =
                QStringLiteral("%1 %2").arg(QString::fromUtf8(col.nome), QString::fromLatin1(col.tipo));
            if (*col.extra) d += QLatin1Char(' ') + QString::fromLatin1(col.extra);
            defs << d;
        }
        if (*t.chave) defs << QString::fromLatin1(t.chave);
        c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n  %2\n)")
                   .arg(nome, defs.join(QStringLiteral(",\n  "))));
        return;
    }
    const QStringList existentes = nomesColunas(c, nome);
    for (const Coluna& col : t.colunas) {
        const QString nc = QString::fromUtf8(col.nome);
        if (existentes.contains(nc.toUpper())) continue;
        // ADD COLUMN takes no key: a key column missing from an old table
        // comes back as a plain column.
        QString tipo = QString::fromLatin1(col.tipo);
        tipo.remove(QStringLiteral(" PRIMARY KEY AUTOINCREMENT"));
        tipo.remove(QStringLiteral(" PRIMARY KEY"));
        QString d = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(nome, nc, tipo);
        if (*col.extra) d += QLatin1Char(' ') + QString::fromLatin1(col.extra);
        c.exec(d);
    }
}

constexpr const char* kTexto1 = "CHAR(1)";
constexpr const char* kInt = "INTEGER";
constexpr const char* kData = "DATETIME";
constexpr const char* kDin = "NUMERIC(9,2)";
constexpr const char* kDin15 = "NUMERIC(15,2)";
constexpr const char* kId = "INTEGER PRIMARY KEY AUTOINCREMENT";

std::vector<Tabela> tabelasBase() {
    std::vector<Tabela> t;

    t.push_back({"USUARIOS",
                 {{"USUNOM", "VARCHAR(15)"}, {"USUSEN", "VARCHAR(128)"}, {"USUTIP", kTexto1}},
                 "PRIMARY KEY (USUNOM)"});

    t.push_back({"PARAMETRO",
                 {{"PAREMP", "VARCHAR(40)"},
                  {"PARTCKLINHA1", "VARCHAR(59)"},
                  {"PARTCKLINHA2", "VARCHAR(59)"},
                  {"PARTCKLINHA3", "VARCHAR(59)"},
                  {"PARTCKLINHA4", "VARCHAR(59)"},
                  {"PARTCKLINHA5", "VARCHAR(59)"},
                  {"PARTCKLINHA6", "VARCHAR(59)"},
                  {"PARTCKLINHA7", "VARCHAR(59)"},
                  {"PARDIRGERMOV", "VARCHAR(50)"},
                  {"PARDESCMAX", kDin},
                  {"PARDESCVLR", kDin},
                  {"PARDIFACE", kDin},
                  {"PARDESCTICKET", kDin},
                  {"PARCODCAIXA", kInt},
                  {"PARDATCXA", kData},
                  {"PARDIFACEVLR", kDin},
                  {"PARTAMDESPRO", kInt},
                  {"PARDIRLOGO", "VARCHAR(50)"},
                  {"PARLOGEXT", kTexto1},
                  {"PARCORLBL", "VARCHAR(35)"},
                  {"PARHABCMC7", kTexto1},
                  {"PARDIGCHC", kTexto1},
                  {"PARHABBALANCA", kTexto1},
                  {"PARDIRCAPMONITOR", "VARCHAR(100)"},
                  {"PARTIMEOUTCAPMON", kInt},
                  {"PARNOMEIMPFISCAL", kInt},
                  {"PARHABDIGPRCVDA", kTexto1},
                  {"PARSENDSCINC", "VARCHAR(128)"},
                  {"PARNOMARQCAPPRO", "VARCHAR(50)"},
                  {"PARHABVINCPED", kTexto1},
                  {"PARHABTEF", kTexto1},
                  {"VDRPADRAO_CONVENIO", kTexto1},
                  {"INTEGRACAO_PDV_AUTOMATICA", kTexto1},
                  {"Filial", kInt},
                  {"VendPdr", kInt},
                  {"CliCons", kInt},
                  {"CPG_PDV_Dinheiro", kInt},
                  {"CPG_PDV_Cartao", kInt},
                  {"CPG_PDV_Cheque", kInt},
                  {"CPG_PDV_Ticket", kInt},
                  {"CPG_PDV_Convenio", kInt},
                  {"HAB_TRIB_LEI_TRANSP", "VARCHAR(1)"},
                  {"TIPO_CALC_TRIB_LEI_TRANSP", kInt},
                  {"FONTE_TRIB_LEI_TRANSP", "VARCHAR(30)"},
                  {"QTD_CARACT_COD_ETIQUETA", kInt},
                  {"CAMPO_VARIAVEL_ETIQUETA", kInt},
                  {"HAB_DESCONTO_ITEM", "VARCHAR(1)"},
                  {"HAB_DESC_ITEM_CONVENIO", "VARCHAR(1)"}}});

    t.push_back({"PRODUTOS",
                 {{"PROCODINT", "INTEGER PRIMARY KEY"},
                  {"PROCOD", "VARCHAR(25)"},
                  {"PRODES", "VARCHAR(60)"},
                  {"PROUND", "CHAR(2)"},
                  {"PROVEN", kDin},
                  {"PROALI", kInt},
                  {"PROREDICM", kDin},
                  {"PRODESC", kDin},
                  {"PROTXTFISAPLTOD", kTexto1},
                  {"PROFATOR", "NUMERIC(9,3)"},
                  {"PROPE", "NUMERIC(9,3)"},
                  {"PROOBRFATUNDAUX", kTexto1},
                  {"PROVRCUSTO", kDin},
                  {"PROVRCMS", kDin},
                  {"DESCR_IMP", "VARCHAR(60)"},
                  {"TRIB_LEI_TRANSP", kDin15},
                  {"PRONCM", "CHAR(8)"},
                  {"PROCST_ICMS", "VARCHAR(3)"},
                  {"PROCST_PIS", "CHAR(2)"},
                  {"PROCST_COFINS", "CHAR(2)"},
                  {"PROCST_IPI", "CHAR(2)"},
                  {"PROALIQ_PIS", "NUMERIC(15,4)"},
                  {"PROALIQ_COFINS", "NUMERIC(15,4)"},
                  {"PROALIQ_IPI", "NUMERIC(8,4)"},
                  {"PROFATOR_QTD_TRIB", "NUMERIC(15,3)"},
                  {"PROVLR_IPI_PAUTA", "NUMERIC(15,4)"},
                  {"PROORIGEM_MERC", kTexto1},
                  {"PROCFOP", "CHAR(4)"},
                  {"PROCODBARPE", "VARCHAR(25)"}}});

    t.push_back({"VENDA",
                 {{"VENNUM", kInt},
                  {"VENATUFLG", kTexto1},
                  {"VENDAT", kData},
                  {"VENGERCR", kTexto1},
                  {"CLICOD", kInt},
                  {"VDRCOD", kInt},
                  {"VENDSC", kDin},
                  {"VENDATVCT", kData},
                  {"VENCPG", kInt},
                  {"VENCMS", kDin},
                  {"VENTRC", kDin},
                  {"VENDSCINC", kDin},
                  {"VENUSU", "VARCHAR(40)"},
                  {"VENCNPJCPF", "VARCHAR(14)"},
                  {"VENEXPORTADO", kTexto1},
                  {"VENCFE_COD_RET_SAT", kInt},
                  {"VENCFE_MSG_RET_SAT", "VARCHAR(300)"},
                  {"VENCFE_COD_RET_SAT_CANC", kInt},
                  {"VENCFE_MSG_RET_SAT_CANC", "VARCHAR(300)"},
                  {"VENDIN", kDin15},
                  {"VENCHE", kDin15},
                  {"VENCAR", kDin15},
                  {"VENTIC", kDin15},
                  {"VENCNV", kDin15}},
                 "PRIMARY KEY (VENNUM)"});

    t.push_back({"MOVIMENTO",
                 {{"MOVNUM", kInt},
                  {"MOVITE", kInt},
                  {"MOVDAT", kData},
                  {"MOVPRO", kInt},
                  {"MOVQTD", "NUMERIC(9,3)"},
                  {"MOVVEN", kDin},
                  {"MOVUSU", "VARCHAR(15)"},
                  {"MOVATUFLG", kTexto1},
                  {"MOVDESC", kDin},
                  {"MOVALIQ", kDin},
                  {"MOVREDICM", kDin},
                  {"MOVCUSTO", kDin},
                  {"MOVCMS", kDin},
                  {"MOVNCM", "CHAR(8)"},
                  {"MOVCST_ICMS", "VARCHAR(3)"},
                  {"MOVCST_PIS", "CHAR(2)"},
                  {"MOVALIQ_PIS", "NUMERIC(15,4)"},
                  {"MOVCST_COFINS", "CHAR(2)"},
                  {"MOVALIQ_COFINS", "NUMERIC(15,4)"},
                  {"MOVCST_IPI", "CHAR(2)"},
                  {"MOVALIQ_IPI", "NUMERIC(8,4)"},
                  {"MOVFATOR_QTD_TRIB", "NUMERIC(15,3)"},
                  {"MOVVLR_IPI_PAUTA", "NUMERIC(15,4)"},
                  {"MOVORIGEM_MERC", kTexto1},
                  {"MOVCFOP", "CHAR(4)"},
                  {"MOVITE_CFE", kInt},
                  {"MOVPRODES", "VARCHAR(60)"},
                  {"MOVPROCOD", "VARCHAR(25)"},
                  {"MOVPROUND", "VARCHAR(5)"},
                  {"MOVDESCR_IMP", "VARCHAR(60)"},
                  {"MOVTRIB_LEI_TRANSP", kDin15},
                  {"MOVPROTXTFISAPLTOD", kTexto1}},
                 "PRIMARY KEY (MOVNUM, MOVITE)"});

    t.push_back({"PAGTO_VENDA",
                 {{"VENNUM", kInt},
                  {"SEQ", kInt},
                  {"COD_MODPAGTO", kInt},
                  {"VALOR", kDin},
                  {"OPERADORA_CARTAO", kTexto1},
                  {"TIPO_OPERACAO", kTexto1},
                  {"COD_CREDENC", "CHAR(3)"}},
                 "PRIMARY KEY (VENNUM, SEQ)"});

    t.push_back({"CHEQUES",
                 {{"VENNUM", kInt},
                  {"SEQUENCIA", kInt},
                  {"BANCO", "VARCHAR(10)"},
                  {"AGENCIA", "VARCHAR(10)"},
                  {"CONTA", "VARCHAR(20)"},
                  {"NUMCHEQUE", "VARCHAR(20)"},
                  {"CMC7", "VARCHAR(40)"},
                  {"VALOR", kDin}},
                 "PRIMARY KEY (VENNUM, SEQUENCIA)"});

    t.push_back({"ECF_MODPAGTO",
                 {{"DESCRICAO", "VARCHAR(25)"},
                  {"FORMA_PAGTO_ECF", "VARCHAR(30)"},
                  {"COD_MODPAGTO", kInt},
                  {"DEBCRED_CAIXA", kTexto1}},
                 "PRIMARY KEY (COD_MODPAGTO)"});

    t.push_back({"ADMINISTRADORAS_CARTAO",
                 {{"CODIGO", "VARCHAR(3)"},
                  {"EMPRESA", "VARCHAR(100)"},
                  {"CNPJ", "VARCHAR(14)"},
                  {"ATIVO", kTexto1},
                  {"PADRAO", kTexto1}},
                 "PRIMARY KEY (CODIGO)"});

    t.push_back({"VENDA_CFE",
                 {{"VENCFE_NUM", kInt},
                  {"VENCFE_INFCFE_ID", "VARCHAR(44)"},
                  {"VENCFE_INFCFE_VERSAO", "VARCHAR(4)"},
                  {"VENCFE_INFCFE_VERSAODADOSENT", "VARCHAR(4)"},
                  {"VENCFE_INFCFE_VERSAOSB", "VARCHAR(6)"},
                  {"VENCFE_IDE_CUF", kInt},
                  {"VENCFE_IDE_CNF", kInt},
                  {"VENCFE_IDE_MOD", "VARCHAR(2)"},
                  {"VENCFE_IDE_NSERIESAT", "VARCHAR(9)"},
                  {"VENCFE_IDE_NCFE", "VARCHAR(6)"},
                  {"VENCFE_IDE_DEMI", "VARCHAR(8)"},
                  {"VENCFE_IDE_HEMI", "VARCHAR(6)"},
                  {"VENCFE_IDE_CDV", "VARCHAR(1)"},
                  {"VENCFE_IDE_TPAMB", "VARCHAR(1)"},
                  {"VENCFE_IDE_CNPJ", "VARCHAR(14)"},
                  {"VENCFE_IDE_SIGNAC", "VARCHAR(344)"},
                  {"VENCFE_IDE_ASSQRCODE", "VARCHAR(441)"},
                  {"VENCFE_IDE_NROCAIXA", "VARCHAR(3)"},
                  {"VENCFE_EMIT_CNPJ", "VARCHAR(14)"},
                  {"VENCFE_EMIT_XNOME", "VARCHAR(60)"},
                  {"VENCFE_EMIT_XFANT", "VARCHAR(60)"},
                  {"VENCFE_EMIT_XLGR", "VARCHAR(60)"},
                  {"VENCFE_EMIT_NRO", "VARCHAR(60)"},
                  {"VENCFE_EMIT_XCPL", "VARCHAR(60)"},
                  {"VENCFE_EMIT_XBAIRRO", "VARCHAR(60)"},
                  {"VENCFE_EMIT_XMUN", "VARCHAR(60)"},
                  {"VENCFE_EMIT_CEP", "VARCHAR(8)"},
                  {"VENCFE_EMIT_IE", "VARCHAR(14)"},
                  {"VENCFE_EMIT_IM", "VARCHAR(15)"},
                  {"VENCFE_EMIT_CREGTRIB", "VARCHAR(1)"},
                  {"VENCFE_EMIT_CREGTRIBISSQN", "VARCHAR(1)"},
                  {"VENCFE_EMIT_INDRATISSQN", "VARCHAR(1)"},
                  {"VENCFE_DEST_CNPJCPF", "VARCHAR(14)"},
                  {"VENCFE_DEST_XNOME", "VARCHAR(60)"},
                  {"VENCFE_TOTAL_VICMS", kDin15},
                  {"VENCFE_TOTAL_VPROD", kDin15},
                  {"VENCFE_TOTAL_VDESC", kDin15},
                  {"VENCFE_TOTAL_VPIS", kDin15},
                  {"VENCFE_TOTAL_VCOFINS", kDin15},
                  {"VENCFE_TOTAL_VOUTRO", kDin15},
                  {"VENCFE_TOTAL_VCFE", kDin15},
                  {"VENCFE_TOTAL_VDESCSUBTOT", kDin15},
                  {"VENCFE_TOTAL_VACRESSUBTOT", kDin15},
                  {"VENCFE_TOTAL_VCFELEI12741", kDin15},
                  {"CANCCFE_INFCFE_ID", "VARCHAR(47)"},
                  {"CANCCFE_IDE_CNF", kInt},
                  {"CANCCFE_IDE_NCFE", "VARCHAR(6)"},
                  {"CANCCFE_IDE_DEMI", "VARCHAR(8)"},
                  {"CANCCFE_IDE_HEMI", "VARCHAR(6)"},
                  {"CANCCFE_IDE_CDV", "VARCHAR(1)"},
                  {"CANCCFE_IDE_ASSQRCODE", "VARCHAR(441)"}},
                 "PRIMARY KEY (VENCFE_NUM)"});

    // Keyed by the coupon's item number: MOVCFE_ITE is 0 for every coupon
    // item without a local item, so it cannot be part of a unique key.
    t.push_back({"MOVIMENTO_CFE",
                 {{"MOVCFE_NUM", kInt},
                  {"MOVCFE_ITE", kInt},
                  {"MOVCFE_DET_NITEM", kInt},
                  {"MOVCFE_DET_VPROD", kDin15},
                  {"MOVCFE_DET_VITEM", kDin15},
                  {"MOVCFE_DET_VRATDESC", kDin15},
                  {"MOVCFE_DET_VRATACR", kDin15},
                  {"MOVCFE_DET_ICMS_PICMS", "NUMERIC(5,2)"},
                  {"MOVCFE_DET_ICMS_VICMS", kDin15},
                  {"MOVCFE_DET_PIS_VPIS", kDin15},
                  {"MOVCFE_DET_COFINS_VCOFINS", kDin15}},
                 "PRIMARY KEY (MOVCFE_NUM, MOVCFE_DET_NITEM)"});

    t.push_back({"TRANS_TEF",
                 {{"ID", kId},
                  {"VENNUM", kInt},
                  {"DATA", kData},
                  {"DESC_PAGTO", "VARCHAR(30)"},
                  {"VALOR", kDin},
                  {"IDENTIFICACAO", "VARCHAR(10)"},
                  {"SITUACAO", kTexto1}}});

    // Secrets kept enciphered at rest (activation code, network passwords)
    // need more room than their clear text: VARCHAR(300).
    t.push_back({"PARAMETROS_SAT",
                 {{"COD_EMP", kInt},
                  {"CODIGO", kInt},
                  {"SAT_ARQ_LOG", "VARCHAR(500)"},
                  {"SAT_MODELO", kInt},
                  {"SAT_COD_ATIVACAO", "VARCHAR(300)"},
                  {"SAT_PATH_DLL", "VARCHAR(300)"},
                  {"SAT_PATH_CFE_CANCELAMENTO", "VARCHAR(300)"},
                  {"SAT_PATH_CFE_VENDA", "VARCHAR(300)"},
                  {"SAT_CODIGO_UF", kInt},
                  {"SAT_SALVAR_CFES", kTexto1},
                  {"SAT_FORMATAR_XML", kTexto1},
                  {"SAT_UTF8", kTexto1},
                  {"CONF_EMIT_CNPJ", "VARCHAR(14)"},
                  {"CONF_EMIT_CREGTRIB", kInt},
                  {"CONF_EMIT_CREGTRIBISSQN", kInt},
                  {"CONF_EMIT_IE", "VARCHAR(14)"},
                  {"CONF_EMIT_IM", "VARCHAR(15)"},
                  {"CONF_EMIT_INDRATISSQN", kInt},
                  {"CONF_IDE_CNPJ", "VARCHAR(14)"},
                  {"CONF_IDE_ASSINATURA", "VARCHAR(344)"},
                  {"CONF_IDE_NUMEROCAIXA", "CHAR(3)"},
                  {"CONF_IDE_TIPOAMBIENTE", kInt},
                  {"CONF_INF_CFE_VERSAODADOSENT", "VARCHAR(10)"},
                  {"CONF_PAGINADECODIGO", kInt},
                  {"IMP_LARGURA_BOBINA", kInt},
                  {"IMP_MARGEM_TOPO", kInt},
                  {"IMP_MARGEM_FUNDO", kInt},
                  {"IMP_MARGEM_ESQUERDA", kInt},
                  {"IMP_MARGEM_DIREITA", kInt},
                  {"IMP_MOSTRA_PREVIEW", "VARCHAR(1)"},
                  {"IMP_IMPRESSORA", "VARCHAR(300)"},
                  {"IMP_IMPRIME_QRCODE", "VARCHAR(1)"},
                  {"IMP_MASK_QCOM", "VARCHAR(20)"},
                  {"IMP_MASK_VUNCOM", "VARCHAR(20)"},
                  {"IMP_NUMERO_COPIAS", kInt},
                  {"IMP_LOGO_IMAGEM", "VARCHAR(300)"},
                  {"REDE_INTERNET_TIPO", kInt},
                  {"REDE_LAN_TIPO", kInt},
                  {"REDE_LAN_IP", "VARCHAR(100)"},
                  {"REDE_LAN_MASK", "VARCHAR(100)"},
                  {"REDE_LAN_GW", "VARCHAR(100)"},
                  {"REDE_LAN_DNS1", "VARCHAR(100)"},
                  {"REDE_LAN_DNS2", "VARCHAR(100)"},
                  {"REDE_USUARIO", "VARCHAR(100)"},
                  {"REDE_SENHA", "VARCHAR(300)"},
                  {"REDE_WIFI_SSID", "VARCHAR(100)"},
                  {"REDE_WIFI_SENHA", "VARCHAR(300)"},
                  {"REDE_WIFI_SEG", kInt},
                  {"REDE_PROXY", kInt},
                  {"REDE_PROXY_IP", "VARCHAR(100)"},
                  {"REDE_PROXY_PORTA", kInt},
                  {"REDE_PROXY_USER", "VARCHAR(100)"},
                  {"REDE_PROXY_SENHA", "VARCHAR(300)"},
                  {"REDE_CODIGO", "VARCHAR(300)"},
                  {"SAT_NR_SERIE_EQP", "VARCHAR(20)"}},
                 "PRIMARY KEY (COD_EMP, CODIGO)"});

    t.push_back({"FECHTO_RESUMO_DIA",
                 {{"COD_EMP", kInt},         {"COD_FIL", kInt},         {"COD_CXA", kInt},
                  {"DATA", kData},           {"CONT_REDUCAO", kInt},    {"CONT_REINICIO", kInt},
                  {"CONT_INI", kInt},        {"CONT_FIM", kInt},        {"VLR_TOTAL", "NUMERIC(12,2)"},
                  {"VLR_VENDA_BRT", kDin},   {"VLR_TOT_CANC", kDin},    {"VLR_TOT_DESC", kDin},
                  {"ALIQ_0_BC_ICMS", kDin},  {"ALIQ_0_IMPOSTO", kDin},  {"ALIQ_7_BC_ICMS", kDin},
                  {"ALIQ_7_IMPOSTO", kDin},  {"ALIQ_12_BC_ICMS", kDin}, {"ALIQ_12_IMPOSTO", kDin},
                  {"ALIQ_18_BC_ICMS", kDin}, {"ALIQ_18_IMPOSTO", kDin}, {"ALIQ_25_BC_ICMS", kDin},
                  {"ALIQ_25_IMPOSTO", kDin}, {"VR_SUBST_TRIB_F", kDin}, {"VR_ISENCAO_I", kDin},
                  {"VR_NAOINCID_N", kDin}},
                 "PRIMARY KEY (COD_EMP, COD_FIL, COD_CXA, DATA)"});

    t.push_back({"CAIXA",
                 {{"CxaDat", kData},
                  {"CxaFunCxaIni", kDin15},
                  {"CxaFunCxaFim", kDin15},
                  {"CxaSta", kTexto1},
                  {"ABERTURA_DT", kData},
                  {"ABERTURA_USUARIO", "VARCHAR(40)"},
                  {"FECHTO_DT", kData},
                  {"FECHTO_USUARIO", "VARCHAR(40)"},
                  {"CxaDin", kDin15},
                  {"CxaChq", kDin15},
                  {"CxaTic", kDin15},
                  {"CxaCar", kDin15},
                  {"CxaCnv", kDin15},
                  {"CxaSan", kDin15},
                  {"CxaRet", kDin15},
                  {"CxaAba", kDin15}},
                 "PRIMARY KEY (CxaDat)"});

    t.push_back({"SANGRIA",
                 {{"ID", kId},
                  {"SanDat", kData},
                  {"SanVlr", kDin15},
                  {"SanObs", "VARCHAR(100)"},
                  {"SanUsu", "VARCHAR(40)"}}});
    t.push_back({"RETIRADACAIXA",
                 {{"ID", kId},
                  {"Data", kData},
                  {"Valor", kDin15},
                  {"Obs", "VARCHAR(100)"},
                  {"Usuario", "VARCHAR(40)"}}});
    t.push_back({"ABASTECIMENTO",
                 {{"ID", kId},
                  {"AbaDat", kData},
                  {"AbaVlr", kDin15},
                  {"AbaObs", "VARCHAR(100)"},
                  {"AbaUsu", "VARCHAR(40)"}}});

    // The access log: no id column of its own (rowid), so that
    // "SELECT * FROM TAUDITORIA_USUARIOS" shows the five columns only.
    t.push_back({"TAUDITORIA_USUARIOS",
                 {{"USUARIO", "VARCHAR(30)"},
                  {"DATA", kData},
                  {"HORA", "VARCHAR(8)"},
                  {"ROTINA", "VARCHAR(200)"},
                  {"ESTACAO", "VARCHAR(30)"}}});
    // One declared column, so "INSERT INTO TMESTREENTRADASAIDA VALUES(...)"
    // works; the rowid is its id.
    t.push_back({"TMESTREENTRADASAIDA", {{"REGISTRO", "VARCHAR(1000)"}}});
    // Part 2 of a record image holds up to 16000 characters.
    t.push_back({"TLOG_CADASTRO",
                 {{"ID", kId},
                  {"ROTINA", "VARCHAR(50)"},
                  {"TABELA", "VARCHAR(50)"},
                  {"USUARIO", "VARCHAR(30)"},
                  {"ESTACAO", "VARCHAR(50)"},
                  {"DATA", kData},
                  {"ACAO", "VARCHAR(30)"},
                  {"FLASH_REG_1_ANT", "VARCHAR(8000)"},
                  {"FLASH_REG_2_ANT", "VARCHAR(16000)"},
                  {"FLASH_REG_1_ATUAL", "VARCHAR(8000)"},
                  {"FLASH_REG_2_ATUAL", "VARCHAR(16000)"},
                  {"REGISTRO", "VARCHAR(1000)"}}});
    t.push_back({"TLOG_CAPTURA",
                 {{"ID", kId}, {"USUARIO", "VARCHAR(30)"}, {"ESTACAO", "VARCHAR(50)"}, {"DATA", kData}}});
    t.push_back(
        {"TVERSAO", {{"ID", kId}, {"PRODUTO", kInt}, {"VERSAO", "VARCHAR(30)"}, {"DT_ATUALIZACAO", kData}}});
    return t;
}

void passo1Tabelas(db::Connection& c) {
    for (const Tabela& t : tabelasBase())
        garanteTabela(c, t);
}

void passo2Indices(db::Connection& c) {
    const char* indices[] = {
        "CREATE INDEX IF NOT EXISTS IX_PRODUTOS_PROCOD ON PRODUTOS (PROCOD)",
        "CREATE INDEX IF NOT EXISTS IX_PRODUTOS_PROCODBARPE ON PRODUTOS (PROCODBARPE)",
        "CREATE INDEX IF NOT EXISTS IX_PRODUTOS_PRODES ON PRODUTOS (PRODES)",
        "CREATE INDEX IF NOT EXISTS IX_VENDA_VENDAT ON VENDA (VENDAT)",
        "CREATE INDEX IF NOT EXISTS IX_VENDA_CFE_INFCFE_ID ON VENDA_CFE (VENCFE_INFCFE_ID)",
        "CREATE INDEX IF NOT EXISTS IX_MOVIMENTO_CFE_ITE ON MOVIMENTO_CFE (MOVCFE_NUM, MOVCFE_ITE)",
        "CREATE INDEX IF NOT EXISTS IX_TAUDITORIA_DATA ON TAUDITORIA_USUARIOS (DATA)",
        "CREATE INDEX IF NOT EXISTS IX_TAUDITORIA_USUARIO ON TAUDITORIA_USUARIOS (USUARIO)",
        "CREATE INDEX IF NOT EXISTS IX_TVERSAO_PRODUTO ON TVERSAO (PRODUTO, DT_ATUALIZACAO)",
        "CREATE INDEX IF NOT EXISTS IX_SANGRIA_DATA ON SANGRIA (SanDat)",
        "CREATE INDEX IF NOT EXISTS IX_RETIRADACAIXA_DATA ON RETIRADACAIXA (Data)",
        "CREATE INDEX IF NOT EXISTS IX_ABASTECIMENTO_DATA ON ABASTECIMENTO (AbaDat)",
    };
    for (const char* sql : indices)
        c.exec(QString::fromLatin1(sql));

    // Description search: trigram index over PRODES, its content read from
    // PRODUTOS itself; the triggers keep it in step.
    const bool nova = !existeTabela(c, QStringLiteral("PRODUTOS_FTS"));
    c.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS PRODUTOS_FTS USING fts5("
                          "PRODES, content='PRODUTOS', content_rowid='PROCODINT', tokenize='trigram')"));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS PRODUTOS_FTS_AI AFTER INSERT ON PRODUTOS BEGIN "
                          "INSERT INTO PRODUTOS_FTS(rowid, PRODES) VALUES (new.PROCODINT, new.PRODES); END"));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS PRODUTOS_FTS_AD AFTER DELETE ON PRODUTOS BEGIN "
                          "INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS, rowid, PRODES) "
                          "VALUES ('delete', old.PROCODINT, old.PRODES); END"));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS PRODUTOS_FTS_AU AFTER UPDATE ON PRODUTOS BEGIN "
                          "INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS, rowid, PRODES) "
                          "VALUES ('delete', old.PROCODINT, old.PRODES); "
                          "INSERT INTO PRODUTOS_FTS(rowid, PRODES) VALUES (new.PROCODINT, new.PRODES); END"));
    // Products loaded before the index existed.
    if (nova) c.exec(QStringLiteral("INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS) VALUES ('rebuild')"));
}

// The rows a first run needs. Each is added only when missing.
void passo3Linhas(db::Connection& c) {
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM PARAMETRO")).toInt() == 0) {
        c.exec(QStringLiteral(
            "INSERT INTO PARAMETRO (PAREMP, PARDIRGERMOV, PARDESCMAX, PARDESCVLR, PARDIFACE, PARDESCTICKET, "
            "PARCODCAIXA, PARDIFACEVLR, PARTAMDESPRO, PARDIRLOGO, PARLOGEXT, PARCORLBL, PARHABCMC7, "
            "PARDIGCHC, "
            "PARHABBALANCA, PARDIRCAPMONITOR, PARTIMEOUTCAPMON, PARNOMEIMPFISCAL, PARHABDIGPRCVDA, "
            "PARNOMARQCAPPRO, PARHABVINCPED, PARHABTEF, VDRPADRAO_CONVENIO, INTEGRACAO_PDV_AUTOMATICA, "
            "Filial, "
            "VendPdr, CliCons, CPG_PDV_Dinheiro, CPG_PDV_Cartao, CPG_PDV_Cheque, CPG_PDV_Ticket, "
            "CPG_PDV_Convenio, HAB_TRIB_LEI_TRANSP, TIPO_CALC_TRIB_LEI_TRANSP, FONTE_TRIB_LEI_TRANSP, "
            "QTD_CARACT_COD_ETIQUETA, CAMPO_VARIAVEL_ETIQUETA, HAB_DESCONTO_ITEM, HAB_DESC_ITEM_CONVENIO) "
            "VALUES ('1', '', 0, 0, 0, 0, 1, 0, 0, '', 'N', 'clGreen', 'N', 'N', 'N', '', 60, 0, 'N', "
            "'PRODUTOS', 'N', 'N', 'N', 'N', 1, 0, 0, 0, 0, 0, 0, 0, 'N', 0, '', 0, 0, 'N', 'N')"));
    }
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM PARAMETROS_SAT")).toInt() == 0) {
        // The SAT component's own starting values: homologation, Simples
        // Nacional, no model (the library is chosen in the parameters).
        c.exec(QStringLiteral(
            "INSERT INTO PARAMETROS_SAT (COD_EMP, CODIGO, SAT_ARQ_LOG, SAT_MODELO, SAT_COD_ATIVACAO, "
            "SAT_PATH_DLL, "
            "SAT_PATH_CFE_CANCELAMENTO, SAT_PATH_CFE_VENDA, SAT_CODIGO_UF, SAT_SALVAR_CFES, "
            "SAT_FORMATAR_XML, "
            "SAT_UTF8, CONF_EMIT_CNPJ, CONF_EMIT_CREGTRIB, CONF_EMIT_CREGTRIBISSQN, CONF_EMIT_IE, "
            "CONF_EMIT_IM, "
            "CONF_EMIT_INDRATISSQN, CONF_IDE_CNPJ, CONF_IDE_ASSINATURA, CONF_IDE_NUMEROCAIXA, "
            "CONF_IDE_TIPOAMBIENTE, CONF_INF_CFE_VERSAODADOSENT, CONF_PAGINADECODIGO, IMP_LARGURA_BOBINA, "
            "IMP_MARGEM_TOPO, IMP_MARGEM_FUNDO, IMP_MARGEM_ESQUERDA, IMP_MARGEM_DIREITA, IMP_MOSTRA_PREVIEW, "
            "IMP_IMPRESSORA, IMP_IMPRIME_QRCODE, IMP_MASK_QCOM, IMP_MASK_VUNCOM, IMP_NUMERO_COPIAS, "
            "IMP_LOGO_IMAGEM, REDE_INTERNET_TIPO, REDE_LAN_TIPO, REDE_WIFI_SEG, REDE_PROXY, "
            "REDE_PROXY_PORTA, "
            "SAT_NR_SERIE_EQP) "
            "VALUES (1, 1, '', 0, '', '', '', '', 35, 'S', 'N', 'N', '', 0, 0, '', '', 0, '', '', '000', 1, "
            "'0.05', 0, 300, 2, 2, 2, 2, 'N', '', 'S', '0.0000', '0.000', 1, '', 0, 0, 0, 0, 0, '')"));
    }
    const struct {
        const char* descricao;
        int codigo;
    } formas[] = {{"DINHEIRO", 1}, {"CHEQUE", 2}, {"TICKET", 3}, {"CONVENIO", 4}, {"CARTAO", 5}};
    for (const auto& f : formas) {
        c.exec(QStringLiteral("INSERT OR IGNORE INTO ECF_MODPAGTO (DESCRICAO, FORMA_PAGTO_ECF, COD_MODPAGTO, "
                              "DEBCRED_CAIXA) VALUES (?, ?, ?, 'C')"),
               {QString::fromLatin1(f.descricao), QString::fromLatin1(f.descricao), f.codigo});
    }
}

// What a card transaction's confirmation or undoing sends back to the
// card-payment manager, kept with the transaction so that a restart can
// still settle it.
void passoTransTefDesfecho(db::Connection& c) {
    garanteTabela(c, {"TRANS_TEF",
                      {{"DOCUMENTO", "VARCHAR(12)"},
                       {"REDE", "VARCHAR(20)"},
                       {"NSU", "VARCHAR(20)"},
                       {"CONTROLE", "VARCHAR(40)"}}});
}

// The data-entry layout the CF-e writer produces (0.05 was the old default),
// and the record that keeps a sale's CF-e from being sent twice: the sale
// before the device sees it, the session number, then the device's answer
// until it is stored.
void passoEmissaoCFe(db::Connection& c) {
    c.exec(QStringLiteral("UPDATE PARAMETROS_SAT SET CONF_INF_CFE_VERSAODADOSENT = '0.08' "
                          "WHERE CONF_INF_CFE_VERSAODADOSENT IS NULL OR TRIM(CONF_INF_CFE_VERSAODADOSENT) IN "
                          "('', '0.05')"));
    garanteTabela(c, {"VENDA_CFE_ENVIO",
                      {{"VENNUM", kInt}, {"SESSAO", kInt}, {"RESPOSTA", "TEXT"}, {"DT_ENVIO", kData}},
                      "PRIMARY KEY (VENNUM)"});
}

// Description search that ignores accents: PRODUTOS_BUSCA holds each
// description folded once, when it is written, and the trigram index reads
// it, so "acucar" finds AÇÚCAR. Case is folded by the tokenizer and by LIKE.
void passoBuscaSemAcento(db::Connection& c) {
    for (const char* t : {"PRODUTOS_FTS_AI", "PRODUTOS_FTS_AD", "PRODUTOS_FTS_AU"})
        c.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(t)));
    c.exec(QStringLiteral("DROP TABLE IF EXISTS PRODUTOS_FTS"));
    c.exec(QStringLiteral("DROP TABLE IF EXISTS PRODUTOS_BUSCA"));
    // ORDEM is the description as written: walking (ORDEM, PRODES) lists in
    // the screen's order and tests the folded text without leaving the index.
    c.exec(QStringLiteral(
        "CREATE TABLE PRODUTOS_BUSCA (PROCODINT INTEGER PRIMARY KEY, PRODES TEXT, ORDEM TEXT)"));
    c.exec(QStringLiteral("CREATE INDEX IX_PRODUTOS_BUSCA_ORDEM ON PRODUTOS_BUSCA (ORDEM, PRODES)"));
    c.exec(
        QStringLiteral("CREATE VIRTUAL TABLE PRODUTOS_FTS USING fts5("
                       "PRODES, content='PRODUTOS_BUSCA', content_rowid='PROCODINT', tokenize='trigram')"));
    const QString insere =
        QStringLiteral("INSERT OR REPLACE INTO PRODUTOS_BUSCA (PROCODINT, PRODES, ORDEM) "
                       "VALUES (new.PROCODINT, %1, new.PRODES); "
                       "INSERT INTO PRODUTOS_FTS(rowid, PRODES) SELECT PROCODINT, PRODES FROM PRODUTOS_BUSCA "
                       "WHERE PROCODINT = new.PROCODINT; ")
            .arg(ExpressaoSemAcento(QStringLiteral("new.PRODES")));
    const QString apaga = QStringLiteral(
        "INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS, rowid, PRODES) SELECT 'delete', PROCODINT, PRODES "
        "FROM PRODUTOS_BUSCA WHERE PROCODINT = old.PROCODINT; "
        "DELETE FROM PRODUTOS_BUSCA WHERE PROCODINT = old.PROCODINT; ");
    c.exec(QStringLiteral("CREATE TRIGGER PRODUTOS_FTS_AI AFTER INSERT ON PRODUTOS BEGIN %1END").arg(insere));
    c.exec(QStringLiteral("CREATE TRIGGER PRODUTOS_FTS_AD AFTER DELETE ON PRODUTOS BEGIN %1END").arg(apaga));
    c.exec(QStringLiteral("CREATE TRIGGER PRODUTOS_FTS_AU AFTER UPDATE ON PRODUTOS BEGIN %1%2END")
               .arg(apaga, insere));
    ReconstroiBuscaDescricao(c);
}

// The day summaries of closings made while the back office could not be
// reached: the integration sends them later.
void passoResumoDiaPendente(db::Connection& c) {
    garanteTabela(c, {"RESUMO_DIA_PENDENTE",
                      {{"COD_EMP", kInt},
                       {"COD_FIL", kInt},
                       {"COD_CXA", kInt},
                       {"DATA", "VARCHAR(10)"},
                       {"DT_REGISTRO", kData}},
                      "PRIMARY KEY (COD_EMP, COD_FIL, COD_CXA, DATA)"});
}

// The NFC-e beside the SAT: the checkout's NFC-e settings (one row; the
// path stays SAT until NFCE_EMISSAO says "NFCE"), each NFC-e of a sale (the
// number is reserved in its row before the document is signed, so a number
// is never given twice) and each event sent for one.
void passoNFCe(db::Connection& c) {
    garanteTabela(c, {"PARAMETROS_NFCE",
                      {{"CODIGO", kInt},
                       {"NFCE_EMISSAO", "VARCHAR(4)"},
                       {"NFCE_UF", "VARCHAR(2)"},
                       {"NFCE_TPAMB", kInt},
                       {"NFCE_SERIE", kInt},
                       {"NFCE_PROXIMO_NUMERO", kInt},
                       {"NFCE_CERTIFICADO", "VARCHAR(260)"},
                       {"NFCE_SENHA_CERTIFICADO", "TEXT"},
                       {"NFCE_ID_CSC", kInt},
                       {"NFCE_CSC", "TEXT"},
                       {"NFCE_VERSAO_QRCODE", kInt},
                       {"NFCE_BUNDLE_AC", "VARCHAR(260)"},
                       {"NFCE_ARQUIVO_ENDERECOS", "VARCHAR(260)"},
                       {"NFCE_TEMPO_LIMITE", kInt},
                       {"NFCE_PASTA_XML", "VARCHAR(260)"},
                       {"NFCE_EMIT_CNPJ", "VARCHAR(14)"},
                       {"NFCE_EMIT_IE", "VARCHAR(14)"},
                       {"NFCE_EMIT_XNOME", "VARCHAR(60)"},
                       {"NFCE_EMIT_XFANT", "VARCHAR(60)"},
                       {"NFCE_EMIT_XLGR", "VARCHAR(60)"},
                       {"NFCE_EMIT_NRO", "VARCHAR(60)"},
                       {"NFCE_EMIT_XCPL", "VARCHAR(60)"},
                       {"NFCE_EMIT_XBAIRRO", "VARCHAR(60)"},
                       {"NFCE_EMIT_CMUN", "VARCHAR(7)"},
                       {"NFCE_EMIT_XMUN", "VARCHAR(60)"},
                       {"NFCE_EMIT_CEP", "VARCHAR(8)"},
                       {"NFCE_EMIT_FONE", "VARCHAR(14)"},
                       {"NFCE_EMIT_CRT", kInt},
                       {"NFCE_RESPTEC_CNPJ", "VARCHAR(14)"},
                       {"NFCE_RESPTEC_CONTATO", "VARCHAR(60)"},
                       {"NFCE_RESPTEC_EMAIL", "VARCHAR(60)"},
                       {"NFCE_RESPTEC_FONE", "VARCHAR(14)"},
                       {"NFCE_MENSAGEM_CONSUMIDOR", "VARCHAR(500)"}},
                      "PRIMARY KEY (CODIGO)"});
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM PARAMETROS_NFCE")).toInt() == 0)
        c.exec(QStringLiteral(
            "INSERT INTO PARAMETROS_NFCE (CODIGO, NFCE_EMISSAO, NFCE_UF, NFCE_TPAMB, NFCE_SERIE, "
            "NFCE_PROXIMO_NUMERO, NFCE_ID_CSC, NFCE_VERSAO_QRCODE, NFCE_TEMPO_LIMITE, NFCE_EMIT_CRT) "
            "VALUES (1, 'SAT', 'SP', 2, 1, 1, 0, 3, 30, 3)"));
    // SITUACAO: PREPARADA (number reserved, not sent), ENVIADA (sent, answer
    // unknown), AUTORIZADA, DENEGADA, REJEITADA (number free for the same
    // sale's next try), CANCELADA.
    garanteTabela(c, {"VENDA_NFCE",
                      {{"VENNUM", kInt},
                       {"CHAVE", "VARCHAR(44)"},
                       {"SERIE", kInt},
                       {"NUMERO", kInt},
                       {"DH_EMI", "VARCHAR(25)"},
                       {"TPAMB", kInt},
                       {"TPEMIS", kInt},
                       {"SITUACAO", "VARCHAR(12)"},
                       {"CSTAT", kInt},
                       {"XMOTIVO", "VARCHAR(255)"},
                       {"PROTOCOLO", "VARCHAR(15)"},
                       {"DH_RECBTO", "VARCHAR(25)"},
                       {"NFE_ASSINADA", "TEXT"},
                       {"ARQUIVO", "VARCHAR(260)"},
                       {"DT_REGISTRO", kData}},
                      "PRIMARY KEY (VENNUM)"});
    c.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS IX_VENDA_NFCE_CHAVE ON VENDA_NFCE (CHAVE)"));
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS IX_VENDA_NFCE_NUMERO ON VENDA_NFCE (TPAMB, SERIE, NUMERO)"));
    garanteTabela(c, {"EVENTO_NFCE",
                      {{"ID", kId},
                       {"CHAVE", "VARCHAR(44)"},
                       {"TPEVENTO", kInt},
                       {"NSEQEVENTO", kInt},
                       {"DH_EVENTO", "VARCHAR(25)"},
                       {"XJUST", "VARCHAR(255)"},
                       {"SITUACAO", "VARCHAR(12)"},
                       {"CSTAT", kInt},
                       {"XMOTIVO", "VARCHAR(255)"},
                       {"PROTOCOLO", "VARCHAR(15)"},
                       {"ARQUIVO", "VARCHAR(260)"},
                       {"USUARIO", "VARCHAR(20)"},
                       {"DT_REGISTRO", kData}}});
}

// Offline contingency: a sale's NFC-e issued offline (TPEMIS 9) keeps the
// moment and reason of the contingency; SITUACAO CONTINGENCIA marks the
// documents waiting to be transmitted, oldest first.
void passoNFCeContingencia(db::Connection& c) {
    garanteTabela(c, {"VENDA_NFCE", {{"DH_CONT", "VARCHAR(25)"}, {"XJUST", "VARCHAR(256)"}}});
    c.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_VENDA_NFCE_SITUACAO ON VENDA_NFCE (SITUACAO, VENNUM)"));
}

// An online NFC-e sent and not answered before its sale went offline: kept
// until the state says what became of it (SITUACAO PENDENTE, then
// SUBSTITUIDA, INUTILIZADA, CANCELADA or DENEGADA). The settings gain the
// copies of an offline receipt and the contingency in course (its start and
// reason, written into every offline document, and the last status probe,
// so a restart does not probe again within the minute).
void passoNFCeTentativas(db::Connection& c) {
    garanteTabela(c, {"TENTATIVA_NFCE",
                      {{"ID", kId},
                       {"VENNUM", kInt},
                       {"CHAVE", "VARCHAR(44)"},
                       {"SERIE", kInt},
                       {"NUMERO", kInt},
                       {"TPAMB", kInt},
                       {"NFE_ASSINADA", "TEXT"},
                       {"SITUACAO", "VARCHAR(12)"},
                       {"CSTAT", kInt},
                       {"XMOTIVO", "VARCHAR(255)"},
                       {"PROTOCOLO", "VARCHAR(15)"},
                       {"ARQUIVO", "VARCHAR(260)"},
                       {"DT_REGISTRO", kData}}});
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS IX_TENTATIVA_NFCE_CHAVE ON TENTATIVA_NFCE (CHAVE)"));
    garanteTabela(c, {"PARAMETROS_NFCE",
                      {{"NFCE_VIAS_CONTINGENCIA", kInt},
                       {"NFCE_CONTINGENCIA_DESDE", "VARCHAR(25)"},
                       {"NFCE_CONTINGENCIA_MOTIVO", "VARCHAR(256)"},
                       {"NFCE_CONTINGENCIA_SONDA", "VARCHAR(25)"}}});
    c.exec(QStringLiteral(
        "UPDATE PARAMETROS_NFCE SET NFCE_VIAS_CONTINGENCIA = 1 WHERE NFCE_VIAS_CONTINGENCIA IS NULL"));
}

// The tax reform (IBS and CBS): each product's situation code and class,
// defaulting to the fully taxed class, and the rates the NFC-e declares
// (percent; the 2026 test rates, IBS all to the state).
void passoIbsCbs(db::Connection& c) {
    garanteTabela(c, {"PRODUTOS",
                      {{"PROCST_IBSCBS", "VARCHAR(3)", "NOT NULL DEFAULT '000'"},
                       {"PROCCLASSTRIB", "VARCHAR(6)", "NOT NULL DEFAULT '000001'"}}});
    garanteTabela(c, {"PARAMETROS_NFCE",
                      {{"NFCE_ALIQ_CBS", "NUMERIC(7,4)", "DEFAULT 0.9"},
                       {"NFCE_ALIQ_IBS_UF", "NUMERIC(7,4)", "DEFAULT 0.1"},
                       {"NFCE_ALIQ_IBS_MUN", "NUMERIC(7,4)", "DEFAULT 0"}}});
}

// A rebuilt database continues the sale numbering after the highest sale the
// back office holds for this cashier: the numbers below it are taken.
void passoNumeracaoVenda(db::Connection& c) {
    garanteTabela(c, {"PARAMETRO", {{"PARVENNUMBASE", kInt, "NOT NULL DEFAULT 0"}}});
}

// Card administrators are matched by the network name the card manager
// answers. The scale and logo-stretch marks were once saved as "True"/"False":
// the one-character "S"/"N" the sale screen reads.
void passoCredenciadorasMarcas(db::Connection& c) {
    garanteTabela(c, {"ADMINISTRADORAS_CARTAO", {{"NOME_REDE", "VARCHAR(40)"}}});
    for (const char* coluna : {"PARHABBALANCA", "PARLOGEXT"})
        c.exec(
            QStringLiteral("UPDATE PARAMETRO SET %1 = CASE UPPER(TRIM(%1)) WHEN 'TRUE' THEN 'S' ELSE 'N' END "
                           "WHERE UPPER(TRIM(%1)) IN ('TRUE', 'FALSE')")
                .arg(QLatin1String(coluna)));
}

// The state's answers are checked against the ICP-Brasil chain, a file of its
// own beside the transport's CA bundle.
void passoAssinaturaSefaz(db::Connection& c) {
    garanteTabela(c, {"PARAMETROS_NFCE", {{"NFCE_BUNDLE_ICP", "VARCHAR(260)"}}});
}

// PIX through the store's provider: its addresses, credentials (the client
// secret and the certificate password sealed), the store's key, how long a
// charge lives (seconds), the first poll interval (ms) and the time limit of
// one call (seconds). One row; PIX is offered once PIX_URL_BASE is set.
void passoPix(db::Connection& c) {
    garanteTabela(c, {"PARAMETROS_PIX",
                      {{"CODIGO", kInt},
                       {"PIX_URL_BASE", "VARCHAR(200)"},
                       {"PIX_URL_TOKEN", "VARCHAR(200)"},
                       {"PIX_PSP_CNPJ", "VARCHAR(14)"},
                       {"PIX_CLIENT_ID", "VARCHAR(100)"},
                       {"PIX_CLIENT_SECRET", "TEXT"},
                       {"PIX_CERTIFICADO", "VARCHAR(260)"},
                       {"PIX_SENHA_CERTIFICADO", "TEXT"},
                       {"PIX_BUNDLE_AC", "VARCHAR(260)"},
                       {"PIX_CHAVE", "VARCHAR(77)"},
                       {"PIX_EXPIRACAO", kInt},
                       {"PIX_INTERVALO", kInt},
                       {"PIX_TEMPO_LIMITE", kInt}},
                      "PRIMARY KEY (CODIGO)"});
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM PARAMETROS_PIX")).toInt() == 0)
        c.exec(QStringLiteral(
            "INSERT INTO PARAMETROS_PIX (CODIGO, PIX_EXPIRACAO, PIX_INTERVALO, PIX_TEMPO_LIMITE) "
            "VALUES (1, 600, 700, 10)"));
}

const std::vector<std::function<void(db::Connection&)>>& passos() {
    static const std::vector<std::function<void(db::Connection&)>> p = {
        passo1Tabelas,          passo2Indices,   passo3Linhas,
        passoTransTefDesfecho,  passoEmissaoCFe, passoBuscaSemAcento,
        passoResumoDiaPendente, passoNFCe,       passoNFCeContingencia,
        passoNFCeTentativas,    passoIbsCbs,     passoCredenciadorasMarcas,
        passoAssinaturaSefaz,   passoPix,        passoNumeracaoVenda};
    return p;
}

void registraVersaoPrograma(db::Connection& c) {
    const QString versao = os::programVersion();
    db::Transaction t(c);
    const QString formato = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QSqlQuery q(c.database());
    if (!q.exec(QStringLiteral("SELECT VERSAO, DT_ATUALIZACAO FROM TVERSAO WHERE PRODUTO = 5 "
                               "ORDER BY DT_ATUALIZACAO DESC, ID DESC LIMIT 1")))
        throw db::Error(q.lastError().text());
    const bool temLinha = q.next();
    if (!temLinha || q.value(0).toString() != versao) {
        // The version check reads the row with the newest date: ours must be it,
        // even when a row is dated ahead of this clock.
        QDateTime quando = QDateTime::currentDateTime();
        if (temLinha) {
            const QDateTime ultima = QDateTime::fromString(
                q.value(1).toString().left(19).replace(QLatin1Char('T'), QLatin1Char(' ')), formato);
            if (ultima.isValid() && ultima >= quando) quando = ultima.addSecs(1);
        }
        q.finish();
        c.exec(QStringLiteral("INSERT INTO TVERSAO (PRODUTO, VERSAO, DT_ATUALIZACAO) VALUES (5, ?, ?)"),
               {versao, quando.toString(formato)});
    }
    t.commit();
}

} // namespace

int VersaoEsquemaAtual() {
    return static_cast<int>(passos().size());
}

int VersaoEsquema(db::Connection& conexao) {
    conexao.ensureOpen();
    return conexao.scalar(QStringLiteral("PRAGMA user_version")).toInt();
}

int MigraBanco(db::Connection& conexao) {
    conexao.ensureOpen();
    if (conexao.provider() != db::Provider::SQLite)
        throw db::Error(QStringLiteral("A migração do banco local é feita somente em bancos SQLite."));
    int versao = VersaoEsquema(conexao);
    const auto& lista = passos();
    if (versao > static_cast<int>(lista.size()))
        throw db::Error(
            QStringLiteral("O banco local (esquema %1) é mais novo que este programa (esquema %2).")
                .arg(versao)
                .arg(lista.size()));
    for (int n = versao + 1; n <= static_cast<int>(lista.size()); ++n) {
        db::Transaction t(conexao);
        lista[static_cast<size_t>(n - 1)](conexao);
        conexao.exec(QStringLiteral("PRAGMA user_version = %1").arg(n));
        t.commit();
        versao = n;
    }
    registraVersaoPrograma(conexao);
    return versao;
}

namespace {

// The one accent folding of descriptions: each accented letter of Portuguese
// (and its neighbours) to its bare letter. The SQL that fills PRODUTOS_BUSCA
// and the C++ that folds typed text are both made from this table.
constexpr char16_t kSemAcento[][2] = {
    {u'Á', u'A'}, {u'À', u'A'}, {u'Â', u'A'}, {u'Ã', u'A'}, {u'Ä', u'A'}, {u'á', u'a'}, {u'à', u'a'},
    {u'â', u'a'}, {u'ã', u'a'}, {u'ä', u'a'}, {u'É', u'E'}, {u'È', u'E'}, {u'Ê', u'E'}, {u'Ë', u'E'},
    {u'é', u'e'}, {u'è', u'e'}, {u'ê', u'e'}, {u'ë', u'e'}, {u'Í', u'I'}, {u'Ì', u'I'}, {u'Î', u'I'},
    {u'Ï', u'I'}, {u'í', u'i'}, {u'ì', u'i'}, {u'î', u'i'}, {u'ï', u'i'}, {u'Ó', u'O'}, {u'Ò', u'O'},
    {u'Ô', u'O'}, {u'Õ', u'O'}, {u'Ö', u'O'}, {u'ó', u'o'}, {u'ò', u'o'}, {u'ô', u'o'}, {u'õ', u'o'},
    {u'ö', u'o'}, {u'Ú', u'U'}, {u'Ù', u'U'}, {u'Û', u'U'}, {u'Ü', u'U'}, {u'ú', u'u'}, {u'ù', u'u'},
    {u'û', u'u'}, {u'ü', u'u'}, {u'Ç', u'C'}, {u'ç', u'c'}, {u'Ñ', u'N'}, {u'ñ', u'n'}};

// The C++ fold looks letters up in a 256-entry map: every letter folded must
// be Latin-1 and beyond ASCII, every result printable ASCII (the SQL's
// shortcut for ASCII text relies on it).
constexpr bool tabelaLatin1() {
    for (const auto& par : kSemAcento)
        if (par[0] < 0x80 || par[0] > 0xFF || par[1] < 0x20 || par[1] > 0x7E) return false;
    return true;
}
static_assert(tabelaLatin1());

} // namespace

QString ExpressaoSemAcento(const QString& argumento) {
    // SQLite's parser takes only so many nested calls: a few at a time, each
    // group in its own subquery.
    constexpr int kPorGrupo = 12;
    QString t = QStringLiteral("(SELECT %1 AS T)").arg(argumento);
    const int n = int(std::size(kSemAcento));
    for (int g = 0; g < n; g += kPorGrupo) {
        QString cadeia = QStringLiteral("T");
        for (int i = g; i < std::min(n, g + kPorGrupo); ++i)
            cadeia = QStringLiteral("REPLACE(%1,'%2','%3')")
                         .arg(cadeia, QChar(kSemAcento[i][0]), QChar(kSemAcento[i][1]));
        t = QStringLiteral("(SELECT %1 AS T FROM %2)").arg(cadeia, t);
    }
    // Text that is all printable ASCII skips the chain.
    return QStringLiteral("(CASE WHEN %1 GLOB '*[^ -~]*' THEN (SELECT T FROM %2) ELSE %1 END)")
        .arg(argumento, t);
}

QString SemAcento(const QString& texto) {
    static const auto mapa = [] {
        std::array<char16_t, 0x100> m{};
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = char16_t(i);
        for (const auto& par : kSemAcento)
            m[par[0]] = par[1];
        return m;
    }();
    QString r = texto;
    for (qsizetype i = 0; i < r.size(); ++i) {
        const char16_t c = r.at(i).unicode();
        if (c >= 0x80 && c < 0x100 && mapa[c] != c) r[i] = QChar(mapa[c]);
    }
    return r;
}

void ReconstroiBuscaDescricao(db::Connection& c) {
    c.exec(QStringLiteral("DELETE FROM PRODUTOS_BUSCA"));
    c.exec(
        QStringLiteral("INSERT INTO PRODUTOS_BUSCA (PROCODINT, PRODES, ORDEM) SELECT PROCODINT, %1, PRODES "
                       "FROM PRODUTOS WHERE PROCODINT IS NOT NULL")
            .arg(ExpressaoSemAcento(QStringLiteral("PRODES"))));
    c.exec(QStringLiteral("INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS) VALUES ('rebuild')"));
}

QString PadraoBuscaDescricao(const QString& texto) {
    // One FTS5 phrase: the typed text found anywhere, operators taken literally.
    QString frase = texto;
    frase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + frase + QLatin1Char('"');
}

} // namespace kpdv::data
