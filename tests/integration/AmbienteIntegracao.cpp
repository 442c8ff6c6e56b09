/*
 * Builds a checkout and its back office for the integration tests and offers ways to fill, read
 * and disturb them. The constructor loads the back-office scripts, writes the links into the
 * temporary program folder and then opens the migrated local database. CriaVenda writes sales
 * through the local connection, the integration under test works on the folder with connections of
 * its own, and bo and loc read both sides afterwards. The cluster and LogGeral are shared by the
 * whole process, so each object gets its own database and empties the log.
 */
#include "tests/integration/AmbienteIntegracao.h"

#include "foundation/BiblioPDV.h"
#include "platform/core/Decimal.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "tests/data/BancoTeste.h"
#include "tests/support/PgCluster.h"

#include <QDir>

namespace kpdv::test {

namespace {

// The scripts are read from the source tree at run time, so KPDV_SOURCE_DIR must be set in the
// environment.
QString script(const char* nome) {
    return qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") + QLatin1String(nome);
}

} // namespace

AmbienteIntegracao::AmbienteIntegracao() {
    PgCluster& pg = PgCluster::shared();
    m_banco = pg.createDatabase(QStringLiteral("integracao"));
    // The order counts: the demo rows need the tables of the schema script.
    for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
        pg.runSqlFile(m_banco, script(s));
    pg.writeUdl(pasta(), m_banco);
    m_local = BancoMigrado(m_pasta);
    // The demo store: company 1, branch 1, cashier 1, consumer 1, conditions
    // 1 to 5 for cash, cheque, card, ticket, agreement.
    m_local->exec(
        QStringLiteral("UPDATE PARAMETRO SET PAREMP = '1', Filial = 1, PARCODCAIXA = 1, CliCons = 1, "
                       "VendPdr = 1, VDRPADRAO_CONVENIO = 'N', CPG_PDV_Dinheiro = 1, CPG_PDV_Cheque = 2, "
                       "CPG_PDV_Cartao = 3, CPG_PDV_Ticket = 4, CPG_PDV_Convenio = 5, "
                       "PARTIMEOUTCAPMON = 0"));
    // LogGeral is one object for the whole process. Without the reset, a test that searches the
    // log would also find lines of an earlier test.
    LogGeral::instance().reset();
    LogGeral::instance().setFolder(QDir(pasta()).filePath(QStringLiteral("Logs")));
}

AmbienteIntegracao::~AmbienteIntegracao() {
    // The log outlives this object, while its folder lies in the temporary directory that goes
    // away with m_pasta.
    LogGeral::instance().setFolder({});
}

db::Connection& AmbienteIntegracao::retaguarda() {
    // The connection opens on first use and is then kept, so a test that never reads the back
    // office holds no session there.
    if (!m_bo) m_bo = std::make_unique<db::Connection>(PgCluster::shared().link(m_banco));
    return *m_bo;
}

QVariant AmbienteIntegracao::bo(const QString& sql, const QVariantList& valores) {
    return retaguarda().scalar(sql, valores);
}

QVariant AmbienteIntegracao::loc(const QString& sql, const QVariantList& valores) {
    return m_local->scalar(sql, valores);
}

void AmbienteIntegracao::Parametro(const QString& coluna, const QVariant& valor) {
    // A column name can't be bound as a parameter, so it is put into the text and must be a real
    // column of PARAMETRO. The value is bound.
    m_local->exec(QStringLiteral("UPDATE PARAMETRO SET %1 = ?").arg(coluna), {valor});
}

int AmbienteIntegracao::TransacoesDoPedido(int pedido) {
    // PostgreSQL keeps in xmin the id of the transaction that wrote a row version, so counting the
    // distinct values counts the writers. A header from one transaction and items from another
    // give 2, and an order without rows gives 0. A savepoint has an id of its own and would count
    // as well.
    db::Query q(
        retaguarda(),
        QStringLiteral(
            "SELECT COUNT(DISTINCT x) AS N FROM (SELECT xmin::TEXT AS x FROM PV_PEDIDO WHERE COD_PED = :p "
            "UNION ALL SELECT xmin::TEXT FROM PV_PED_ITEM WHERE COD_PED = :p "
            "UNION ALL SELECT xmin::TEXT FROM PV_PED_ITEM_IMPOSTO WHERE COD_PED = :p "
            "UNION ALL SELECT xmin::TEXT FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED = :p "
            "UNION ALL SELECT xmin::TEXT FROM CR_TITULO WHERE TITULO = :p "
            "UNION ALL SELECT xmin::TEXT FROM CR_PARCELAS WHERE TITULO = :p "
            "UNION ALL SELECT xmin::TEXT FROM CE_MOVTO_ESTOQUE WHERE HISTORICO = 'Faturamento pelo PDV "
            "pedido de "
            "venda ' || :p || ' filial ' || COD_FIL) t"));
    q.setParam(QStringLiteral("p"), pedido);
    q.open();
    return q.asInt(QStringLiteral("N"));
}

void AmbienteIntegracao::DerrubaConexoes() {
    // The session that runs this statement is left out, or it would end itself. A connection held
    // in m_bo is cut too.
    PgCluster::shared().runSql(
        m_banco, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                "AND pid <> pg_backend_pid();")
                     .arg(m_banco));
}

// The sale is first written as open, with VENATUFLG '0', and gets its real flag only after
// payments and CF-e rows exist. An open sale isn't picked up, so a running integration can't take
// a half-written one.
void AmbienteIntegracao::CriaVenda(const VendaTeste& v) {
    db::Connection& c = *m_local;
    db::Transaction t(c);
    c.exec(QStringLiteral(
               "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, CLICOD, VDRCOD, VENDSC, VENDATVCT, VENCPG, "
               "VENDSCINC, VENUSU, VENCFE_COD_RET_SAT) VALUES (?, '0', ?, ?, 0, ?, ?, 0, ?, ?, 6000)"),
           {v.numero, v.data, v.cliente, v.dsc, v.data, v.dscInc, v.usuario});
    int n = 0;
    for (const ItemTeste& i : v.itens) {
        ++n;
        c.exec(QStringLiteral(
                   "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVDAT, MOVPRO, MOVQTD, MOVVEN, MOVUSU, "
                   "MOVATUFLG, MOVDESC, MOVALIQ, MOVREDICM, MOVCUSTO, MOVCST_ICMS, MOVCST_PIS, "
                   "MOVALIQ_PIS, MOVCST_COFINS, MOVALIQ_COFINS, MOVCST_IPI, MOVALIQ_IPI, "
                   "MOVFATOR_QTD_TRIB, MOVVLR_IPI_PAUTA, MOVORIGEM_MERC, MOVCFOP) VALUES (?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, 18, 0, 4.50, '102', '01', 1.65, '01', 7.6, '99', 0, 1, 0, '0', '5102')"),
               {v.numero, n, v.data, i.produto, i.qtd, i.preco, v.usuario, i.flag, i.desconto});
    }
    t.commit();
    int seq = 0;
    for (const auto& [modo, valor] : v.pagamentos) {
        db::StoredProc p(c, QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"));
        p.setParam(QStringLiteral("@PVENNUM"), v.numero);
        p.setParam(QStringLiteral("@PSEQ"), ++seq);
        p.setParam(QStringLiteral("@PCOD_MODPAGTO"), modo);
        p.setParam(QStringLiteral("@PVALOR"), valor);
        p.setParam(QStringLiteral("@POPERADORA_CARTAO"), QString());
        p.setParam(QStringLiteral("@PTIPO_OPERACAO"), QString());
        p.setParam(QStringLiteral("@PCOD_CREDENC"), QString());
        p.execProc();
    }
    db::StoredProc cfe(c, QStringLiteral("PRC_PDV_INSERE_VENDA_CFE"));
    cfe.setParam(QStringLiteral("@PVENCFE_NUM"), v.numero);
    // Without a given key, the sale number padded to ten digits completes a fixed start of 34, so
    // sale 1 ends in 0000000001. Each number thus has its own key of 44 digits.
    cfe.setParam(
        QStringLiteral("@PVENCFE_INFCFE_ID"),
        v.chave.isEmpty()
            ? QStringLiteral("3526121234567800019559900000000100%1").arg(v.numero, 10, 10, QLatin1Char('0'))
            : v.chave);
    cfe.setParam(QStringLiteral("@PVENCFE_IDE_NCFE"), v.ncfe);
    cfe.setParam(QStringLiteral("@PVENCFE_DEST_CNPJCPF"), v.destino);
    cfe.execProc();
    n = 0;
    for (const ItemTeste& i : v.itens) {
        // The number rises before the cancelled item is skipped, so it stays equal to MOVITE. With
        // item 2 of three cancelled, the CF-e rows are 1 and 3.
        ++n;
        if (i.flag == QLatin1String("2")) continue; // not on the coupon
        // Three units at 10.00 give 30.00, and the 18 % below gives 5.40. Both are rounded half up
        // to cents.
        const Decimal prod = (Decimal::parse(i.qtd) * Decimal::parse(i.preco)).rounded(2, Rounding::HalfUp);
        db::StoredProc m(c, QStringLiteral("PRC_PDV_INSERE_MOV_CFE"));
        m.setParam(QStringLiteral("@PMOVCFE_NUM"), v.numero);
        m.setParam(QStringLiteral("@PMOVCFE_ITE"), n);
        m.setParam(QStringLiteral("@PMOVCFE_DET_NITEM"), n);
        m.setParam(QStringLiteral("@PMOVCFE_DET_VPROD"), prod.toString());
        m.setParam(QStringLiteral("@PMOVCFE_DET_ICMS_VICMS"),
                   prod.multiply(Decimal::parse(QStringLiteral("0.18")), 2, Rounding::HalfUp).toString());
        m.setParam(QStringLiteral("@PMOVCFE_DET_PIS_VPIS"), QStringLiteral("0.10"));
        m.setParam(QStringLiteral("@PMOVCFE_DET_COFINS_VCOFINS"), QStringLiteral("0.50"));
        m.execProc();
    }
    // Finished (or cancelled) with every item marked, as the sale screen leaves it.
    c.exec(QStringLiteral("UPDATE VENDA SET VENATUFLG = ? WHERE VENNUM = ?"), {v.flag, v.numero});
    // The second placeholder receives the sale's flag, so the condition holds only for a cancelled
    // sale. For flag '1' no item changes.
    c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVNUM = ? AND ? = '2'"),
           {v.numero, v.flag});
}

} // namespace kpdv::test
