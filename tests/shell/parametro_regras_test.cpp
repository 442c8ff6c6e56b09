/*
 * Checks saving the shell's parameter settings against real databases: what is written, what is
 * refused, and which audit records go with it. Tests take the current values from Atuais(), alter
 * that copy and hand it to Salva(), then compare the rows read back through the same local
 * connection. Refusals arrive as ErroCampo carrying a column name, and a text snapshot taken
 * beforehand shows whether anything moved. Several cases repeat the work through the admin tool on
 * the same folder, so both routes must agree on rules, sealing and auditing. A separate sweep
 * repeats one save while storage calls fail, and the last fixture adds a PostgreSQL back office
 * from which register data is copied.
 */
#include "shell/RegraParametro.h"

#include "data/ProcedimentosLocais.h"
#include "data/Senha.h"
#include "foundation/ChaveCripto.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/admin/Roda.h"
#include "tests/shell/Apoio.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/PgCluster.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;
using shell::AlteracoesParametros;
using shell::EdicaoParametros;
using shell::ErroCampo;

namespace {

// A program folder made by `tillfront-admin init`, with manager GERENTE.
class Parametros : public ::testing::Test {
protected:
    // Declaration order matters here: members are destroyed in reverse, so the editor goes before
    // the connection it was built on, and both go before the folder holding the database.
    test::TempDir pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<db::Connection> local;
    std::unique_ptr<EdicaoParametros> edicao;

    // Builds a real folder through the admin tool, giving the manager's password on standard
    // input, then loads the key from that folder's ini before the editor opens. The failure sweep
    // further down follows the same order of key, connection, procedures and editor.
    void SetUp() override {
        const auto r = test::roda(
            pasta.path(), {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
            QStringLiteral("SEGREDO1\n"));
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
        CarregaChaveCriptografia(pasta.file(QStringLiteral("KestroPdv.ini")));
        abre();
    }
    // Reopens connection and editor from the files. Tests call it again after changing rows by
    // direct SQL or through the admin tool, so that Atuais() starts from what is now stored.
    void abre() {
        // The editor was built on the old connection, which the next assignment destroys, so the
        // editor has to go first.
        edicao.reset();
        local = std::make_unique<db::Connection>(pasta.file(QStringLiteral("KestroPdv.udl")));
        local->open();
        local->setProcedures(data::ProcedimentosLocais());
        edicao = std::make_unique<EdicaoParametros>(*local);
        edicao->Abre();
    }
    // Returns a single value straight from the database, bypassing the editor, with v bound to the
    // placeholders in order.
    QVariant valor(const QString& sql, const QVariantList& v = {}) { return local->scalar(sql, v); }
    // Counts audit rows. In these tests a save that changes something adds three, or four when the
    // NFC-e settings change too, and a refused or unchanged save adds none.
    int logs() { return valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO")).toInt(); }
    // Everything the save may touch, to show that a refusal left it alone.
    QString retrato() {
        // Flattens the rows into one string, each field closed by a bar, so that two states can be
        // compared with a single equality. Users and payment forms are sorted to keep the text
        // stable between calls. The two log tables contribute only their row counts, so an edit
        // inside an existing log row would not show.
        QString r;
        for (const char* sql :
             {"SELECT * FROM PARAMETRO", "SELECT * FROM PARAMETROS_SAT", "SELECT * FROM PARAMETROS_NFCE",
              "SELECT * FROM USUARIOS ORDER BY USUNOM", "SELECT * FROM ECF_MODPAGTO ORDER BY 3",
              "SELECT COUNT(*) FROM TLOG_CADASTRO", "SELECT COUNT(*) FROM TMESTREENTRADASAIDA"}) {
            db::Dataset ds(*local, QString::fromLatin1(sql));
            ds.open();
            for (ds.first(); !ds.eof(); ds.next())
                for (int i = 0; i < ds.fields().size(); ++i)
                    r += ds.value(i).toString() + QLatin1Char('|');
        }
        return r;
    }
    // Saves under the user name GERENTE, which the audit checks expect to find. Warnings are
    // dropped unless the caller passes a list.
    EdicaoParametros::Resultado salva(const AlteracoesParametros& a, QStringList* avisos = nullptr) {
        return edicao->Salva(a, QStringLiteral("GERENTE"), avisos);
    }
};

// One altered field still yields a full set of three audit rows, one for each audited table, and
// only the table that changed carries an old image.
TEST_F(Parametros, OneChangedFieldIsAuditedWithItsOldValueAndTheWholeRecordAfter) {
    const QString cfe = pasta.file(QStringLiteral("CFe"));
    // The folder must exist before the save, because a path to a missing folder is refused.
    ASSERT_TRUE(QDir().mkpath(cfe));
    AlteracoesParametros a = edicao->Atuais();
    a.sat[QStringLiteral("SAT_PATH_CFE_VENDA")] = cfe;
    ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);

    EXPECT_EQ(valor(QStringLiteral("SELECT SAT_PATH_CFE_VENDA FROM PARAMETROS_SAT")).toString(), cfe);
    db::Dataset log(*local, QStringLiteral("SELECT * FROM TLOG_CADASTRO ORDER BY ID"));
    log.open();
    ASSERT_EQ(log.recordCount(), 3);
    QStringList tabelas;
    for (log.first(); !log.eof(); log.next()) {
        tabelas << log.asString(QStringLiteral("TABELA"));
        EXPECT_EQ(log.asString(QStringLiteral("ROTINA")), QStringLiteral("UF_FrmParametro"));
        EXPECT_EQ(log.asString(QStringLiteral("USUARIO")), QStringLiteral("GERENTE"));
        EXPECT_EQ(log.asString(QStringLiteral("ACAO")), QStringLiteral("SALVAR"));
    }
    // Rows were read in ID order, so this fixes the order of writing as well as the set of tables.
    // The later checks depend on it: last() is the PARAMETROS_SAT row and first() the PDV_PARAM
    // row.
    EXPECT_EQ(tabelas, (QStringList{QStringLiteral("PDV_PARAM"), QStringLiteral("ADMINISTRADORAS_CARTAO"),
                                    QStringLiteral("PARAMETROS_SAT")}));
    log.last();
    // The old image lists just the changed column. Nothing stands between the colon and the bar
    // because the path was empty before the save.
    EXPECT_EQ(log.asString(QStringLiteral("FLASH_REG_1_ANT")), QStringLiteral("SAT_PATH_CFE_VENDA: |"));
    const QString depois = log.asString(QStringLiteral("FLASH_REG_1_ATUAL"));
    EXPECT_TRUE(depois.contains(QStringLiteral("SAT_PATH_CFE_VENDA: ") + cfe + QLatin1Char('|')));
    // Each field in the new image ends with one bar, so the number of bars equals the number of
    // columns. The count would be off if a stored value itself contained a bar.
    EXPECT_EQ(depois.count(QLatin1Char('|')), edicao->Sat().fields().size());
    log.first();
    // PDV_PARAM did not change, so its record exists but has no old values to show.
    EXPECT_TRUE(log.asString(QStringLiteral("FLASH_REG_1_ANT")).isEmpty());
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TMESTREENTRADASAIDA")).toInt(), 3);
}

// Guards the round trip from stored value to screen text and back. Formatting a number differently
// or sealing a secret again would make an untouched form look edited, and would then write rows
// and audit records.
TEST_F(Parametros, SavingWhatWasReadWritesNothing) {
    // Values of every kind, read back as the screen shows them.
    local->exec(QStringLiteral("UPDATE PARAMETRO SET PARDESCMAX = 12.5, PARDIFACEVLR = 1234.56, PAREMP = ?"),
                {QStringLiteral("D'ÁVILA \"ATACADO\"")});
    // One password is sealed and the other sits in the clear. An untouched clear value must stay
    // as it is, since sealing it on the way through would count as a change.
    local->exec(QStringLiteral("UPDATE PARAMETROS_SAT SET REDE_SENHA = ?, REDE_WIFI_SENHA = 'clara antiga'"),
                {Segredo::sela(QStringLiteral("wifi-123"))});
    // The two updates went around the editor, so it has to be reopened before its values are used.
    abre();
    const QString antes = retrato();
    QStringList avisos;
    EXPECT_EQ(salva(edicao->Atuais(), &avisos), EdicaoParametros::Resultado::SemAlteracao);
    EXPECT_EQ(retrato(), antes);
    EXPECT_TRUE(avisos.isEmpty());
    // Still usable afterwards: a real change goes through.
    AlteracoesParametros a = edicao->Atuais();
    a.parametro[QStringLiteral("PAREMP")] = QStringLiteral("LOJA NOVA");
    EXPECT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);
}

// Runs each bad value through a save of its own and expects a refusal naming that column, with the
// database identical afterwards.
TEST_F(Parametros, RefusedValuesNameTheirColumnAndLeaveEverythingAsItWas) {
    const QString pastaOk = pasta.file(QStringLiteral("ok"));
    ASSERT_TRUE(QDir().mkpath(pastaOk));
    ASSERT_TRUE(QDir().mkpath(pasta.file(QStringLiteral("semlib"))));
    const QString longo(41, QLatin1Char('X'));
    struct Caso {
        // "P" places the text in the PARAMETRO values; the other letter places it in the
        // PARAMETROS_SAT values.
        const char* tabela;
        const char* coluna;
        QString texto;
    } casos[] = {
        {"S", "SAT_PATH_DLL", pasta.file(QStringLiteral("nao/existe/libsat.so"))},
        {"S", "SAT_PATH_DLL", pasta.file(QStringLiteral("semlib"))}, // a folder without the library
        {"S", "SAT_PATH_DLL", QStringLiteral("libsat.so")},          // relative
        {"S", "SAT_PATH_CFE_VENDA", pasta.file(QStringLiteral("nao-existe"))},
        {"S", "SAT_PATH_CFE_CANCELAMENTO", QStringLiteral("CFe/Canc")},
        {"P", "PARDIRGERMOV", pasta.file(QStringLiteral("KestroPdv.udl"))}, // a file, not a folder
        {"P", "PARDIRCAPMONITOR", QStringLiteral("/proc/1/nao")},
        {"P", "PAREMP", longo},
        {"P", "PAREMP", QStringLiteral("LOJA\x01")},
        {"S", "REDE_LAN_IP", QStringLiteral("10.0.0.1\n; DROP TABLE USUARIOS")},
        {"P", "PARDESCMAX", QStringLiteral("-1")},
        {"P", "PARDESCMAX", QStringLiteral("doze")},
        {"P", "PARTIMEOUTCAPMON", QStringLiteral("-5")},
        {"P", "CliCons", QStringLiteral("1,5")},
        {"S", "SAT_COD_ATIVACAO", QStringLiteral("curto")},
        {"P", "PARSENDSCINC", QStringLiteral("SE\tNHA")},
    };
    // One snapshot serves the whole loop, as no case may change anything. If a case did write
    // something, the cases after it would fail this comparison too.
    const QString antes = retrato();
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.coluna) + " = " + c.texto.toStdString());
        AlteracoesParametros a = edicao->Atuais();
        // Without a valid change in the same save, a version that wrote the good columns before
        // finding the bad one would pass unnoticed.
        a.sat[QStringLiteral("SAT_PATH_CFE_VENDA")] = pastaOk; // a good change beside the bad one
        (QLatin1String(c.tabela) == QLatin1String("P") ? a.parametro : a.sat)[QLatin1String(c.coluna)] =
            c.texto;
        try {
            salva(a);
            ADD_FAILURE() << "accepted";
        } catch (const ErroCampo& e) {
            // Both sides are upper-cased because the table mixes spellings such as CliCons and
            // PAREMP, and the case of the reported name is not what is tested here.
            EXPECT_EQ(e.coluna().toUpper(), QString::fromLatin1(c.coluna).toUpper());
            EXPECT_FALSE(e.mensagem().isEmpty());
        }
        EXPECT_EQ(retrato(), antes);
    }
}

// Takes the columns from the declared schema instead of a fixed list, so a text column added later
// is covered without editing the test.
TEST_F(Parametros, EveryTextColumnKeepsQuotesAndRefusesControlCharacters) {
    const QString aspas = QStringLiteral("O'K \"xy\"");
    int colunas = 0;
    for (const QString& tabela : {QStringLiteral("PARAMETRO"), QStringLiteral("PARAMETROS_SAT")}) {
        for (const data::ColunaDeclarada& c : shell::ColunasDeclaradas(*local, tabela)) {
            // Skips columns that cannot hold the sample unchanged: those declared shorter than its
            // 8 characters, those storing a password verifier, and those checked as paths. Path
            // columns are recognised by offering a path that does not exist; an empty answer means
            // the column has no path rule.
            if (data::TamanhoDeclarado(c.tipo) < aspas.size() || shell::ColunaVerificador(c.nome) ||
                !shell::ProblemaCaminho(c.nome, QStringLiteral("/nao/existe")).isEmpty())
                continue;
            SCOPED_TRACE(c.nome.toStdString());
            ++colunas;
            AlteracoesParametros a = edicao->Atuais();
            auto& textos = tabela == QLatin1String("PARAMETRO") ? a.parametro : a.sat;
            // Holds an escape character followed by "[2J", the sequence that clears a terminal
            // screen.
            textos[c.nome] = QStringLiteral("A\x1b[2JB");
            EXPECT_THROW(salva(a), ErroCampo);
            // The same change set is used again after the refusal, so a rejected save must leave
            // the editor able to accept the corrected value.
            textos[c.nome] = aspas;
            ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);
            // Fetched after the save, so the comparison uses the rows the editor holds now.
            // TextoParaTela also opens sealed values, which lets secret columns go through the
            // same check.
            const db::Dataset& ds =
                tabela == QLatin1String("PARAMETRO") ? edicao->Parametro() : edicao->Sat();
            EXPECT_EQ(EdicaoParametros::TextoParaTela(ds, c.nome), aspas);
        }
    }
    // Keeps the test from passing emptily if the schema lookup returned nothing or the filter
    // above began to skip too much.
    EXPECT_GT(colunas, 20);
}

// Contrasts a rule that blocks the save with one that only adds a message. The agreement flag
// without a salesperson throws; automatic integration with an interval of 0 is stored and reported
// through avisos.
TEST_F(Parametros, SalespersonIsRequiredForAgreementsAndAZeroIntervalOnlyWarns) {
    AlteracoesParametros a = edicao->Atuais();
    a.parametro[QStringLiteral("VDRPADRAO_CONVENIO")] = QStringLiteral("S");
    a.parametro[QStringLiteral("VendPdr")] = QString();
    try {
        salva(a);
        ADD_FAILURE() << "saved without a salesperson";
    } catch (const ErroCampo& e) {
        EXPECT_EQ(e.coluna(), QStringLiteral("VendPdr"));
        EXPECT_EQ(e.mensagem(), QStringLiteral("Informe o vendedor padrão!"));
    }
    // The refusal must come before any audit row is written.
    EXPECT_EQ(logs(), 0);

    // Continues with the refused change set, so the agreement flag is still "S" and only the
    // missing salesperson is filled in.
    a.parametro[QStringLiteral("VendPdr")] = QStringLiteral("7");
    a.parametro[QStringLiteral("INTEGRACAO_PDV_AUTOMATICA")] = QStringLiteral("S");
    a.parametro[QStringLiteral("PARTIMEOUTCAPMON")] = QStringLiteral("0");
    QStringList avisos;
    EXPECT_EQ(salva(a, &avisos), EdicaoParametros::Resultado::Gravado);
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Informe o tempo de execução da integração automática!")});
    EXPECT_EQ(valor(QStringLiteral("SELECT VendPdr FROM PARAMETRO")).toInt(), 7);
    EXPECT_EQ(logs(), 3);
}

// Covers two kinds of protection. A sealed secret can be opened again and shown on screen, while a
// password is kept as a verifier that can only be checked against a candidate, so the screen gets
// an empty text.
TEST_F(Parametros, SecretsAreSealedAndPasswordsStoredAsVerifiers) {
    AlteracoesParametros a = edicao->Atuais();
    a.sat[QStringLiteral("REDE_PROXY_SENHA")] = QStringLiteral("pr0xy's");
    a.sat[QStringLiteral("SAT_COD_ATIVACAO")] = QStringLiteral("12345678");
    a.parametro[QStringLiteral("PARSENDSCINC")] = QStringLiteral(" desc1 ");
    ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);

    const QString proxy = valor(QStringLiteral("SELECT REDE_PROXY_SENHA FROM PARAMETROS_SAT")).toString();
    EXPECT_TRUE(Segredo::selado(proxy));
    EXPECT_EQ(Segredo::abre(proxy), QStringLiteral("pr0xy's"));
    EXPECT_EQ(EdicaoParametros::TextoParaTela(edicao->Sat(), QStringLiteral("REDE_PROXY_SENHA")),
              QStringLiteral("pr0xy's"));
    const QString verificador = valor(QStringLiteral("SELECT PARSENDSCINC FROM PARAMETRO")).toString();
    EXPECT_TRUE(data::EhVerificador(verificador));
    // The password was typed as " desc1 " and is confirmed as "DESC1", so surrounding spaces and
    // letter case do not survive the save.
    EXPECT_TRUE(data::ConfereSenha(verificador, QStringLiteral("DESC1")));
    EXPECT_TRUE(
        EdicaoParametros::TextoParaTela(edicao->Parametro(), QStringLiteral("PARSENDSCINC")).isEmpty());
    // Neither the clear secret nor the password reaches the audit images.
    for (const char* coluna : {"FLASH_REG_1_ANT", "FLASH_REG_1_ATUAL"}) {
        // GROUP_CONCAT joins the column over all audit rows, so one search covers each record. The
        // column name goes in through arg() because a placeholder can bind values but not
        // identifiers.
        const QString imagens =
            valor(QStringLiteral("SELECT GROUP_CONCAT(%1) FROM TLOG_CADASTRO").arg(QLatin1String(coluna)))
                .toString();
        EXPECT_FALSE(imagens.contains(QStringLiteral("pr0xy's")));
        EXPECT_FALSE(imagens.contains(QStringLiteral("12345678")));
        EXPECT_FALSE(imagens.contains(QStringLiteral("DESC1")));
    }
    // The admin tool reads the same columns.
    const auto r = test::roda(
        pasta.path(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("REDE_PROXY_SENHA")});
    EXPECT_EQ(r.codigo, 0);
    // Seven asterisks for the seven characters of "pr0xy's": the tool masks the opened text, not
    // the longer sealed form.
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("*******"));
}

// The NFC-e settings: a file and a folder that exist, secrets sealed, the
// audit record of their own table.
TEST_F(Parametros, NfceSettingsAreSavedWithSealedSecretsAndTheirOwnAuditRecord) {
    const QString certificado = pasta.file(QStringLiteral("loja.pfx"));
    // An empty file is enough, since the save checks that the certificate path is a file and the
    // test never needs its contents.
    QFile f(certificado);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QDir().mkpath(pasta.file(QStringLiteral("nfce"))));
    AlteracoesParametros a = edicao->Atuais();
    a.nfce[QStringLiteral("NFCE_CERTIFICADO")] = certificado;
    a.nfce[QStringLiteral("NFCE_SENHA_CERTIFICADO")] = QStringLiteral("s3nh@-pfx");
    a.nfce[QStringLiteral("NFCE_CSC")] = QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123");
    a.nfce[QStringLiteral("NFCE_PASTA_XML")] = pasta.file(QStringLiteral("nfce"));
    a.nfce[QStringLiteral("NFCE_SERIE")] = QStringLiteral("7");
    ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);

    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_CERTIFICADO FROM PARAMETROS_NFCE")).toString(), certificado);
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_SERIE FROM PARAMETROS_NFCE")).toInt(), 7);
    const QString senha =
        valor(QStringLiteral("SELECT NFCE_SENHA_CERTIFICADO FROM PARAMETROS_NFCE")).toString();
    const QString csc = valor(QStringLiteral("SELECT NFCE_CSC FROM PARAMETROS_NFCE")).toString();
    EXPECT_TRUE(Segredo::selado(senha));
    EXPECT_TRUE(Segredo::selado(csc));
    EXPECT_EQ(Segredo::abre(senha), QStringLiteral("s3nh@-pfx"));
    EXPECT_EQ(edicao->Atuais().nfce.value(QStringLiteral("NFCE_CSC")),
              QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123"));

    // The usual three records plus one for PARAMETROS_NFCE, which is written last.
    EXPECT_EQ(logs(), 4);
    // The marker takes a column name or a whole expression, so the same query also returns both
    // images joined together.
    const QString ultima = QStringLiteral("SELECT %1 FROM TLOG_CADASTRO ORDER BY ID DESC LIMIT 1");
    EXPECT_EQ(valor(ultima.arg(QLatin1String("TABELA"))).toString(), QStringLiteral("PARAMETROS_NFCE"));
    const QString imagens =
        valor(ultima.arg(QLatin1String("FLASH_REG_1_ANT || FLASH_REG_1_ATUAL"))).toString();
    // The save changed the series from 1 to 7, so this text can only come from the old image.
    // Finding it also shows that the joined text is not empty, which gives meaning to the two
    // negative checks after it.
    EXPECT_TRUE(imagens.contains(QStringLiteral("NFCE_SERIE: 1|")));
    EXPECT_FALSE(imagens.contains(QStringLiteral("s3nh@-pfx")));
    EXPECT_FALSE(imagens.contains(QStringLiteral("0123456789ABCDEF")));

    // A save that leaves the NFC-e row alone keeps the three records.
    a = edicao->Atuais();
    a.parametro[QStringLiteral("PAREMP")] = QStringLiteral("LOJA NFCE");
    ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);
    // Four records from the first save and three from this one make 7. A fourth here would mean
    // that the untouched NFC-e row had been audited again.
    EXPECT_EQ(logs(), 7);

    // The admin tool reads and sets the same columns, sealed and masked.
    auto r = test::roda(pasta.path(),
                        {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("nfce_csc")});
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    // The CSC has 36 characters and the mask has one asterisk for each. The lower-case name in the
    // command shows that the tool ignores the case of column names.
    EXPECT_EQ(r.saida.trimmed(), QString(36, QLatin1Char('*')));
    // A secret read from standard input stays out of the process list.
    r = test::roda(pasta.path(),
                   {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("NFCE_SENHA_CERTIFICADO")},
                   QStringLiteral("outra\n"));
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_FALSE(r.saida.contains(QStringLiteral("outra")));
    // The line end that closed the input is not part of the stored secret, and a value set by the
    // tool is sealed just as one saved by the editor.
    EXPECT_EQ(
        Segredo::abre(valor(QStringLiteral("SELECT NFCE_SENHA_CERTIFICADO FROM PARAMETROS_NFCE")).toString()),
        QStringLiteral("outra"));
    // Setting a value through the tool leaves an audit record under the same table name as the
    // editor does.
    EXPECT_EQ(valor(QStringLiteral("SELECT TABELA FROM TLOG_CADASTRO ORDER BY ID DESC LIMIT 1")).toString(),
              QStringLiteral("PARAMETROS_NFCE"));
}

// Sends each bad value by both routes, the editor first and then the admin tool, and compares the
// snapshot after each attempt. The issued sale inserted first is what makes the next number 41
// unacceptable.
TEST_F(Parametros, NfceValuesAndTheirCrossChecksAreRefusedByTheWindowAndTheAdminTool) {
    // Number 41 of series 1 was issued in homologation.
    local->exec(
        QStringLiteral("INSERT INTO VENDA_NFCE (VENNUM, CHAVE, SERIE, NUMERO, TPAMB, SITUACAO) "
                       "VALUES (1, '35261212345678000195650010000000411000000418', 1, 41, 2, 'AUTORIZADA')"));
    abre();
    struct Caso {
        const char* coluna;
        QString texto;
        // Differs from coluna only in the last case, where choosing the NFCE emission is refused
        // because of the missing certificate, so the error names NFCE_CERTIFICADO.
        const char* recusada; // column the refusal names
    } casos[] = {
        {"NFCE_EMISSAO", QStringLiteral("ECF"), "NFCE_EMISSAO"},
        {"NFCE_UF", QStringLiteral("XX"), "NFCE_UF"},
        {"NFCE_TPAMB", QStringLiteral("3"), "NFCE_TPAMB"},
        {"NFCE_SERIE", QStringLiteral("1000"), "NFCE_SERIE"},
        {"NFCE_PROXIMO_NUMERO", QStringLiteral("0"), "NFCE_PROXIMO_NUMERO"},
        {"NFCE_PROXIMO_NUMERO", QStringLiteral("1000000000"), "NFCE_PROXIMO_NUMERO"},
        {"NFCE_PROXIMO_NUMERO", QStringLiteral("41"), "NFCE_PROXIMO_NUMERO"}, // already issued
        {"NFCE_VERSAO_QRCODE", QStringLiteral("1"), "NFCE_VERSAO_QRCODE"},
        {"NFCE_EMIT_CNPJ", QStringLiteral("12.345.678/0001-95"), "NFCE_EMIT_CNPJ"},
        {"NFCE_EMIT_CNPJ", QStringLiteral("12345678000196"), "NFCE_EMIT_CNPJ"}, // check digits
        {"NFCE_RESPTEC_CNPJ", QStringLiteral("12ABC34501DE36"), "NFCE_RESPTEC_CNPJ"},
        {"NFCE_EMIT_CMUN", QStringLiteral("355030"), "NFCE_EMIT_CMUN"},
        {"NFCE_CERTIFICADO", QStringLiteral("loja.pfx"), "NFCE_CERTIFICADO"},
        {"NFCE_CERTIFICADO", pasta.file(QStringLiteral("nao-existe.pfx")), "NFCE_CERTIFICADO"},
        {"NFCE_BUNDLE_AC", pasta.path(), "NFCE_BUNDLE_AC"}, // a folder
        {"NFCE_PASTA_XML", pasta.file(QStringLiteral("KestroPdv.udl")), "NFCE_PASTA_XML"},
        {"NFCE_MENSAGEM_CONSUMIDOR", QStringLiteral("Volte\x01sempre"), "NFCE_MENSAGEM_CONSUMIDOR"},
        // The NFC-e path cannot issue without a certificate.
        {"NFCE_EMISSAO", QStringLiteral("NFCE"), "NFCE_CERTIFICADO"},
    };
    const QString antes = retrato();
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.coluna) + " = " + c.texto.toStdString());
        AlteracoesParametros a = edicao->Atuais();
        a.nfce[QLatin1String(c.coluna)] = c.texto;
        try {
            salva(a);
            ADD_FAILURE() << "accepted";
        } catch (const ErroCampo& e) {
            EXPECT_EQ(e.coluna(), QLatin1String(c.recusada));
            EXPECT_FALSE(e.mensagem().isEmpty());
        }
        EXPECT_EQ(retrato(), antes);
        // The admin tool has no file checks; every other rule is the same.
        if (QByteArray(c.coluna).endsWith("_XML") || QByteArray(c.coluna).startsWith("NFCE_CERT") ||
            QByteArray(c.coluna).startsWith("NFCE_BUNDLE"))
            continue;
        const auto r = test::roda(
            pasta.path(), {QStringLiteral("param"), QStringLiteral("set"), QLatin1String(c.coluna), c.texto});
        EXPECT_NE(r.codigo, 0);
        EXPECT_FALSE(r.erro.isEmpty());
        EXPECT_EQ(retrato(), antes);
    }
    // A number after the last one issued, or the same number in the other
    // environment, is taken.
    AlteracoesParametros a = edicao->Atuais();
    // 42 is the first number free after the 41 already issued in series 1.
    a.nfce[QStringLiteral("NFCE_PROXIMO_NUMERO")] = QStringLiteral("42");
    // The pair to the refused 12ABC34501DE36: only the last check digit differs, so the
    // check-digit rule must accept letters in the body and still reject a wrong ending.
    a.nfce[QStringLiteral("NFCE_EMIT_CNPJ")] = QStringLiteral("12ABC34501DE35"); // alphanumeric
    EXPECT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_EMIT_CNPJ FROM PARAMETROS_NFCE")).toString(),
              QStringLiteral("12ABC34501DE35"));
    const auto r = test::roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("set"),
                                             QStringLiteral("NFCE_TPAMB"), QStringLiteral("1")});
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
}

// Starts from the single manager made by init, adds a cashier, tries edits that break a rule, and
// finally hands the manager role over in one save.
TEST_F(Parametros, UsersAreAddedRenamedAndRemovedKeepingAManager) {
    AlteracoesParametros a = edicao->Atuais();
    ASSERT_EQ(a.usuarios.size(), 1);
    // A new user leaves the first member empty and gives name, password and manager flag. Name and
    // password are typed in lower case and stored upper-cased, as the query for 'CAIXA2' and the
    // check against "CX2" show.
    a.usuarios.push_back({{}, QStringLiteral("caixa2"), QStringLiteral("cx2"), false});
    ASSERT_EQ(salva(a), EdicaoParametros::Resultado::Gravado);
    EXPECT_TRUE(data::ConfereSenha(
        valor(QStringLiteral("SELECT USUSEN FROM USUARIOS WHERE USUNOM = 'CAIXA2'")).toString(),
        QStringLiteral("CX2")));

    // Each case damages a fresh copy of the user list through muda and names the column the
    // refusal must report. The list has two entries by then, which is why the lambdas may use
    // u[1].
    struct Caso {
        const char* nome;
        std::function<void(QVector<shell::UsuarioTela>&)> muda;
        const char* coluna;
    } recusas[] = {
        {"no manager left",
         [](auto& u) {
             for (auto& x : u)
                 x.gerente = false;
         },
         "USUTIP"},
        {"same name twice", [](auto& u) { u[1].nome = u[0].nome; }, "USUNOM"},
        {"new user without password",
         [](auto& u) {
             u.push_back({{}, QStringLiteral("SEM"), {}, false});
         },
         "USUSEN"},
        {"control character", [](auto& u) { u[1].nome = QStringLiteral("CX\x7f"); }, "USUNOM"},
        {"too long", [](auto& u) { u[1].nome = QString(16, QLatin1Char('A')); }, "USUNOM"},
    };
    for (const Caso& c : recusas) {
        SCOPED_TRACE(c.nome);
        AlteracoesParametros b = edicao->Atuais();
        c.muda(b.usuarios);
        try {
            salva(b);
            ADD_FAILURE() << "accepted";
        } catch (const ErroCampo& e) {
            EXPECT_EQ(e.coluna(), QLatin1String(c.coluna));
        }
    }

    // Rename the cashier and make it the manager; the old manager goes.
    AlteracoesParametros b = edicao->Atuais();
    ASSERT_EQ(b.usuarios.size(), 2);
    // Users come sorted by name, so CAIXA2 precedes GERENTE. The edits below work by position and
    // rely on this.
    ASSERT_EQ(b.usuarios[0].nome, QStringLiteral("CAIXA2"));
    b.usuarios[0].nome = QStringLiteral("ana");
    b.usuarios[0].gerente = true;
    // Removing the old manager is accepted only because the other user became manager in the same
    // change set; the rule applies to the final list.
    b.usuarios.removeAt(1);
    ASSERT_EQ(salva(b), EdicaoParametros::Resultado::Gravado);
    db::Dataset u(*local, QStringLiteral("SELECT USUNOM, USUTIP, USUSEN FROM USUARIOS"));
    u.open();
    ASSERT_EQ(u.recordCount(), 1);
    EXPECT_EQ(u.asString(QStringLiteral("USUNOM")), QStringLiteral("ANA"));
    EXPECT_EQ(u.asString(QStringLiteral("USUTIP")), QStringLiteral("G"));
    // The rename supplied no new password, so the old one must still match under the new name.
    EXPECT_TRUE(data::ConfereSenha(u.asString(QStringLiteral("USUSEN")), QStringLiteral("CX2")));
}

// The save on a disk that fails at every possible moment: all of it with its
// audit records, or nothing and a reported failure.
TEST(ParametrosFalhas, SaveAndAuditAreKeptTogetherOrNotAtAll) {
    test::FaultVfs::install();
    test::RecordingPrompt caixas;
    // modelo is initialised once and left untouched; pasta is filled from it by the setup step, so
    // each attempt starts from the same state without running init again.
    test::TempDir modelo, pasta;
    const auto r = test::roda(modelo.path(), {QStringLiteral("init")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();

    test::Sweep s;
    s.setup = [&] { test::copyFolder(modelo.path(), pasta.path()); };
    // Opens everything from scratch inside the measured call, so failures can also strike while
    // the key file, the database and the current values are being read.
    s.call = [&] {
        CarregaChaveCriptografia(pasta.file(QStringLiteral("KestroPdv.ini")));
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        c.setProcedures(data::ProcedimentosLocais());
        EdicaoParametros e(c);
        e.Abre();
        AlteracoesParametros a = e.Atuais();
        // The four edits land in four tables: PARAMETRO, PARAMETROS_SAT, ECF_MODPAGTO and
        // USUARIOS. A save cut short between two of them would then be visible.
        a.parametro[QStringLiteral("PAREMP")] = QStringLiteral("LOJA 2");
        a.sat[QStringLiteral("REDE_SENHA")] = QStringLiteral("segredo");
        a.formas[0].formaEcf = QStringLiteral("Dinheiro");
        a.usuarios.push_back({{}, QStringLiteral("NOVO"), QStringLiteral("N1"), true});
        return e.Salva(a, QStringLiteral("GERENTE")) == EdicaoParametros::Resultado::Gravado;
    };
    // Reads through a new connection, so it sees what reached the files and not what the saving
    // connection held. The result has one part for each table the save touches, the two log tables
    // included.
    s.check = [&] {
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        QStringList partes;
        for (const char* sql :
             {"SELECT PAREMP FROM PARAMETRO", "SELECT REDE_SENHA IS NOT NULL FROM PARAMETROS_SAT",
              "SELECT FORMA_PAGTO_ECF FROM ECF_MODPAGTO WHERE COD_MODPAGTO = 1",
              "SELECT COUNT(*) FROM USUARIOS", "SELECT COUNT(*) FROM TLOG_CADASTRO",
              "SELECT COUNT(*) FROM TMESTREENTRADASAIDA"})
            partes << c.scalar(QString::fromLatin1(sql)).toString();
        return partes.join(QLatin1Char('|')).toStdString();
    };
    const auto fig = s.run("parameters save");
    std::cout << fig.report() << std::endl;
    // If no call had failed, the two zero counts below would prove nothing.
    EXPECT_GT(fig.failedCalls, 0);
    EXPECT_EQ(fig.succeededWithoutData, 0);
    EXPECT_EQ(fig.failedWithChanges, 0);
}

// The register of cash registers in the reference back office.
class CopiaCaixa : public Parametros {
protected:
    QString banco;
    // The base set-up runs first because writeUdl puts the back-office link into the folder that
    // init creates. The scripts are loaded in order of dependence, schema before procedures and
    // demo data, and are found through KPDV_SOURCE_DIR, which must be set in the environment.
    void SetUp() override {
        Parametros::SetUp();
        test::PgCluster& pg = test::PgCluster::shared();
        banco = pg.createDatabase(QStringLiteral("parametros"));
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") +
                                     QLatin1String(s));
        pg.writeUdl(pasta.path(), banco);
    }
    // Gives each caller its own connection to this test's database, handed over without an
    // explicit open.
    std::unique_ptr<db::Connection> retaguarda() {
        return std::make_unique<db::Connection>(test::PgCluster::shared().link(banco));
    }
    void bo(const QString& sql) { test::PgCluster::shared().runSql(banco, sql); }
};

// Reading a register has a side effect: the caller's program version is written to its row. The
// seeded register and two added ones cover the conversions from back-office columns to SAT
// settings.
TEST_F(CopiaCaixa, RegisterFillsTheSatSettingsAndRecordsTheVersion) {
    // Branches with another tax regime and no municipal registration.
    bo(QStringLiteral(
        "INSERT INTO TDIVISAO (COD_DIV, COD_EMP, RAZAO_SOCIAL, CNPJ, IE, INSCRICAO_MUNICIPAL, "
        "REGIME_TRIB_ISSQN, "
        "IND_RAT_ISSQN, CRT) VALUES (2, 1, 'FILIAL SIMPLES', '11111111000191', '111', NULL, 5, 0, 1), "
        "(3, 1, 'FILIAL SUBLIMITE', '22222222000191', '222', '  ', 6, 1, 2);"
        "INSERT INTO PV_CAIXAS (COD_CAIXA, COD_EMP, COD_DIV, NR_SERIE_EQP, SAT_COD_ATIVACAO, "
        "SAT_AMBIENTE_OPERACAO, "
        "SAT_PAG_COD, SAT_VERSAO, SAT_MODELO) VALUES (5, 1, 2, 'S-5', 'ativa-555', 0, 1, '0.07', 2), "
        "(12, 1, 3, 'S-12', 'ativa-1212', 1, 0, '0.08', 1);"));
    struct Caso {
        const char* serie;
        // The register code is padded to three digits: 5 becomes "005" and 12 becomes "012".
        const char* numeroCaixa;
        const char* regime;
        // A missing municipal registration, whether null or just blanks, is replaced by twelve
        // ones.
        const char* im;
        const char* ativacao;
    } casos[] = {
        {"900000001", "001", "1", "12345678", "12345678"},  // CRT 3
        {"S-5", "005", "0", "111111111111", "ativa-555"},   // CRT 1, no registration
        {"S-12", "012", "1", "111111111111", "ativa-1212"}, // CRT 2, blank registration
    };
    // From here on this name hides the fixture's bo() helper, so the rows have to be inserted
    // before it.
    auto bo = retaguarda();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.serie);
        const auto config =
            shell::LeConfigCaixaERP(*bo, QString::fromLatin1(c.serie), QStringLiteral("9.8.7"));
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->sat.value(QStringLiteral("CONF_IDE_NUMEROCAIXA")), QLatin1String(c.numeroCaixa));
        EXPECT_EQ(config->sat.value(QStringLiteral("CONF_EMIT_CREGTRIB")), QLatin1String(c.regime));
        EXPECT_EQ(config->sat.value(QStringLiteral("CONF_EMIT_IM")), QLatin1String(c.im));
        EXPECT_EQ(config->sat.value(QStringLiteral("SAT_COD_ATIVACAO")), QLatin1String(c.ativacao));
        EXPECT_EQ(bo->scalar(QStringLiteral("SELECT VERSAO_PDV FROM PV_CAIXAS WHERE NR_SERIE_EQP = ?"),
                             {QString::fromLatin1(c.serie)})
                      .toString(),
                  QStringLiteral("9.8.7"));
    }
    // The serial must be treated as plain text. Pasted into the SQL, this one would match every
    // register; bound as a value it matches none, so the result is empty and no row receives
    // version '1'.
    EXPECT_FALSE(
        shell::LeConfigCaixaERP(*bo, QStringLiteral("' OR '1'='1"), QStringLiteral("1")).has_value());
    EXPECT_EQ(bo->scalar(QStringLiteral("SELECT COUNT(*) FROM PV_CAIXAS WHERE VERSAO_PDV = '1'")).toInt(), 0);
}

// Runs the copy through the admin tool: first without a usable serial, then with one the back
// office does not know, then with the seeded register, and once more to show that a repeat changes
// nothing.
TEST_F(CopiaCaixa, AdminCopyStoresTheRegisterWithItsAuditAndRefusesAnUnknownSerial) {
    const auto semSerie =
        test::roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("copy-register")});
    EXPECT_NE(semSerie.codigo, 0);
    local->exec(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_NR_SERIE_EQP = 'NENHUM'"));
    const auto desconhecido =
        test::roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("copy-register")});
    EXPECT_NE(desconhecido.codigo, 0);
    EXPECT_TRUE(desconhecido.erro.contains(QStringLiteral("não condiz com nenhum Caixa")));
    // Neither refused copy may leave an audit record behind.
    EXPECT_EQ(logs(), 0);

    local->exec(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_NR_SERIE_EQP = '900000001'"));
    const auto r = test::roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("copy-register")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("Dados do Caixa copiados da Retaguarda com sucesso.")));
    // The tool changed the rows, so the editor is reopened before they are read.
    abre();
    const db::Dataset& sat = edicao->Sat();
    EXPECT_EQ(sat.asString(QStringLiteral("CONF_IDE_NUMEROCAIXA")), QStringLiteral("001"));
    EXPECT_EQ(sat.asString(QStringLiteral("CONF_EMIT_CNPJ")), QStringLiteral("12345678000195"));
    EXPECT_EQ(sat.asString(QStringLiteral("CONF_IDE_ASSINATURA")).size(), 344);
    EXPECT_TRUE(Segredo::selado(sat.asString(QStringLiteral("SAT_COD_ATIVACAO"))));
    EXPECT_EQ(EdicaoParametros::TextoParaTela(sat, QStringLiteral("SAT_COD_ATIVACAO")),
              QStringLiteral("12345678"));
    // The same register number is kept in two forms, as the text "001" in the SAT settings and as
    // the number 1 in PARAMETRO.
    EXPECT_EQ(edicao->Parametro().asInt(QStringLiteral("PARCODCAIXA")), 1);
    EXPECT_EQ(logs(), 3);
    // Run again: nothing differs, nothing is recorded.
    EXPECT_EQ(test::roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("copy-register")}).codigo, 0);
    EXPECT_EQ(logs(), 3);
}

// Breaks the back-office schema in two steps, so that first the query and then the version update
// fails, each with its own message prefix in front of the server's text.
TEST_F(CopiaCaixa, BackOfficeFailuresCarryTheServerMessage) {
    bo(QStringLiteral("ALTER TABLE PV_CAIXAS RENAME COLUMN SAT_VERSAO TO SAT_VERSAO_X"));
    auto b = retaguarda();
    try {
        shell::LeConfigCaixaERP(*b, QStringLiteral("900000001"), QStringLiteral("1"));
        ADD_FAILURE() << "no error";
    } catch (const shell::ErroRetaguarda& e) {
        EXPECT_TRUE(e.mensagem().startsWith(
            QStringLiteral("Erro ao selecionar dados do Caixa na base de Retaguarda. Msg Original: ")));
        // PostgreSQL folds unquoted names to lower case, so the comparison ignores case.
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("sat_versao"), Qt::CaseInsensitive));
    }
    // The renamed column is still in place, so the query would fail as well. Getting the update's
    // message shows that the version is written before the register is read. The same connection
    // is used again, so it must remain usable after the first error.
    bo(QStringLiteral("ALTER TABLE PV_CAIXAS DROP COLUMN VERSAO_PDV"));
    try {
        shell::LeConfigCaixaERP(*b, QStringLiteral("900000001"), QStringLiteral("1"));
        ADD_FAILURE() << "no error";
    } catch (const shell::ErroRetaguarda& e) {
        EXPECT_TRUE(e.mensagem().startsWith(QStringLiteral(
            "Erro ao atualizar versão do KestroPDV SAT na base de Retaguarda. Msg Original: ")));
    }
}

} // namespace
