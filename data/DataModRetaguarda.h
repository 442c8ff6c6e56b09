#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <QString>
#include <memory>

namespace kpdv::data {

// The back-office database: one connection on "<pasta>/KestroRetaguarda.udl",
// not opened at creation. Every object connects on use and, while the back
// office cannot be reached, tries again on each later use. Several instances
// may live at once (the integration thread makes its own: a connection
// belongs to the thread that opens it).
class TdmRetaguarda {
public:
    explicit TdmRetaguarda(const QString& pastaPrograma);
    ~TdmRetaguarda();
    TdmRetaguarda(const TdmRetaguarda&) = delete;
    TdmRetaguarda& operator=(const TdmRetaguarda&) = delete;

    // The connection's state: whether the back office is reachable now.
    bool Conectado() const;
    // Opens adodtsEmpresa (connecting when needed): the connection test of the
    // main menu. False instead of an error; the reason is in UltimoErro().
    bool TestaConexao();
    QString UltimoErro() const { return m_ultimoErro; }

    std::unique_ptr<db::Connection> adoconRetaguarda;

    std::unique_ptr<db::Query> qryCliente;                          // customer search, :pCliNomFan
    std::unique_ptr<db::Query> qryValidarCredito;                   // set at run time
    std::unique_ptr<db::StoredProc> adoprc_sp_Erp_ConsPed_Vinc_Ecf; // @PCOD_EMP, @PCOD_FIL, @PCOD_PED
    std::unique_ptr<db::Query> adoqrySelect;                        // general purpose
    std::unique_ptr<db::Query> adoqryDelete;
    std::unique_ptr<db::Dataset> adodtsPedVincEcf; // "select * from PV_PEDIDO_VINC_ECF where COD_PED = 0"
    std::unique_ptr<db::StoredProc> adoprcInserNFTotECF; // PRC_ERP_INSERE_NF_TOTECF, 25 parameters
    std::unique_ptr<db::Query> AdoQryGeral;
    std::unique_ptr<db::Query> AdoQryAux;
    std::unique_ptr<db::Dataset> AdodtsLckCPG; // "SELECT * FROM TCPG"
    std::unique_ptr<db::Query> AdoQryFilial;
    std::unique_ptr<db::Dataset> adodtsTipoMovto;              // :pCOD_EMP, :pCOD_CAIXA
    std::unique_ptr<db::StoredProc> prc_GetProxNumPedVenda;    // @PEMPCOD in, @PPEDNUM in/out
    std::unique_ptr<db::Dataset> adodtsClientes;               // "SELECT * FROM TCLIENTES"
    std::unique_ptr<db::Dataset> adodtsProd;                   // "SELECT COMISSAO, UNID FROM CE_PRODUTOS"
    std::unique_ptr<db::Dataset> AdodtsVendedor;               // "SELECT COM1 FROM VD_VENDEDOR"
    std::unique_ptr<db::Dataset> AdodtsCPG;                    // "SELECT * FROM TCPG"
    std::unique_ptr<db::Dataset> ADOdtsCPG_It;                 // "select * from TCPG_ITENS"
    std::unique_ptr<db::StoredProc> prc_AltCEProdutos_Estoque; // SP_ERP_ALTCE_PRODUTO_ESTOQUE, 9 parameters
    std::unique_ptr<db::Dataset> adodtsEmpresa;                // "SELECT * FROM TEMPRESA"

private:
    void AplicaDialeto(db::Provider provedor);
    QString m_ultimoErro;
    db::Provider m_provedor = db::Provider::PostgreSQL;
};

extern TdmRetaguarda* dmRetaguarda;

} // namespace kpdv::data
