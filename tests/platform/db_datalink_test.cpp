#include "platform/db/Connection.h"
#include "platform/db/DataLink.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <sys/stat.h>

using kpdv::db::Connection;
using kpdv::db::DataLink;
using kpdv::db::Error;
using kpdv::db::Provider;
using kpdv::test::TempDir;

namespace {

QByteArray utf16le(const QString& text) {
    QStringEncoder enc(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + QByteArray(enc.encode(text));
}

const QString kWindowsUdl =
    QStringLiteral("[oledb]\r\n"
                   "; Everything after this line is an OLE DB initstring\r\n"
                   "Provider=SQLOLEDB.1;Password=s3nh@;Persist Security Info=True;User ID=sa;"
                   "Initial Catalog=RETAGUARDA;Data Source=SERVIDOR\\SQL2008\r\n");

// Runs f and returns the db::Error message it throws ("" when none).
template <typename F> QString errorOf(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(DataLink, ReadsWindowsUtf16FileWithBom) {
    TempDir dir;
    const DataLink link = DataLink::load(dir.write("KestroRetaguarda.udl", utf16le(kWindowsUdl)));
    EXPECT_EQ(link.provider(), Provider::Odbc);
    EXPECT_EQ(link.value("data source"), "SERVIDOR\\SQL2008");
    EXPECT_EQ(link.value("INITIAL CATALOG"), "RETAGUARDA");
    EXPECT_EQ(link.value("Password"), "s3nh@");
    EXPECT_EQ(link.value("Persist Security Info"), "True");
    EXPECT_EQ(link.value("absent"), "");
}

TEST(DataLink, ReadsUtf8WithAndWithoutBomAndQuotedValues) {
    const QString text =
        QStringLiteral("[oledb]\n; comment\nProvider=PostgreSQL; Data Source = 127.0.0.1:5433 ;"
                       "Password=\"a;b\"\"c\";User ID='o''neil';Initial Catalog=Lojão\n");
    for (const QByteArray& bytes : {text.toUtf8(), QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
        const DataLink link = DataLink::parse(bytes, "x.udl");
        EXPECT_EQ(link.provider(), Provider::PostgreSQL);
        EXPECT_EQ(link.value("Data Source"), "127.0.0.1:5433");
        EXPECT_EQ(link.value("Password"), "a;b\"c");
        EXPECT_EQ(link.value("User ID"), "o'neil");
        EXPECT_EQ(link.value("Initial Catalog"), QStringLiteral("Lojão"));
    }
}

TEST(DataLink, SaveWritesWindowsFormAndReadsBack) {
    TempDir dir;
    DataLink link;
    link.setValue("Provider", "PostgreSQL");
    link.setValue("Data Source", "db.loja:5432");
    link.setValue("Password", " a;\"b ");
    link.setValue("PROVIDER", "SQLite"); // same key, other spelling: replaced
    const QString path = dir.file("a.udl");
    link.save(path);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("\r\n"));

    const DataLink back = DataLink::load(path);
    EXPECT_EQ(back.provider(), Provider::SQLite);
    EXPECT_EQ(back.value("Password"), " a;\"b ");
    EXPECT_EQ(back.connectionString(), link.connectionString());

    link.save(path, true);
    EXPECT_EQ(DataLink::load(path).value("Data Source"), "db.loja:5432");
}

TEST(DataLink, BadFilesFailWithTheirPathInTheMessage) {
    TempDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"empty.udl", QByteArray(), "Arquivo de conexão inválido: "},
        {"blank.udl", utf16le("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n\r\n"),
         "Arquivo de conexão inválido: "},
        {"noprovider.udl", QByteArray("[oledb]\r\nData Source=x;User ID=y\r\n"),
         "Arquivo de conexão inválido: "},
        {"binary.udl", QByteArray("\x00\x01\xFFgarbage\x80\x81", 12), "Arquivo de conexão inválido: "},
        {"unterminated.udl", QByteArray("[oledb]\nProvider=SQLite;Password=\"abc\n"),
         "Arquivo de conexão inválido: "},
        {"lonesurrogate.udl",
         utf16le("[oledb]\r\nProvider=SQLite;Password=") + QByteArray("\x00\xD8", 2) +
             QByteArray("\r\0\n\0", 4),
         "Arquivo de conexão inválido: "},
    };
    for (const Case& c : cases) {
        const QString path = dir.write(c.name, c.bytes);
        const QString msg = errorOf([&] { DataLink::load(path); });
        EXPECT_TRUE(msg.startsWith(QString::fromUtf8(c.expected))) << c.name << ": " << msg.toStdString();
        EXPECT_TRUE(msg.contains(path)) << msg.toStdString();
    }
    const QString missing = dir.file("nao-existe.udl");
    EXPECT_EQ(errorOf([&] { DataLink::load(missing); }),
              QStringLiteral("Arquivo de conexão não encontrado: ") + missing);
}

// A saved pair line that happens to look like "[section]" still reads back.
TEST(DataLink, PairLineInBracketsReadsBack) {
    TempDir dir;
    DataLink link;
    link.setValue("[Modo", "x]");
    link.setValue("Provider", "SQLite]");
    const QString path = dir.file("colchetes.udl");
    link.save(path);
    EXPECT_EQ(DataLink::load(path).connectionString(), link.connectionString());
}

// Before, a FIFO hung the start-up and a link to /dev/zero filled the memory.
TEST(DataLink, SpecialAndHugeFilesFailAtOnceNamingTheFile) {
    TempDir dir;
    const QString fifo = dir.file("fila.udl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.file("zero.udl");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString folder = dir.file("pasta.udl");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString huge =
        dir.write("grande.udl", "[oledb]\nProvider=SQLite;Data Source=" + QByteArray(70000, 'x'));
    for (const QString& path : {fifo, zero, folder, huge}) {
        const QString msg = errorOf([&] { DataLink::load(path); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("Arquivo de conexão inválido: ") + path))
            << msg.toStdString();
    }
}

TEST(DataLink, UnknownProviderFailsAtOpenNamingTheFile) {
    TempDir dir;
    const QString path =
        dir.write("KestroPdv.udl", "[oledb]\nProvider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb\n");
    const DataLink link = DataLink::load(path);
    EXPECT_NE(errorOf([&] { (void)link.provider(); }), "");
    Connection c(path);
    const QString msg = errorOf([&] { c.open(); });
    EXPECT_TRUE(msg.contains("Microsoft.Jet.OLEDB.4.0")) << msg.toStdString();
    EXPECT_TRUE(msg.contains(path)) << msg.toStdString();
}

TEST(DataLink, SqlServerLinkBecomesAnOdbcConnectionString) {
    DataLink link = DataLink::parse(kWindowsUdl.toUtf8(), "r.udl");
    EXPECT_EQ(Connection::odbcConnectionString(link),
              "Driver={ODBC Driver 18 for SQL "
              "Server};Server=SERVIDOR\\SQL2008;Database=RETAGUARDA;Uid=sa;Pwd=s3nh@;");
    link.setValue("Driver", "FreeTDS");
    link.setValue("Password", "a;b}c");
    EXPECT_EQ(Connection::odbcConnectionString(link),
              "Driver={FreeTDS};Server=SERVIDOR\\SQL2008;Database=RETAGUARDA;Uid=sa;Pwd={a;b}}c};");
}
