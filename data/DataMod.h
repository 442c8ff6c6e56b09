#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <QString>
#include <memory>

namespace kpdv::data {

// The local data module: the connection to the checkout's own database and
// the datasets the screens share. One instance, created at start-up by the
// owner, which also sets dmVDA. Belongs to the user-interface thread.
class TdmVDA {
public:
    // Opens "<pastaPrograma>/KestroPdv.udl". A missing or unreadable link file,
    // or a database that cannot be opened or read, throws db::Error whose
    // message names the link file (the start-up shows it).
    explicit TdmVDA(const QString& pastaPrograma);
    ~TdmVDA();
    TdmVDA(const TdmVDA&) = delete;
    TdmVDA& operator=(const TdmVDA&) = delete;

    // Closes and reopens adodtslckAdminCart (active administrators, default first).
    void AtualizaAdministradoras();
    // The number a new sale takes: one above the highest VENNUM and above
    // PARAMETRO.PARVENNUMBASE (the back office's highest for this cashier).
    int ProximoNumeroVenda();

    std::unique_ptr<db::Connection> adoconnVendas;

    std::unique_ptr<db::Dataset>
        tblUsuarios; // "select * from USUARIOS where USUNOM = ''"; USUSEN shown as "*"
    std::unique_ptr<db::Dataset> tblParametro;  // "SELECT * FROM PARAMETRO", open while the module lives
    std::unique_ptr<db::Dataset> tblVenda;      // "select * from VENDA where VENNUM = 0 "
    std::unique_ptr<db::Dataset> tblMovimento;  // "select * from MOVIMENTO where MOVNUM = 0"
    std::unique_ptr<db::Dataset> tblProdutos;   // "select * from produtos where 1=2"
    std::unique_ptr<db::Query> qryProdutosGrid; // set by the sale screen
    std::unique_ptr<db::Query> qryAuxiliar;     // work queries: no initial text
    std::unique_ptr<db::Query> adoqrySelect;
    std::unique_ptr<db::Query> adoqryDelete;
    std::unique_ptr<db::Query> adoqryUpdate;
    std::unique_ptr<db::Query> qryGerMov;
    std::unique_ptr<db::Query> qryChequesVinculados;  // cheques of :pVenNum
    std::unique_ptr<db::Dataset> tblModPagto;         // "select * from ECF_MODPAGTO"
    std::unique_ptr<db::Dataset> adodtsAdminCartoes;  // all administrators by CODIGO
    std::unique_ptr<db::Dataset> adodtslckAdminCart;  // active administrators, default first
    std::unique_ptr<db::Dataset> adodtsPagto_Venda;   // PAGTO_VENDA of :pVenNum
    std::unique_ptr<db::Dataset> adodtsDadosPagtoCFe; // the payment columns of the CF-e, :pVenNum
    std::unique_ptr<db::Dataset> adodtsTiposCartao;   // card payments of finished sales of :pData, by kind
    std::unique_ptr<db::Dataset> adodtsPedido;        // VENDA joined with VENDA_CFE, :pVenNum
    std::unique_ptr<db::Dataset> adodtsPedItem;       // MOVIMENTO joined with MOVIMENTO_CFE, :pMovNum
    std::unique_ptr<db::Dataset> adodtsSATParam;      // "SELECT * FROM PARAMETROS_SAT"
    std::unique_ptr<db::Dataset>
        adodtsConsRedZSAT; // FECHTO_RESUMO_DIA of :pCOD_EMP, :pCOD_FIL, :pCOD_CXA, :pDATA (yyyy-MM-dd)
    std::unique_ptr<db::Dataset> adodtsAuditoria; // "SELECT * FROM TAUDITORIA_USUARIOS"
    std::unique_ptr<db::Dataset> tblCaixa;        // "select * from CAIXA"
    std::unique_ptr<db::Dataset> tblSangria;
    std::unique_ptr<db::Dataset> tblAbastecimento;
    std::unique_ptr<db::Dataset> tblRetiradaCaixa;
    std::unique_ptr<db::Dataset> tblCheques;
    std::unique_ptr<db::Dataset> tblTransTef;

    std::unique_ptr<db::StoredProc> adoprcInserirItens;          // SP_ERP_INCPDV_TIPOPAGTO
    std::unique_ptr<db::StoredProc> adoprcDadosItensCFe;         // PRC_CONS_CFE_ITENS_SAT
    std::unique_ptr<db::StoredProc> adoprcInsereVendaCFe;        // PRC_PDV_INSERE_VENDA_CFE
    std::unique_ptr<db::StoredProc> adoprcInsereMovCFe;          // PRC_PDV_INSERE_MOV_CFE
    std::unique_ptr<db::StoredProc> adoprc_CalcTotTribLeiTransp; // PRC_PDV_CALC_TOTTRIB_LEITRANSP
    std::unique_ptr<db::StoredProc> adoprcInsereRedZSAT;         // PRC_PDV_INSERE_REDZ_SAT
    std::unique_ptr<db::StoredProc> adoprcGravaLOG;              // PRC_PDV_INSERE_LOG_CADASTRO
    std::unique_ptr<db::StoredProc> adoprcGravaLOG_CAP_ARQ_PROD; // PRC_PDV_INSERE_LOG_CAP_ARQ_PROD
    std::unique_ptr<db::StoredProc> adoprcAuditoria;             // PRC_ERP_AUDITORIA_USUARIOS
};

// Set by the owner of the module (the start-up, the admin tool, tests).
extern TdmVDA* dmVDA;

} // namespace kpdv::data
