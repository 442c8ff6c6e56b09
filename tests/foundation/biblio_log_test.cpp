#include "foundation/Biblio.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/ChaveCripto.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "tests/data/BancoTeste.h"
#include "tests/support/RecordingPrompt.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

class AuditoriaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = dir.write(QStringLiteral("KestroPdv.ini"), "[Criptografia]\nChave=K\n");
        CarregaChaveCriptografia(ini);
        conn = test::BancoMigrado(dir);
        conn->exec(
            QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, NOME VARCHAR(20), VALOR NUMERIC(9,2), "
                           "DATA DATETIME)"));
        conn->exec(QStringLiteral("INSERT INTO T VALUES (1, 'ANA', 12.5, '2024-03-02 10:20:30')"));
    }

    test::TempDir dir;
    QString ini;
    std::unique_ptr<db::Connection> conn;
    const QDateTime quando{QDate(2024, 3, 2), QTime(23, 59, 58)};
};

TEST_F(AuditoriaTest, ImagesListChangedFieldsWithEarlierValuesAndSkipCalculated) {
    db::Dataset t(*conn, QStringLiteral("SELECT * FROM T"));
    t.addCalculatedField(QStringLiteral("DOBRO"),
                         [](const db::Dataset& d) { return d.asInt(QStringLiteral("ID")) * 2; });
    t.open();
    EXPECT_EQ(ImagemRegistro(t, QStringLiteral("VA")),
              QStringLiteral("ID: 1|NOME: ANA|VALOR: 12,5|DATA: 02/03/2024 10:20:30|"));
    EXPECT_EQ(ImagemRegistro(t, QStringLiteral("OV")), QString());

    t.edit();
    t.setValue(QStringLiteral("NOME"), QStringLiteral("BIA"));
    t.setValue(QStringLiteral("VALOR"), QStringLiteral("7.25"));
    EXPECT_EQ(ImagemRegistro(t, QStringLiteral("OV")), QStringLiteral("NOME: ANA|VALOR: 12,5|"));
    EXPECT_EQ(ImagemRegistro(t, QStringLiteral("XX")), QString());
    t.post();
    EXPECT_EQ(ImagemRegistro(t, QStringLiteral("OV")), QString());
}

TEST_F(AuditoriaTest, ChangeRecordSplitsImagesAndKeepsEncipheredIdentification) {
    struct Caso {
        int tamanho;
        int p1, p2;
    };
    const Caso casos[] = {{8000, 8000, 0}, {8001, 8000, 1}, {30000, 8000, 16000}};
    const QString usuario = QStringLiteral("D'ÁVILA'); DROP TABLE T;--");
    for (const auto& c : casos) {
        db::Dataset query(*conn);
        db::StoredProc proc(*conn, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
        const QString depois(c.tamanho, QLatin1Char('d'));
        GravaLogCadastro(QStringLiteral("UF_frmParametro"), QStringLiteral("PDV_PARAM"), usuario, depois,
                         QStringLiteral("NOME: ANA|"), query, proc, quando, QStringLiteral("SALVAR"));
        db::Dataset log(*conn, QStringLiteral("SELECT * FROM TLOG_CADASTRO ORDER BY ID DESC"));
        log.open();
        EXPECT_EQ(log.asString(QStringLiteral("FLASH_REG_1_ATUAL")).size(), c.p1) << c.tamanho;
        EXPECT_EQ(log.asString(QStringLiteral("FLASH_REG_2_ATUAL")).size(), c.p2) << c.tamanho;
        EXPECT_EQ(log.asString(QStringLiteral("FLASH_REG_1_ANT")), QStringLiteral("NOME: ANA|"));
        EXPECT_EQ(log.asString(QStringLiteral("USUARIO")), usuario);
        EXPECT_EQ(log.asString(QStringLiteral("ACAO")), QStringLiteral("SALVAR"));
    }
    db::Dataset copia(*conn, QStringLiteral("SELECT REGISTRO FROM TMESTREENTRADASAIDA"));
    copia.open();
    ASSERT_EQ(copia.recordCount(), 3);
    EXPECT_EQ(Criptografa(copia.asString(QStringLiteral("REGISTRO")), QLatin1Char('D'), ChaveCriptografia()),
              QStringLiteral("UF_frmParametro|PDV_PARAM|") + usuario +
                  QStringLiteral("|2024-03-02 23:59:58"));
    EXPECT_EQ(conn->scalar(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 1);
}

TEST_F(AuditoriaTest, FailedRecordsAreReportedAndTheCallerGoesOn) {
    test::RecordingPrompt prompt;
    db::Dataset query(*conn);
    db::StoredProc semProc(*conn, QStringLiteral("PRC_QUE_NAO_EXISTE"));
    GravaLogCadastro(QStringLiteral("R"), QStringLiteral("PARAMETROS_SAT"), QStringLiteral("U"),
                     QStringLiteral("a|"), QStringLiteral("b|"), query, semProc, quando,
                     QStringLiteral("SALVAR"));
    ASSERT_EQ(prompt.count(), 1);
    EXPECT_TRUE(prompt.last().text.startsWith(
        QStringLiteral("Erro ao gravar LOG da tabela: PARAMETROS_SAT. Msg Orig.: ")));
    EXPECT_EQ(prompt.last().icon, Prompt::Icon::Error);
    EXPECT_EQ(conn->scalar(QStringLiteral("SELECT COUNT(*) FROM TMESTREENTRADASAIDA")).toInt(), 0);

    GravaLogCaptura(QStringLiteral("PRODUTOS"), QStringLiteral("U"), semProc, quando);
    ASSERT_EQ(prompt.count(), 2);
    EXPECT_TRUE(prompt.last().text.startsWith(
        QStringLiteral("Erro ao gravar LOG de captura da tabela: PRODUTOS. Msg Orig.: ")));

    db::StoredProc captura(*conn, QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"));
    GravaLogCaptura(QStringLiteral("PRODUTOS"), QStringLiteral("CAIXA1"), captura, quando);
    EXPECT_EQ(prompt.count(), 2);
    EXPECT_EQ(conn->scalar(QStringLiteral("SELECT USUARIO FROM TLOG_CAPTURA")).toString(),
              QStringLiteral("CAIXA1"));
}

TEST_F(AuditoriaTest, AccessRecordHasTimeRoutineAndStationAndErrorsPassToTheCaller) {
    db::StoredProc proc(*conn, QStringLiteral("PRC_ERP_AUDITORIA_USUARIOS"));
    GravaAcesso(proc, QStringLiteral("MARIA"), QStringLiteral("Vendas"));
    db::Dataset a(*conn, QStringLiteral("SELECT * FROM TAUDITORIA_USUARIOS"));
    a.open();
    ASSERT_EQ(a.recordCount(), 1);
    EXPECT_EQ(a.asString(QStringLiteral("ROTINA")), QStringLiteral("Vendas"));
    EXPECT_EQ(a.asString(QStringLiteral("USUARIO")), QStringLiteral("MARIA"));
    EXPECT_TRUE(QTime::fromString(a.asString(QStringLiteral("HORA")), QStringLiteral("HH:mm:ss")).isValid());
    EXPECT_EQ(a.asString(QStringLiteral("ESTACAO")), NomeEstacao().left(15));
    EXPECT_EQ(a.asDateTime(QStringLiteral("DATA")).date(), QDate::currentDate());

    db::StoredProc semProc(*conn, QStringLiteral("PRC_QUE_NAO_EXISTE"));
    EXPECT_THROW(GravaAcesso(semProc, QStringLiteral("MARIA"), QStringLiteral("Vendas")), db::Error);
}

} // namespace
