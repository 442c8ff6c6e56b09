#include "data/DataMod.h"

#include "data/ProcedimentosLocais.h"
#include "data/Senha.h"

#include "data/Objetos.h"

#include <QDir>

namespace kpdv::data {

TdmVDA* dmVDA = nullptr;

using detail::dataset;
using detail::procedimento;

TdmVDA::TdmVDA(const QString& pastaPrograma) {
    const QString link = QDir(pastaPrograma).filePath(QStringLiteral("KestroPdv.udl"));
    adoconnVendas = std::make_unique<db::Connection>(link);
    adoconnVendas->setProcedures(ProcedimentosLocais());
    db::Connection& c = *adoconnVendas;

    tblUsuarios = dataset(c, QStringLiteral("select * from USUARIOS where USUNOM = ''"));
    tblUsuarios->setDisplayFormatter(QStringLiteral("USUSEN"),
                                     [](const QVariant& v) { return SenhaOculta(v.toString()); });
    tblParametro = dataset(c, QStringLiteral("SELECT * FROM PARAMETRO"));
    tblVenda = dataset(c, QStringLiteral("select * from VENDA where VENNUM = 0 "));
    tblMovimento = dataset(c, QStringLiteral("select * from MOVIMENTO where MOVNUM = 0"));
    tblProdutos = dataset(c, QStringLiteral("select * from produtos where 1=2"));
    qryProdutosGrid = dataset(c);
    qryAuxiliar = dataset(c);
    adoqrySelect = dataset(c);
    adoqryDelete = dataset(c);
    adoqryUpdate = dataset(c);
    qryGerMov = dataset(c);
    qryChequesVinculados = dataset(c);
    qryChequesVinculados->addSql(QStringLiteral("select * from cheques"));
    qryChequesVinculados->addSql(QStringLiteral("where VenNum = :pVenNum"));
    tblModPagto = dataset(c, QStringLiteral("select * from ECF_MODPAGTO"));
    adodtsAdminCartoes = dataset(
        c, QStringLiteral(
               "SELECT CODIGO,EMPRESA,CNPJ,ATIVO,PADRAO FROM ADMINISTRADORAS_CARTAO ORDER BY CODIGO"));
    adodtslckAdminCart =
        dataset(c, QStringLiteral("SELECT CODIGO,EMPRESA,CNPJ,ATIVO,PADRAO FROM "
                                  "ADMINISTRADORAS_CARTAO WHERE ATIVO = 'S' ORDER BY PADRAO DESC"));
    adodtsPagto_Venda =
        dataset(c, QStringLiteral("SELECT * FROM PAGTO_VENDA WHERE VENNUM = :pVenNum ORDER BY SEQ"));
    adodtsDadosPagtoCFe =
        dataset(c, QStringLiteral("SELECT VENNUM, SEQ, COD_MODPAGTO, VALOR, OPERADORA_CARTAO, "
                                  "TIPO_OPERACAO, COD_CREDENC FROM PAGTO_VENDA "
                                  "WHERE VENNUM = :pVenNum ORDER BY SEQ"));
    adodtsTiposCartao = dataset(
        c, QStringLiteral(
               "SELECT CASE P.TIPO_OPERACAO WHEN '1' THEN 'MASTER-CRÉDITO' WHEN '2' THEN 'MASTER-DÉBITO' "
               "WHEN '3' THEN 'VISA-CRÉDITO' WHEN '4' THEN 'VISA-DÉBITO' WHEN '5' THEN 'OUTROS' "
               "ELSE 'NÃO ESPECIFICADO' END AS CARTAO, SUM(P.VALOR) AS VALOR "
               "FROM PAGTO_VENDA P INNER JOIN VENDA V ON (V.VENNUM = P.VENNUM) "
               "WHERE P.COD_MODPAGTO = 5 AND V.VENATUFLG = '1' AND substr(V.VENDAT, 1, 10) = :pData "
               "GROUP BY 1 ORDER BY 1"));
    adodtsPedido = dataset(c, QStringLiteral("SELECT * FROM VENDA VEN INNER JOIN VENDA_CFE CFE "
                                             "ON(VEN.VENNUM = CFE.VENCFE_NUM) WHERE VEN.VENNUM = :pVenNum"));
    adodtsPedItem =
        dataset(c, QStringLiteral("SELECT * FROM MOVIMENTO MOV INNER JOIN MOVIMENTO_CFE CFE "
                                  "ON(MOV.MOVNUM = CFE.MOVCFE_NUM AND MOV.MOVITE = CFE.MOVCFE_ITE) "
                                  "WHERE MOV.MOVNUM = :pMovNum ORDER BY MOV.MOVITE"));
    adodtsSATParam = dataset(c, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    adodtsConsRedZSAT = dataset(c, QStringLiteral("SELECT * FROM FECHTO_RESUMO_DIA WHERE COD_EMP = :pCOD_EMP "
                                                  "AND COD_FIL = :pCOD_FIL AND COD_CXA = :pCOD_CXA "
                                                  "AND substr(DATA, 1, 10) = :pDATA"));
    adodtsAuditoria = dataset(c, QStringLiteral("SELECT * FROM TAUDITORIA_USUARIOS"));
    tblCaixa = dataset(c, QStringLiteral("select * from CAIXA"));
    tblSangria = dataset(c, QStringLiteral("select * from SANGRIA"));
    tblAbastecimento = dataset(c, QStringLiteral("select * from ABASTECIMENTO"));
    tblRetiradaCaixa = dataset(c, QStringLiteral("select * from RETIRADACAIXA"));
    tblCheques = dataset(c, QStringLiteral("select * from CHEQUES"));
    tblTransTef = dataset(c, QStringLiteral("select * from TRANS_TEF"));

    adoprcInserirItens = procedimento(c, QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"),
                                      {"@PVENNUM", "@PSEQ", "@PCOD_MODPAGTO", "@PVALOR", "@POPERADORA_CARTAO",
                                       "@PTIPO_OPERACAO", "@PCOD_CREDENC"});
    adoprcDadosItensCFe = procedimento(c, QStringLiteral("PRC_CONS_CFE_ITENS_SAT"), {"@PNUM_VENDA"});
    adoprcInsereVendaCFe = procedimento(c, QStringLiteral("PRC_PDV_INSERE_VENDA_CFE"), {});
    adoprcInsereMovCFe = procedimento(c, QStringLiteral("PRC_PDV_INSERE_MOV_CFE"), {});
    adoprc_CalcTotTribLeiTransp =
        procedimento(c, QStringLiteral("PRC_PDV_CALC_TOTTRIB_LEITRANSP"), {"@PVENDA", "@PTIPO_EXIB"});
    adoprcInsereRedZSAT = procedimento(c, QStringLiteral("PRC_PDV_INSERE_REDZ_SAT"),
                                       {"@PCOD_EMP", "@PCOD_FIL", "@PCOD_CXA", "@PDATA"});
    adoprcGravaLOG = procedimento(c, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"),
                                  {"@PROTINA", "@PTABELA", "@PUSUARIO", "@PESTACAO", "@PDATA", "@PACAO",
                                   "@PFLASH_REG_1_ANT", "@PFLASH_REG_2_ANT", "@PFLASH_REG_1_ATUAL",
                                   "@PFLASH_REG_2_ATUAL", "@PREGISTRO"});
    adoprcGravaLOG_CAP_ARQ_PROD = procedimento(c, QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"),
                                               {"@PUSUARIO", "@PESTACAO", "@PDATA"});
    adoprcAuditoria = procedimento(c, QStringLiteral("PRC_ERP_AUDITORIA_USUARIOS"),
                                   {"@PUSUARIO", "@PHORA", "@PROTINA", "@PESTACAO"});

    try {
        c.open();
        tblParametro->open();
        AtualizaAdministradoras();
    } catch (const db::Error& e) {
        // The start-up shows this text: it must say which file is at fault.
        if (e.message().contains(link)) throw;
        throw db::Error(QStringLiteral("%1: %2").arg(link, e.message()));
    }
}

TdmVDA::~TdmVDA() {
    if (tblParametro) tblParametro->close();
}

void TdmVDA::AtualizaAdministradoras() {
    adodtslckAdminCart->close();
    adodtslckAdminCart->open();
}

int TdmVDA::ProximoNumeroVenda() {
    // Never at or below the numbers the back office already holds for this cashier.
    return adoconnVendas
        ->scalar(QStringLiteral("SELECT MAX(COALESCE((SELECT MAX(VENNUM) FROM VENDA), 0), "
                                "COALESCE((SELECT MAX(PARVENNUMBASE) FROM PARAMETRO), 0)) + 1 AS MAXIMO"))
        .toInt();
}

} // namespace kpdv::data
