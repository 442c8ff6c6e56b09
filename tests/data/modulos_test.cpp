/*
 * Runs the three data modules against SQLite files in temporary folders. A test first prepares a
 * folder, with a migrated database or none, and lets the preparing connection go; it then builds a
 * module from the folder's path and checks what its datasets, procedures and connection do. The
 * local module must open its database while it is being built or fail there, whereas the back
 * office and integration modules start closed and connect on first use. In each test the folder is
 * declared before the module, so the module is destroyed first and lets go of the files before the
 * folder does.
 */
#include "data/DataMod.h"
#include "data/DataModIntAuto.h"
#include "data/DataModRetaguarda.h"
#include "data/Senha.h"
#include "platform/core/Decimal.h"
#include "tests/data/BancoTeste.h"

#include <QFile>
#include <gtest/gtest.h>
#include <thread>

using namespace kpdv;
using data::TdmVDA;

namespace {

// Turns the outcome of a call into text that can be searched. Without an error it returns a fixed
// marker that contains no path, so a check for a file name fails instead of passing by accident.
// Other exception types are not caught and fail the test.
QString mensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::Error& e) {
        return e.message();
    }
    return QStringLiteral("<sem erro>");
}

TEST(data_Modulos, ModuloLocalAbreEExpoeOsDatasets) {
    test::TempDir pasta;
    { auto c = test::BancoMigrado(pasta); }
    TdmVDA dm(pasta.path());
    EXPECT_TRUE(dm.adoconnVendas->isOpen());
    EXPECT_TRUE(dm.tblParametro->isOpen());
    EXPECT_EQ(dm.tblParametro->recordCount(), 1);
    EXPECT_EQ(dm.tblUsuarios->sql(), QStringLiteral("select * from USUARIOS where USUNOM = ''"));
    // The comparison is exact, down to the trailing blank in the expected text.
    EXPECT_EQ(dm.tblVenda->sql(), QStringLiteral("select * from VENDA where VENNUM = 0 "));
    EXPECT_EQ(dm.adoprcInserirItens->name(), QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"));

    // Every fixed command runs against the schema.
    const std::pair<const char*, db::Dataset*> comandos[] = {
        {"tblUsuarios", dm.tblUsuarios.get()},
        {"tblVenda", dm.tblVenda.get()},
        {"tblMovimento", dm.tblMovimento.get()},
        {"tblProdutos", dm.tblProdutos.get()},
        {"qryChequesVinculados", dm.qryChequesVinculados.get()},
        {"tblModPagto", dm.tblModPagto.get()},
        {"adodtsAdminCartoes", dm.adodtsAdminCartoes.get()},
        {"adodtsPagto_Venda", dm.adodtsPagto_Venda.get()},
        {"adodtsDadosPagtoCFe", dm.adodtsDadosPagtoCFe.get()},
        {"adodtsTiposCartao", dm.adodtsTiposCartao.get()},
        {"adodtsPedido", dm.adodtsPedido.get()},
        {"adodtsPedItem", dm.adodtsPedItem.get()},
        {"adodtsSATParam", dm.adodtsSATParam.get()},
        {"adodtsConsRedZSAT", dm.adodtsConsRedZSAT.get()},
        {"adodtsAuditoria", dm.adodtsAuditoria.get()},
        {"tblCaixa", dm.tblCaixa.get()},
        {"tblSangria", dm.tblSangria.get()},
        {"tblAbastecimento", dm.tblAbastecimento.get()},
        {"tblRetiradaCaixa", dm.tblRetiradaCaixa.get()},
        {"tblCheques", dm.tblCheques.get()},
        {"tblTransTef", dm.tblTransTef.get()},
    };
    // No parameter gets a value before this loop, so a query such as the one behind
    // adodtsPagto_Venda, which takes pVenNum, must also open with its parameter unset. Closing
    // each dataset lets it be opened again later with a real value.
    for (const auto& [nome, d] : comandos) {
        EXPECT_NO_THROW(d->open()) << nome;
        d->close();
    }
    EXPECT_EQ(dm.adodtsSATParam->sql(), QStringLiteral("SELECT * FROM PARAMETROS_SAT"));

    // The procedures run through the module's connection.
    dm.adoconnVendas->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG) VALUES (1, '0')"));
    // The sale inserted above has to exist by now, because the procedure refuses a payment for an
    // unknown sale.
    dm.adoprcInserirItens->setParam(QStringLiteral("@PVENNUM"), 1);
    dm.adoprcInserirItens->setParam(QStringLiteral("@PSEQ"), 1);
    dm.adoprcInserirItens->setParam(QStringLiteral("@PCOD_MODPAGTO"), 2);
    dm.adoprcInserirItens->setParam(QStringLiteral("@PVALOR"), Decimal::parse(QStringLiteral("12.34")));
    dm.adoprcInserirItens->execProc();
    // This dataset was already opened and closed in the loop; the count of 1 shows that the new
    // parameter value is used when it opens again.
    dm.adodtsPagto_Venda->setParam(QStringLiteral("pVenNum"), 1);
    dm.adodtsPagto_Venda->open();
    EXPECT_EQ(dm.adodtsPagto_Venda->recordCount(), 1);
}

TEST(data_Modulos, SenhaDoUsuarioAparecemComoAsteriscos) {
    test::TempDir pasta;
    {
        auto c = test::BancoMigrado(pasta);
        c->exec(QStringLiteral("INSERT INTO USUARIOS VALUES ('ANA', ?, 'G')"),
                {data::CriaVerificador(QStringLiteral("X"))});
    }
    TdmVDA dm(pasta.path());
    // The fixed query only matches an empty user name, so the test swaps the text. The masking
    // belongs to the field and must survive that change.
    dm.tblUsuarios->setSql(QStringLiteral("select * from USUARIOS where USUNOM = :u"));
    dm.tblUsuarios->setParam(QStringLiteral("u"), QStringLiteral("ANA"));
    dm.tblUsuarios->open();
    // asString gives the stored value and displayText the masked one. The mask has one asterisk
    // per stored character, so its length follows the verifier and not the one-letter password.
    const QString guardado = dm.tblUsuarios->asString(QStringLiteral("USUSEN"));
    EXPECT_EQ(dm.tblUsuarios->displayText(QStringLiteral("USUSEN")),
              QString(guardado.size(), QLatin1Char('*')));
}

TEST(data_Modulos, AdministradorasAtivasComAPadraoPrimeiro) {
    test::TempDir pasta;
    { auto c = test::BancoMigrado(pasta); }
    TdmVDA dm(pasta.path());
    dm.adoconnVendas->exec(QStringLiteral("INSERT INTO ADMINISTRADORAS_CARTAO (CODIGO, EMPRESA, CNPJ, ATIVO, "
                                          "PADRAO) VALUES ('001', 'A', '', 'S', 'N'), "
                                          "('002', 'B', '', 'S', 'S'), ('003', 'C', '', 'N', 'S')"));
    dm.AtualizaAdministradoras();
    // Codes 001 and 002 are active, so two rows remain; 003 is inactive and stays out even though
    // it is marked as default. 002 must come first although it was inserted later and has the
    // higher code.
    ASSERT_EQ(dm.adodtslckAdminCart->recordCount(), 2);
    EXPECT_EQ(dm.adodtslckAdminCart->asString(QStringLiteral("CODIGO")), QStringLiteral("002"));
}

TEST(data_Modulos, NumeroDaProximaVenda) {
    test::TempDir pasta;
    { auto c = test::BancoMigrado(pasta); }
    TdmVDA dm(pasta.path());
    // With no sales yet the number must start at 1, not at null or 0.
    EXPECT_EQ(dm.ProximoNumeroVenda(), 1);
    // Sales 3 and 6 get status 2 and the other five status 1. The next number must be 8 whatever
    // the status: counting only the status 1 rows would give 5 + 1 = 6, a number already used.
    for (int n = 1; n <= 7; ++n)
        dm.adoconnVendas->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG) VALUES (?, ?)"),
                               {n, n % 3 == 0 ? QStringLiteral("2") : QStringLiteral("1")});
    EXPECT_EQ(dm.ProximoNumeroVenda(), 8);
}

TEST(data_Modulos, ModuloLocalSemBancoUtilizavelFalhaNomeandoOArquivo) {
    test::TempDir semLink;
    const QString link = semLink.file(QStringLiteral("KestroPdv.udl"));
    // The constructor itself must throw, and the message must carry the full path of the link file
    // that was looked for.
    EXPECT_TRUE(mensagemDe([&] { TdmVDA dm(semLink.path()); }).contains(link));

    test::TempDir naoSqlite;
    naoSqlite.write(QStringLiteral("KestroPdv.db"),
                    QByteArray("isto nao e um banco de dados SQLite, so texto\n"));
    // Here the link is fine and the file it points to is not a database. The message must still
    // name the link.
    test::EscreveLinkSqlite(naoSqlite.path(), QStringLiteral("KestroPdv.db"));
    EXPECT_TRUE(mensagemDe([&] {
                    TdmVDA dm(naoSqlite.path());
                }).contains(naoSqlite.file(QStringLiteral("KestroPdv.udl"))));

    // A database without the schema fails at once, not at the first screen.
    test::TempDir vazio;
    { auto c = test::NovoBanco(vazio); }
    EXPECT_THROW(TdmVDA dm(vazio.path()), db::Error);
}

TEST(data_Modulos, RetaguardaAusenteNaoImpedeOInicioEConectaQuandoAparece) {
    test::TempDir pasta;
    data::TdmRetaguarda dm(pasta.path());
    EXPECT_FALSE(dm.Conectado());
    // A failed test of the connection is reported by the return value and leaves the module
    // unconnected; the reason is kept for UltimoErro().
    EXPECT_FALSE(dm.TestaConexao());
    EXPECT_FALSE(dm.Conectado());
    EXPECT_TRUE(dm.UltimoErro().contains(QStringLiteral("KestroRetaguarda.udl")));
    dm.adoqrySelect->setSql(QStringLiteral("SELECT * FROM TEMPRESA"));
    // Opening a dataset, unlike TestaConexao(), reports the failed connection by throwing.
    EXPECT_THROW(dm.adoqrySelect->open(), db::Error);

    // The back office becomes reachable: the next use connects, no restart.
    {
        test::EscreveLinkSqlite(pasta.path(), QStringLiteral("Retaguarda.db"),
                                QStringLiteral("KestroRetaguarda.udl"));
        db::Connection c(pasta.file(QStringLiteral("KestroRetaguarda.udl")));
        // The link file exists at this point but Retaguarda.db does not, so the connection must be
        // allowed to create it.
        c.setCreateIfMissing(true);
        c.open();
        c.exec(QStringLiteral("CREATE TABLE TEMPRESA (COD_EMP INTEGER, RAZAO_SOCIAL VARCHAR(60))"));
        c.exec(QStringLiteral("INSERT INTO TEMPRESA VALUES (1, 'LOJA')"));
    }
    // This is the same dataset object that threw above, with its SQL untouched. The earlier
    // failure must not stick to it or to the module.
    EXPECT_NO_THROW(dm.adoqrySelect->open());
    EXPECT_TRUE(dm.Conectado());
    EXPECT_TRUE(dm.TestaConexao());
    // The test never opens adodtsEmpresa itself; its row has to be there once the module is
    // connected.
    EXPECT_EQ(dm.adodtsEmpresa->recordCount(), 1);

    // A second instance (the integration thread's) has a connection of its own.
    data::TdmRetaguarda outro(pasta.path());
    // Even with the database now reachable, building a module does not connect it.
    EXPECT_FALSE(outro.Conectado());
    EXPECT_TRUE(outro.TestaConexao());
    EXPECT_NE(outro.adoconRetaguarda->connectionName(), dm.adoconRetaguarda->connectionName());
}

TEST(data_Modulos, TextosDaRetaguarda) {
    test::TempDir pasta;
    data::TdmRetaguarda dm(pasta.path());
    // The ";1" is part of the expected name. The folder is empty, so these texts are checked
    // without any connection.
    EXPECT_EQ(dm.prc_GetProxNumPedVenda->name(), QStringLiteral("SP_ERP_GETPROXNUMPEDVENDA;1"));
    EXPECT_TRUE(dm.adodtsTipoMovto->sql().contains(QStringLiteral(":pCOD_CAIXA")));
    // The reference back office: no T-SQL left in the customer search.
    const QString cliente = dm.qryCliente->sql();
    EXPECT_TRUE(cliente.contains(QStringLiteral(":pCliNomFan")));
    EXPECT_FALSE(cliente.contains(QStringLiteral("getdate"), Qt::CaseInsensitive));
    EXPECT_FALSE(cliente.contains(QStringLiteral("isnull"), Qt::CaseInsensitive));
}

TEST(data_Modulos, ModuloDaIntegracaoConectaNaSuaPropriaThread) {
    test::TempDir pasta;
    {
        auto c = test::BancoMigrado(pasta);
        c->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG) VALUES (5, '1')"));
        c->exec(QStringLiteral("INSERT INTO VENDA_CFE (VENCFE_NUM, VENCFE_INFCFE_ID) VALUES (5, 'K')"));
        c->exec(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVATUFLG) VALUES (5, 1, '1')"));
        c->exec(QStringLiteral(
            "INSERT INTO MOVIMENTO_CFE (MOVCFE_NUM, MOVCFE_ITE, MOVCFE_DET_NITEM) VALUES (5, 1, 1)"));
    }
    // These starting values are all wrong answers, so the checks below cannot pass unless the
    // thread has written its results.
    int vendas = -1;
    int itens = -1;
    bool abertaAoCriar = true;
    // The thread makes, uses and drops its own module: a connection belongs
    // to the thread that opens it.
    std::thread t([&] {
        data::Tdm_IntAuto dm(pasta.path());
        // Read before any dataset is used, to show that construction leaves the connection closed;
        // opening adodtsPedido below is what connects it.
        abertaAoCriar = dm.adoconIntAuto->isOpen();
        dm.adodtsPedido->setParam(QStringLiteral("pVenNum"), 5);
        dm.adodtsPedido->open();
        vendas = dm.adodtsPedido->recordCount();
        dm.adodtsPedItem->setParam(QStringLiteral("pMovNum"), 5);
        dm.adodtsPedItem->open();
        itens = dm.adodtsPedItem->recordCount();
    });
    // The variables are captured by reference and shared without a lock, so they may only be read
    // after the join.
    t.join();
    EXPECT_FALSE(abertaAoCriar);
    EXPECT_EQ(vendas, 1);
    EXPECT_EQ(itens, 1);
}

} // namespace
