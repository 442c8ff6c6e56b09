#include "data/Migrations.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "tests/data/BancoTeste.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

QString tipoColuna(db::Connection& c, const QString& tabela, const QString& coluna) {
    return c
        .scalar(QStringLiteral("SELECT type FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE"),
                {tabela, coluna})
        .toString();
}

QStringList chave(db::Connection& c, const QString& tabela) {
    db::Dataset d(c, QStringLiteral("SELECT name FROM pragma_table_info(:t) WHERE pk > 0 ORDER BY pk"));
    d.setParam(QStringLiteral("t"), tabela);
    d.open();
    QStringList r;
    for (; !d.eof(); d.next())
        r << d.asString(QStringLiteral("name"));
    return r;
}

int conta(db::Connection& c, const QString& sql, const QVariantList& v = {}) {
    return c.scalar(sql, v).toInt();
}

QList<qint64> buscaDescricao(db::Connection& c, const QString& texto) {
    db::Dataset d(
        c, QStringLiteral("SELECT P.PROCODINT FROM PRODUTOS P JOIN PRODUTOS_FTS F ON F.rowid = P.PROCODINT "
                          "WHERE PRODUTOS_FTS MATCH :padrao ORDER BY P.PROCODINT"));
    d.setParam(QStringLiteral("padrao"), data::PadraoBuscaDescricao(data::SemAcento(texto)));
    d.open();
    QList<qint64> r;
    for (; !d.eof(); d.next())
        r << d.value(QStringLiteral("PROCODINT")).toLongLong();
    return r;
}

} // namespace

TEST(data_Esquema, BancoNovoTemCadaTabelaComSeusTiposEChaves) {
    test::TempDir pasta;
    auto c = test::NovoBanco(pasta);
    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(data::VersaoEsquema(*c), data::VersaoEsquemaAtual());

    const struct {
        const char* tabela;
        const char* coluna;
        const char* tipo;
    } casos[] = {
        {"USUARIOS", "USUSEN", "VARCHAR(128)"},
        {"USUARIOS", "USUTIP", "CHAR(1)"},
        {"PARAMETRO", "PARSENDSCINC", "VARCHAR(128)"},
        {"PARAMETRO", "PARDESCTICKET", "NUMERIC(9,2)"},
        {"PARAMETRO", "PARDATCXA", "DATETIME"},
        {"PARAMETRO", "HAB_DESC_ITEM_CONVENIO", "VARCHAR(1)"},
        {"PARAMETRO", "CPG_PDV_Convenio", "INTEGER"},
        {"PRODUTOS", "PROVEN", "NUMERIC(9,2)"},
        {"PRODUTOS", "PROALIQ_IPI", "NUMERIC(8,4)"},
        {"PRODUTOS", "PROCODBARPE", "VARCHAR(25)"},
        {"VENDA", "VENDIN", "NUMERIC(15,2)"},
        {"VENDA", "VENCNV", "NUMERIC(15,2)"},
        {"VENDA", "VENCFE_MSG_RET_SAT_CANC", "VARCHAR(300)"},
        {"MOVIMENTO", "MOVQTD", "NUMERIC(9,3)"},
        {"MOVIMENTO", "MOVVEN", "NUMERIC(9,2)"},
        {"MOVIMENTO", "MOVPROTXTFISAPLTOD", "CHAR(1)"},
        {"PAGTO_VENDA", "VALOR", "NUMERIC(9,2)"},
        {"PAGTO_VENDA", "COD_CREDENC", "CHAR(3)"},
        {"CHEQUES", "CMC7", "VARCHAR(40)"},
        {"ECF_MODPAGTO", "DEBCRED_CAIXA", "CHAR(1)"},
        {"ADMINISTRADORAS_CARTAO", "PADRAO", "CHAR(1)"},
        {"VENDA_CFE", "VENCFE_IDE_ASSQRCODE", "VARCHAR(441)"},
        {"VENDA_CFE", "VENCFE_TOTAL_VCFELEI12741", "NUMERIC(15,2)"},
        {"VENDA_CFE", "CANCCFE_IDE_ASSQRCODE", "VARCHAR(441)"},
        {"MOVIMENTO_CFE", "MOVCFE_DET_ICMS_PICMS", "NUMERIC(5,2)"},
        {"TRANS_TEF", "DESC_PAGTO", "VARCHAR(30)"},
        {"PARAMETROS_SAT", "CONF_IDE_ASSINATURA", "VARCHAR(344)"},
        {"PARAMETROS_SAT", "IMP_LARGURA_BOBINA", "INTEGER"},
        {"PARAMETROS_SAT", "REDE_PROXY_PORTA", "INTEGER"},
        {"PARAMETROS_SAT", "SAT_NR_SERIE_EQP", "VARCHAR(20)"},
        {"FECHTO_RESUMO_DIA", "VLR_TOTAL", "NUMERIC(12,2)"},
        {"FECHTO_RESUMO_DIA", "VR_NAOINCID_N", "NUMERIC(9,2)"},
        {"CAIXA", "CxaFunCxaFim", "NUMERIC(15,2)"},
        {"CAIXA", "FECHTO_USUARIO", "VARCHAR(40)"},
        {"SANGRIA", "SanVlr", "NUMERIC(15,2)"},
        {"RETIRADACAIXA", "Usuario", "VARCHAR(40)"},
        {"ABASTECIMENTO", "AbaDat", "DATETIME"},
        {"TAUDITORIA_USUARIOS", "ROTINA", "VARCHAR(200)"},
        {"TMESTREENTRADASAIDA", "REGISTRO", "VARCHAR(1000)"},
        {"TLOG_CADASTRO", "FLASH_REG_2_ATUAL", "VARCHAR(16000)"},
        {"TLOG_CAPTURA", "DATA", "DATETIME"},
        {"TVERSAO", "DT_ATUALIZACAO", "DATETIME"},
    };
    for (const auto& k : casos)
        EXPECT_EQ(tipoColuna(*c, QString::fromLatin1(k.tabela), QString::fromLatin1(k.coluna)),
                  QString::fromLatin1(k.tipo))
            << k.tabela << "." << k.coluna;

    EXPECT_EQ(chave(*c, QStringLiteral("VENDA")), QStringList{QStringLiteral("VENNUM")});
    EXPECT_EQ(chave(*c, QStringLiteral("MOVIMENTO")),
              (QStringList{QStringLiteral("MOVNUM"), QStringLiteral("MOVITE")}));
    EXPECT_EQ(chave(*c, QStringLiteral("PAGTO_VENDA")),
              (QStringList{QStringLiteral("VENNUM"), QStringLiteral("SEQ")}));
    EXPECT_EQ(chave(*c, QStringLiteral("CHEQUES")),
              (QStringList{QStringLiteral("VENNUM"), QStringLiteral("SEQUENCIA")}));
    EXPECT_EQ(chave(*c, QStringLiteral("PRODUTOS")), QStringList{QStringLiteral("PROCODINT")});
    EXPECT_EQ(chave(*c, QStringLiteral("USUARIOS")), QStringList{QStringLiteral("USUNOM")});

    // The audit tables take the statements the callers send.
    c->exec(QStringLiteral("INSERT INTO TMESTREENTRADASAIDA VALUES(?)"), {QStringLiteral("x")});
    db::Dataset aud(*c, QStringLiteral("SELECT * FROM TAUDITORIA_USUARIOS"));
    aud.open();
    QStringList campos;
    for (const auto& f : aud.fields())
        campos << f.name.toUpper();
    EXPECT_EQ(campos, (QStringList{"USUARIO", "DATA", "HORA", "ROTINA", "ESTACAO"}));

    for (const char* indice : {"IX_PRODUTOS_PROCOD", "IX_PRODUTOS_PROCODBARPE", "IX_PRODUTOS_PRODES"})
        EXPECT_EQ(
            conta(*c, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?"),
                  {QString::fromLatin1(indice)}),
            1)
            << indice;
}

TEST(data_Esquema, PrimeiraExecucaoTemAsLinhasIniciais) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    db::Dataset p(*c, QStringLiteral("SELECT * FROM PARAMETRO"));
    p.open();
    ASSERT_EQ(p.recordCount(), 1);
    EXPECT_EQ(p.asInt(QStringLiteral("PARTIMEOUTCAPMON")), 60);
    EXPECT_EQ(p.asString(QStringLiteral("PARDIRCAPMONITOR")), QString());
    EXPECT_EQ(p.asString(QStringLiteral("INTEGRACAO_PDV_AUTOMATICA")), QStringLiteral("N"));
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM PARAMETROS_SAT")), 1);

    db::Dataset m(*c,
                  QStringLiteral("SELECT DESCRICAO, COD_MODPAGTO FROM ECF_MODPAGTO ORDER BY COD_MODPAGTO"));
    m.open();
    QStringList formas;
    for (; !m.eof(); m.next())
        formas << QStringLiteral("%1=%2")
                      .arg(m.asString(QStringLiteral("DESCRICAO")))
                      .arg(m.asInt(QStringLiteral("COD_MODPAGTO")));
    EXPECT_EQ(formas, (QStringList{"DINHEIRO=1", "CHEQUE=2", "TICKET=3", "CONVENIO=4", "CARTAO=5"}));
}

TEST(data_Esquema, MigrarDuasVezesNaoDuplicaNada) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    c->exec(QStringLiteral("UPDATE PARAMETRO SET PARTIMEOUTCAPMON = 15"));
    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM PARAMETRO")), 1);
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT PARTIMEOUTCAPMON FROM PARAMETRO")), 15);
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM ECF_MODPAGTO")), 5);
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM TVERSAO WHERE PRODUTO = 5")), 1);

    // Every step again from the start, as after a step that was cut short.
    c->exec(QStringLiteral("PRAGMA user_version = 0"));
    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM PARAMETRO")), 1);
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM PARAMETROS_SAT")), 1);
}

TEST(data_Esquema, BancoPelaMetadeCompletaSemPerderDados) {
    test::TempDir pasta;
    auto c = test::NovoBanco(pasta);
    // An older database: users with the clear password in CHAR(15), no USUTIP;
    // a product table already loaded; a sale table without the payment totals.
    c->exec(QStringLiteral("CREATE TABLE USUARIOS (USUNOM VARCHAR(15) PRIMARY KEY, USUSEN CHAR(15))"));
    c->exec(QStringLiteral("INSERT INTO USUARIOS VALUES ('ANA', 'SEGREDO        ')"));
    c->exec(QStringLiteral(
        "CREATE TABLE PRODUTOS (PROCODINT INTEGER PRIMARY KEY, PROCOD VARCHAR(25), PRODES VARCHAR(60))"));
    c->exec(QStringLiteral("INSERT INTO PRODUTOS VALUES (10, '789', 'ARROZ AGULHINHA 5KG')"));
    c->exec(QStringLiteral("CREATE TABLE VENDA (VENNUM INTEGER PRIMARY KEY, VENATUFLG CHAR(1))"));
    c->exec(QStringLiteral("INSERT INTO VENDA VALUES (1, '1')"));

    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(tipoColuna(*c, QStringLiteral("USUARIOS"), QStringLiteral("USUTIP")),
              QStringLiteral("CHAR(1)"));
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT USUSEN FROM USUARIOS WHERE USUNOM = 'ANA'")).toString(),
              QStringLiteral("SEGREDO        "));
    EXPECT_EQ(tipoColuna(*c, QStringLiteral("VENDA"), QStringLiteral("VENDIN")),
              QStringLiteral("NUMERIC(15,2)"));
    EXPECT_EQ(conta(*c, QStringLiteral("SELECT COUNT(*) FROM VENDA")), 1);
    EXPECT_EQ(tipoColuna(*c, QStringLiteral("PRODUTOS"), QStringLiteral("PROCODBARPE")),
              QStringLiteral("VARCHAR(25)"));
    // Products that were there before the search index are found through it.
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("GULH")), QList<qint64>{10});
}

TEST(data_Esquema, VersaoDoProgramaGravadaUmaVezPorVersao) {
    test::TempDir pasta;
    auto c = test::NovoBanco(pasta);
    data::MigraBanco(*c);
    const QString versao = os::programVersion();
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT VERSAO FROM TVERSAO WHERE PRODUTO = 5")).toString(), versao);

    // An older version recorded later (a reinstall) is the latest: ours goes in again, once.
    c->exec(QStringLiteral("INSERT INTO TVERSAO (PRODUTO, VERSAO, DT_ATUALIZACAO) VALUES (5, '0.9.0.1', ?)"),
            {QDateTime::currentDateTime().addSecs(60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    c->exec(QStringLiteral(
        "INSERT INTO TVERSAO (PRODUTO, VERSAO, DT_ATUALIZACAO) VALUES (4, 'x', '2099-01-01 00:00:00')"));
    data::MigraBanco(*c);
    data::MigraBanco(*c);
    EXPECT_EQ(
        conta(*c, QStringLiteral("SELECT COUNT(*) FROM TVERSAO WHERE PRODUTO = 5 AND VERSAO = ?"), {versao}),
        2);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT VERSAO FROM TVERSAO WHERE PRODUTO = 5 "
                                       "ORDER BY DT_ATUALIZACAO DESC, ID DESC LIMIT 1"))
                  .toString(),
              versao);
}

TEST(data_Esquema, BancoMaisNovoQueOProgramaERecusado) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    c->exec(QStringLiteral("PRAGMA user_version = %1").arg(data::VersaoEsquemaAtual() + 1));
    EXPECT_THROW(data::MigraBanco(*c), db::Error);
}

TEST(data_Esquema, BuscaPorTrechoDaDescricao) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    c->exec(QStringLiteral(
        "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES) VALUES (1, '1', 'ARROZ TIPO 1 CAMIL 5KG'), "
        "(2, '2', 'FEIJÃO CARIOCA CAMIL 1KG'), (3, '3', 'AÇÚCAR \"UNIÃO\" 1KG')"));
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("CAMIL")), (QList<qint64>{1, 2}));
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("ipo 1")), QList<qint64>{1}); // inner fragment, any case
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("JÃO")), QList<qint64>{2});
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("\"UNIÃO\"")), QList<qint64>{3}); // quotes taken literally
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("feijao")), QList<qint64>{2});    // accents folded

    // The index follows changes and removals.
    c->exec(QStringLiteral("UPDATE PRODUTOS SET PRODES = 'ARROZ PARBOILIZADO' WHERE PROCODINT = 1"));
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("CAMIL")), QList<qint64>{2});
    EXPECT_EQ(buscaDescricao(*c, QStringLiteral("BOIL")), QList<qint64>{1});
    c->exec(QStringLiteral("DELETE FROM PRODUTOS"));
    EXPECT_TRUE(buscaDescricao(*c, QStringLiteral("CAR")).isEmpty());
}

// Typed text is folded in C++ and descriptions in SQL: both must give the
// same text for every letter the fold knows and leave the rest alone, or a
// description would stop being found by what the cashier types.
TEST(data_Esquema, DobraSemAcentoIgualNoSqlENoPrograma) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    const QString sql =
        QStringLiteral("SELECT %1 FROM (SELECT ? AS T)").arg(data::ExpressaoSemAcento(QStringLiteral("T")));
    QStringList amostras;
    // Every Latin-1 and Latin Extended letter (the table's and its neighbours),
    // then a sample beyond: Vietnamese letters, a combining accent, symbols,
    // CJK, an emoji (two UTF-16 units) and a no-break space.
    for (char16_t u = 0x20; u < 0x250; ++u)
        if (u != 0x7F) amostras << QString(QChar(u));
    for (const char16_t u :
         {u'\u1EA0', u'\u1EC7', u'\u0301', u'\u20AC', u'\u2122', u'\u4E2D', u'\u00A0', u'\uFFFD'})
        amostras << QString(QChar(u));
    amostras << QStringLiteral("😀") << QStringLiteral("AÇÚCAR cristal ÑANDÚ")
             << QStringLiteral("pão de ló Ü ü") << QStringLiteral("ARROZ 5KG")
             << QStringLiteral("Ação\tçedilha 😀 ção") << QStringLiteral("")
             << QStringLiteral("CAFÉ \"UNIÃO\" D'OURO %_");
    for (const QString& a : amostras)
        EXPECT_EQ(c->scalar(sql, {a}).toString(), data::SemAcento(a)) << qPrintable(a);
    EXPECT_EQ(data::SemAcento(QStringLiteral("AÇÚCAR pão Ñ ü ß Ø")), QStringLiteral("ACUCAR pao N u ß Ø"));

    // And through the triggers that fill the index.
    c->exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES) VALUES (1, '1', ?)"),
            {amostras.join(QString())});
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT PRODES FROM PRODUTOS_BUSCA WHERE PROCODINT = 1")).toString(),
              data::SemAcento(amostras.join(QString())));
}

// A database whose marks were saved as "True"/"False" reads "S"/"N" after the
// upgrade; the administrators gain the network name.
TEST(data_Esquema, MarcasAntigasViramSimNao) {
    test::TempDir pasta;
    auto c = test::BancoMigrado(pasta);
    c->exec(QStringLiteral("UPDATE PARAMETRO SET PARHABBALANCA = 'True', PARLOGEXT = 'False'"));
    // Back to before the marks' step; the three steps after it run again too.
    c->exec(QStringLiteral("PRAGMA user_version = %1").arg(data::VersaoEsquemaAtual() - 4));
    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT PARHABBALANCA || PARLOGEXT FROM PARAMETRO")).toString(),
              QStringLiteral("SN"));
    EXPECT_EQ(tipoColuna(*c, QStringLiteral("ADMINISTRADORAS_CARTAO"), QStringLiteral("NOME_REDE")),
              QStringLiteral("VARCHAR(40)"));
    // Run again, as after a step cut short: nothing else changes.
    c->exec(QStringLiteral("UPDATE PARAMETRO SET PARHABBALANCA = 'N', PARLOGEXT = 'S'"));
    c->exec(QStringLiteral("PRAGMA user_version = %1").arg(data::VersaoEsquemaAtual() - 4));
    EXPECT_EQ(data::MigraBanco(*c), data::VersaoEsquemaAtual());
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT PARHABBALANCA || PARLOGEXT FROM PARAMETRO")).toString(),
              QStringLiteral("NS"));
}
