/*
 * Checks how init treats the program folder: what it does when the key is lost, which permissions
 * it leaves on the files, and what the tool refuses to store. Most tests run commands on a
 * temporary folder and then look at the files or at the database through a new connection. The
 * order inside a test matters, since a first init has to create the database, the key and the
 * settings that later steps damage or query. The last test starts the real program in a process of
 * its own.
 */
#include "admin/Admin.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "tests/support/TempDir.h"

#include "tests/admin/Roda.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kpdv;
using test::Resultado;
using test::roda;

namespace {

// Uses lstat, so for a link it gives the mode of the link and not of its target. The mask keeps
// the permission bits with the setuid, setgid and sticky ones. A missing file gives -1, which
// equals no mode.
int modo(const QString& caminho) {
    struct stat st {};
    if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

class Init : public ::testing::Test {
protected:
    test::TempDir dir;
    QString arq(const char* nome) const { return dir.file(QString::fromLatin1(nome)); }
    Resultado init(QStringList extra = {}) {
        return roda(dir.path(), QStringList{QStringLiteral("init")} + extra);
    }
    // A new connection for each query, so that none is left open while init or another command
    // works on the folder.
    QVariant valor(const QString& sql) {
        db::Connection c(arq("KestroPdv.udl"));
        c.open();
        return c.scalar(sql);
    }
};

TEST_F(Init, LostKeyWithSealedValuesNeedsNewKeyAndClearsThem) {
    ASSERT_EQ(init().codigo, 0);
    ASSERT_EQ(roda(dir.path(), {"param", "set", "SAT_COD_ATIVACAO", "12345678"}).codigo, 0);
    ASSERT_EQ(roda(dir.path(), {"param", "set", "REDE_PROXY_SENHA", "proxy!"}).codigo, 0);
    // This one is stored without a seal and serves as the contrast: it must outlive the change of
    // key.
    ASSERT_EQ(roda(dir.path(), {"param", "set", "REDE_USUARIO", "loja"}).codigo, 0);
    ASSERT_EQ(roda(dir.path(), {"param", "set", "NFCE_CSC", "CSC-DA-LOJA"}).codigo, 0);
    ASSERT_TRUE(QFile::remove(arq("KestroPdv.key")));

    // Without the key the sealed values cannot be opened, so a plain init must name them, point to
    // --new-key and stop. The next checks see that it made no key and left the sealed value where
    // it was.
    const Resultado recusa = init();
    EXPECT_NE(recusa.codigo, 0);
    EXPECT_TRUE(recusa.erro.contains("PARAMETROS_SAT.SAT_COD_ATIVACAO")) << recusa.erro.toStdString();
    EXPECT_TRUE(recusa.erro.contains("PARAMETROS_SAT.REDE_PROXY_SENHA"));
    EXPECT_TRUE(recusa.erro.contains("PARAMETROS_NFCE.NFCE_CSC"));
    EXPECT_TRUE(recusa.erro.contains("--new-key"));
    EXPECT_FALSE(QFile::exists(arq("KestroPdv.key")));
    EXPECT_TRUE(Segredo::selado(valor("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT").toString()));

    const Resultado nova = init({"--new-key"});
    ASSERT_EQ(nova.codigo, 0) << nova.erro.toStdString();
    EXPECT_TRUE(nova.saida.contains("PARAMETROS_SAT.SAT_COD_ATIVACAO")) << nova.saida.toStdString();
    EXPECT_TRUE(QFile::exists(arq("KestroPdv.key")));
    // The sealed values become NULL, not empty text, as nothing can be recovered from them with
    // another key.
    EXPECT_TRUE(valor("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT").isNull());
    EXPECT_TRUE(valor("SELECT REDE_PROXY_SENHA FROM PARAMETROS_SAT").isNull());
    EXPECT_TRUE(valor("SELECT NFCE_CSC FROM PARAMETROS_NFCE").isNull());
    EXPECT_EQ(valor("SELECT REDE_USUARIO FROM PARAMETROS_SAT").toString(), "loja");

    // Typed again, it seals with the new key.
    ASSERT_EQ(roda(dir.path(), {"param", "set", "SAT_COD_ATIVACAO", "87654321"}).codigo, 0);
    // The value is shown masked even when it can be opened.
    EXPECT_EQ(roda(dir.path(), {"param", "get", "SAT_COD_ATIVACAO"}).saida.trimmed(), "********");
    // An init with no option passes again, since what is sealed now belongs to the key in the
    // folder.
    EXPECT_EQ(init().codigo, 0);
}

TEST_F(Init, LostKeyWithoutSealedValuesIsSimplyRemade) {
    ASSERT_EQ(init().codigo, 0);
    ASSERT_TRUE(QFile::remove(arq("KestroPdv.key")));
    // With nothing sealed there is nothing to lose, so the key is made again without asking for
    // --new-key.
    const Resultado r = init();
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(QFile::exists(arq("KestroPdv.key")));
}

TEST_F(Init, TightensExistingFilesToOwnerOnly) {
    ASSERT_EQ(init().codigo, 0);
    dir.write("Logs/LOG_GERAL.txt", "x\n");
    dir.write("Retaguarda.udl", "[oledb]\n");
    // A connection held open keeps the WAL and the shared-memory file.
    db::Connection aberta(arq("KestroPdv.udl"));
    aberta.open();
    // A write is needed, not just an open connection, for the WAL to be there when the list below
    // is changed to 0644.
    aberta.exec(QStringLiteral("UPDATE PARAMETRO SET PAREMP = 'LOJA'"));
    const QStringList arquivos = {arq("KestroPdv.db"),   arq("KestroPdv.db-wal"),  arq("KestroPdv.db-shm"),
                                  arq("KestroPdv.ini"),  arq("KestroPdv.key"),     arq("KestroPdv.udl"),
                                  arq("Retaguarda.udl"), arq("Logs/LOG_GERAL.txt")};
    for (const QString& a : arquivos)
        ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0644), 0) << a.toStdString();
    // The folder is checked apart from the files because it must end at 0700: without the execute
    // bit its owner could not enter it.
    ASSERT_EQ(::chmod(QFile::encodeName(arq("Logs")).constData(), 0755), 0);
    // A link is not followed: what it points at is not the program's.
    const QString alheio = dir.write("alheio.txt", "y");
    ::chmod(QFile::encodeName(alheio).constData(), 0644);
    ASSERT_TRUE(QFile::link(alheio, arq("Logs/link.txt")));

    const Resultado r = init();
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    for (const QString& a : arquivos) {
        EXPECT_EQ(modo(a), 0600) << a.toStdString();
        // Every file that was tightened must also be named in the output.
        EXPECT_TRUE(r.saida.contains(a)) << a.toStdString();
    }
    EXPECT_EQ(modo(arq("Logs")), 0700);
    // The mode of the link's target is read directly, to show that init did not change it through
    // the link.
    EXPECT_EQ(modo(alheio), 0644);

    // Nothing left to tighten: nothing said.
    EXPECT_FALSE(init().saida.contains("Permissões"));
}

// What the checkout refuses, the admin tool refuses too, and stores nothing.
TEST_F(Init, AdminRefusesWhatTheCheckoutRefuses) {
    ASSERT_EQ(init().codigo, 0);
    // COALESCE is needed because joining a NULL with || makes the whole text NULL, and the
    // comparison would then say nothing about PARDESCMAX.
    const QString antes = valor("SELECT PARDESCMAX || '|' || COALESCE(SAT_COD_ATIVACAO, '') FROM PARAMETRO, "
                                "PARAMETROS_SAT")
                              .toString();
    struct Caso {
        QStringList args;
        QString entrada;
    };
    // The first two names hide a zero-width space and a right-to-left override, so they would look
    // like other names on screen. The others go past a limit: a password and a PARSENDSCINC of 65
    // characters, a negative discount, and activation codes of 100000 and of 4 digits, where 8 are
    // accepted above.
    const Caso casos[] = {
        {{"user", "add", QStringLiteral("ANA\u200BMARIA")}, "x\n"},
        {{"user", "add", QStringLiteral("\u202EANIRAM")}, "x\n"},
        {{"user", "add", "MARIA"}, QString(65, u'S') + "\n"},
        {{"param", "set", "PARDESCMAX", "-5"}, {}},
        {{"param", "set", "SAT_COD_ATIVACAO", QString(100000, u'7')}, {}},
        {{"param", "set", "SAT_COD_ATIVACAO", "1234"}, {}},
        {{"param", "set", "PARSENDSCINC", QString(65, u'S')}, {}},
    };
    for (const Caso& c : casos) {
        QString in = c.entrada, out, err;
        QTextStream sin(&in), sout(&out), serr(&err);
        // Calls the tool's entry function directly with streams in memory, so the password line
        // comes from the case itself.
        const int rc = admin::Executa(QStringList{"--dir", dir.path()} + c.args, sin, sout, serr);
        // The arguments are cut to 60 characters because one of them has 100000.
        EXPECT_NE(rc, 0) << c.args.join(u' ').left(60).toStdString();
        EXPECT_FALSE(err.isEmpty());
    }
    db::Connection c(arq("KestroPdv.udl"));
    c.open();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM USUARIOS").toInt(), 0);
    EXPECT_EQ(
        c.scalar("SELECT PARDESCMAX || '|' || COALESCE(SAT_COD_ATIVACAO, '') FROM PARAMETRO, PARAMETROS_SAT")
            .toString(),
        antes);
    // The init above named no manager, so both the users and the audit records start at zero and
    // must still be there.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM TLOG_CADASTRO").toInt(), 0);

    // The manager's name given to init follows the same rule as user add: an invisible direction
    // mark is refused.
    const Resultado gerente = roda(dir.path(), {"init", "--manager", QStringLiteral("CH\u200EEFE")});
    EXPECT_NE(gerente.codigo, 0);
}

// The real program creates every file owner-only from the start.
TEST_F(Init, ProgramCreatesFilesOwnerOnly) {
    QProcess p;
    p.start(QStringLiteral(KPDV_ADMIN_BIN), {"--dir", dir.path(), "init"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString saida = QString::fromLocal8Bit(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // No word about permissions means that init found nothing to tighten, so the files had the
    // right mode when they were created and were not corrected afterwards.
    EXPECT_FALSE(saida.contains("Permissões")) << saida.toStdString();
    for (const char* a : {"KestroPdv.db", "KestroPdv.ini", "KestroPdv.key", "KestroPdv.udl"})
        EXPECT_EQ(modo(arq(a)), 0600) << a;
}

} // namespace
