#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

namespace kpdv::data {

// One field of a staging record set: its back-office column, the decimals a
// number is written with (-1: not a number), and whether the posting writes it
// (derived display fields are staged but never written).
struct CampoEstagio {
    QString nome;
    int casas = -1;
    bool gravado = true;
};

// An in-memory record set that is bound to no table: the staging of one order
// before it is posted. Field names are the back-office column names; a field
// left without a value is not written, so the column's default applies.
class TabelaMemoria {
public:
    class Registro {
    public:
        explicit Registro(const TabelaMemoria* tabela)
            : m_tabela(tabela), m_valores(tabela->m_campos.size()) {}
        void Define(const QString& campo, const QVariant& valor); // throws std::invalid_argument
        QVariant Valor(const QString& campo) const;               // invalid when unset
        bool TemValor(const QString& campo) const;
        // The written fields that hold a value, in the record set's field order,
        // with numbers rounded to their decimals.
        void ParaGravar(QStringList& colunas, QVariantList& valores) const;

    private:
        int indice(const QString& campo) const;
        const TabelaMemoria* m_tabela;
        QVector<QVariant> m_valores;
    };

    explicit TabelaMemoria(QVector<CampoEstagio> campos) : m_campos(std::move(campos)) {}
    TabelaMemoria(const TabelaMemoria&) = delete;
    TabelaMemoria& operator=(const TabelaMemoria&) = delete;
    void Esvazia() { m_registros.clear(); }
    Registro& Acrescenta() { return m_registros.emplace_back(this); }
    int Quantidade() const { return static_cast<int>(m_registros.size()); }
    Registro& operator[](int i) { return m_registros[static_cast<std::size_t>(i)]; }
    const Registro& operator[](int i) const { return m_registros[static_cast<std::size_t>(i)]; }
    const QVector<CampoEstagio>& Campos() const { return m_campos; }

private:
    QVector<CampoEstagio> m_campos;
    std::vector<Registro> m_registros;
};

// Rows the customer search brings: what its list shows and a little scrolling.
inline constexpr int kLinhasClientes = 100;

// The wait before calling the back office again after `falhasSeguidas`
// failures in a row: 1 s, doubling up to 64 s, each wait drawn between half
// and all of its step, so the checkouts of a chain do not all call at once
// when it comes back.
qint64 EsperaReconexaoMs(int falhasSeguidas);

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
    // For an action at the counter: true when the back office answers now.
    // A session that stopped answering is dropped and opened anew; while the
    // back office stays away, a new attempt is made only after the
    // reconnection wait, so the windows do not stall on every key. False
    // with the reason in UltimoErro().
    bool Disponivel();

    // A statement kept prepared on this connection, one per text: the
    // statements a posting repeats per item cost one round trip each.
    db::Query& Comando(const QString& sql);

    std::unique_ptr<db::Connection> adoconRetaguarda;

    std::unique_ptr<db::Query> qryCliente;                          // customer search, :pCliNomFan
    std::unique_ptr<db::Query> qryClienteCodigo;                    // the same columns, :pCodCli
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

    // Staging of one order: header, items, one tax record per item. Items and
    // taxes carry the local item number in ITEM, which links them.
    TabelaMemoria tbPedido;
    TabelaMemoria tbPed_item;
    TabelaMemoria tbPed_item_imposto;

private:
    void CriaComandos();
    void Reconecta();
    void AplicaDialeto(db::Provider provedor);
    QString m_ultimoErro;
    int m_falhasSeguidas = 0;
    QDeadlineTimer m_proximaTentativa{0};
    QHash<QString, std::shared_ptr<db::Query>> m_comandos;
    db::Provider m_provedor = db::Provider::PostgreSQL;
};

extern TdmRetaguarda* dmRetaguarda;

} // namespace kpdv::data
