// Loads a 100,000-product file with the capture import and the same rows
// with the sqlite3 shell (one transaction), each replacing a catalogue of the
// same size, and prints the median times and their ratio.
#include "admin/Admin.h"
#include "data/ProcedimentosLocais.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Prompt.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "shell/CapturaProdutos.h"
#include "tests/import/ArquivoProdutos.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kpdv;

namespace {

constexpr int kProdutos = 100000;
// An odd count, so that mediana() returns a true middle value.
constexpr int kRodadas = 3;

// The accented words make the two outputs pass through text conversion with characters beyond
// ASCII.
const char* const kPalavras[] = {"ARROZ",    "FEIJAO",   "ACUCAR",  "CAFE", "OLEO",      "SABAO",
                                 "LEITE",    "MACARRAO", "FARINHA", "SAL",  "BISCOITO",  "DETERGENTE",
                                 "SHAMPOO",  "CERVEJA",  "AGUA",    "SUCO", "MARGARINA", "QUEIJO",
                                 "PRESUNTO", "ÓLEO",     "PÃO",     "MAÇÃ"};

// Quotes inside the text are doubled, as SQL asks: D'AGUA becomes 'D''AGUA'.
QString literal(const QString& s) {
    return QLatin1Char('\'') + QString(s).replace(u'\'', QStringLiteral("''")) + QLatin1Char('\'');
}

// The value the shell writes: texts quoted, numbers with a point.
QString valorSql(const char* coluna, const QString& v) {
    // Columns that must go out quoted. A text column added to test::kColunasProduto has to be
    // listed here too, or its value would enter the script as a bare word or a number.
    static const QStringList textos = {"PROCOD",          "PRODES",        "PROUND",     "PROTXTFISAPLTOD",
                                       "PROOBRFATUNDAUX", "DESCR_IMP",     "PRONCM",     "PROCST_ICMS",
                                       "PROCST_PIS",      "PROCST_COFINS", "PROCST_IPI", "PROORIGEM_MERC",
                                       "PROCFOP",         "PROCODBARPE"};
    if (textos.contains(QString::fromLatin1(coluna))) return literal(v);
    // The capture file uses a decimal comma: 12,05 has to become 12.05, because in SQL the comma
    // would split it into two values.
    return QString(v).replace(u',', u'.');
}

// Takes a copy, so sorting leaves the caller's order alone. The vector mustn't be empty; with an
// even count the upper of the two middle values is returned.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Feeds the script to the sqlite3 program through standard input. With -bail the shell stops at
// the first failing statement and ends with an error code, so a half-run script isn't taken for a
// timing. The -1 lifts the default 30-second limit of waitForFinished().
bool sqlite3(const QString& banco, const QString& script, QString& erro) {
    QProcess p;
    p.setStandardInputFile(script);
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), banco});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        // errorString() covers the case in which the program can't be started and has written
        // nothing to its error output.
        erro = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return false;
    }
    return true;
}

// Answers prompts without a window, so that the run never waits for a person: questions get their
// default and text requests get no value.
class SemCaixas : public Prompt {
    void show(const QString&, const QString&, Icon) override {}
    bool confirm(const QString&, const QString&, bool d) override { return d; }
    std::optional<QString> input(const QString&, const QString&, const QString&, bool) override { return {}; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    SemCaixas caixas;
    setPrompt(&caixas);
    // Holds the database, the capture folder, the scripts and the logs, and is deleted with its
    // contents when main returns.
    QTemporaryDir dir;
    const QString programa = dir.filePath(QStringLiteral("pdv"));
    const QString captura = dir.filePath(QStringLiteral("cap"));
    QDir().mkpath(captura);
    {
        // The admin's init command prepares the program folder used by the connection below. It
        // takes its streams from strings; its error text is shown only if it fails.
        QString in, out, err;
        QTextStream sin(&in), sout(&out), serr(&err);
        if (admin::Executa({QStringLiteral("--dir"), programa, QStringLiteral("init")}, sin, sout, serr) !=
            0) {
            std::fprintf(stderr, "init: %s\n", qPrintable(err));
            return 1;
        }
    }
    LogGeral::instance().setFolder(dir.filePath(QStringLiteral("Logs")));

    // The file and the shell's script with the same rows.
    QStringList linhas;
    // Deletes and inserts inside a single transaction, so the shell commits once for the whole
    // load.
    QString script = QStringLiteral("BEGIN;\nDELETE FROM PRODUTOS;\n");
    QString colunas;
    // The same list sets the order of the values further down, so names and values stay in step.
    for (const auto& c : test::kColunasProduto)
        colunas += (colunas.isEmpty() ? QString() : QStringLiteral(",")) + QString::fromLatin1(c.nome);
    const int nPalavras = int(sizeof kPalavras / sizeof *kPalavras);
    for (int i = 1; i <= kProdutos; ++i) {
        QString descricao;
        // Picks four words by arithmetic instead of at random, so each run loads the same data.
        // For i = 1 the indexes are 8, 20, 11 and 2: FARINHA PÃO DETERGENTE ACUCAR. The number
        // added after the loop makes the description unique.
        for (int k = 0; k < 4; ++k)
            descricao +=
                QString::fromUtf8(kPalavras[(i * 7 + k * 13 + i / (k + 1)) % nPalavras]) + QLatin1Char(' ');
        descricao += QString::number(i);
        test::Campos p = test::produtoValido(i, descricao);
        // The cents are padded to two digits: product 5 costs 5,05 and product 1234 costs 234,34.
        p[QStringLiteral("PROVEN")] =
            QStringLiteral("%1,%2").arg(i % 500).arg(i % 100, 2, 10, QLatin1Char('0'));
        linhas << test::registroProduto(p);
        // Taken from the same p as the line for the capture file, so both sides load equal rows.
        QStringList valores;
        for (const auto& c : test::kColunasProduto)
            valores << valorSql(c.nome, p.value(QString::fromLatin1(c.nome)));
        script += QStringLiteral("INSERT INTO PRODUTOS (") + colunas + QStringLiteral(") VALUES (") +
                  valores.join(QLatin1Char(',')) + QStringLiteral(");\n");
    }
    script += QStringLiteral("COMMIT;\n");
    const QByteArray arquivo = test::arquivoProdutos(linhas);
    const QString scriptArq = dir.filePath(QStringLiteral("load.sql"));
    {
        QFile f(scriptArq);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(script.toUtf8());
    }
    db::Connection conexao(programa + QStringLiteral("/KestroPdv.udl"));
    conexao.open();
    conexao.setProcedures(data::ProcedimentosLocais());
    // Tells the import where to look: the capture folder, with its closing slash, and the file
    // name without the extension, which matches PRODUTOS.txt below.
    conexao.exec(QStringLiteral("UPDATE PARAMETRO SET PARDIRCAPMONITOR = ?, PARNOMARQCAPPRO = 'PRODUTOS'"),
                 {captura + QLatin1Char('/')});
    // The shell with the description index rebuilt once instead of per-row triggers.
    const QString scriptReconstrucao = dir.filePath(QStringLiteral("load_rebuild.sql"));
    {
        // Works on a copy, as the plain script is still needed for the other measurement.
        QString s = script;
        s.replace(QStringLiteral("BEGIN;\n"),
                  QStringLiteral("BEGIN;\nDROP TRIGGER PRODUTOS_FTS_AI;\nDROP TRIGGER PRODUTOS_FTS_AD;\n"
                                 "DROP TRIGGER PRODUTOS_FTS_AU;\n"));
        // The FTS5 rebuild command fills the index again from its content table in a single pass,
        // after the rows are in.
        QString fim = QStringLiteral("INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS) VALUES('rebuild');\n");
        // Reads the triggers' own definitions from the database, so the script puts back exactly
        // what it drops. Without them the next round's DROP TRIGGER would fail and the index would
        // stop following the table.
        db::Dataset gatilhos(conexao,
                             QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND "
                                            "name LIKE 'PRODUTOS_FTS%'"));
        gatilhos.open();
        for (; !gatilhos.eof(); gatilhos.next())
            fim += gatilhos.asString(QStringLiteral("sql")) + QStringLiteral(";\n");
        // Placed before the COMMIT, so the drop, the load, the rebuild and the new triggers take
        // effect together.
        s.replace(QStringLiteral("COMMIT;\n"), fim + QStringLiteral("COMMIT;\n"));
        QFile f(scriptReconstrucao);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(s.toUtf8());
    }

    const QString entrada = captura + QStringLiteral("/PRODUTOS.txt");
    // Writes the capture file, runs one import and returns its time in milliseconds, or -1 on
    // failure. The file is written anew on each call and before the clock starts, so its cost
    // isn't counted.
    const auto importa = [&]() -> double {
        QFile f(entrada);
        if (!f.open(QIODevice::WriteOnly) || f.write(arquivo) != arquivo.size()) return -1;
        // Written long before the load, as the back office's file is: no wait for it to settle.
        if (!f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime))
            return -1;
        f.close();
        shell::ImportadorProdutos importador(conexao, QStringLiteral("BENCH"));
        db::Dataset parametros(conexao);
        QElapsedTimer t;
        t.start();
        const auto r = importador.Executa(parametros);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // A load that was skipped or came up short would look fast, so the time counts only if all
        // 100,000 products went in.
        if (r.situacao != shell::ResultadoCaptura::Situacao::Carregado || r.produtos != kProdutos) {
            std::fprintf(stderr, "import failed: %s\n", qPrintable(r.linhasLog.join(QLatin1Char('\n'))));
            return -1;
        }
        return ms;
    };

    if (importa() < 0) return 1; // both sides then replace a full catalogue
    // Closed so that the file is copied while this connection isn't using it. The copy already
    // holds the full catalogue and gives the shell its own database to work on, apart from the
    // import's.
    conexao.close();
    const QString bancoShell = dir.filePath(QStringLiteral("shell.db"));
    QFile::copy(programa + QStringLiteral("/KestroPdv.db"), bancoShell);
    conexao.open();

    std::vector<double> nossos, shell, shellReconstrucao;
    // The three loads take turns within a round, so a slow spell of the machine is less likely to
    // fall on just one of them.
    for (int r = 0; r < kRodadas; ++r) {
        const double ms = importa();
        if (ms < 0) return 1;
        nossos.push_back(ms);
        QString erro;
        // The shell's time includes starting the process and reading the script, while the
        // import's starts once the importer exists.
        QElapsedTimer t;
        t.start();
        if (!sqlite3(bancoShell, scriptArq, erro)) {
            std::fprintf(stderr, "sqlite3: %s\n", qPrintable(erro));
            return 1;
        }
        shell.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        // Runs on the database the plain script has just filled, so it too replaces a catalogue of
        // the same size.
        if (!sqlite3(bancoShell, scriptReconstrucao, erro)) {
            std::fprintf(stderr, "sqlite3: %s\n", qPrintable(erro));
            return 1;
        }
        shellReconstrucao.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double a = mediana(nossos), b = mediana(shell), c = mediana(shellReconstrucao);
    std::printf("product import of %d products (median of %d runs)\n", kProdutos, kRodadas);
    std::printf("  capture import:                         %8.0f ms\n", a);
    std::printf("  sqlite3 shell, one transaction:         %8.0f ms\n", b);
    std::printf("  sqlite3 shell, index rebuilt once:      %8.0f ms (reference)\n", c);
    // Below 1 the import is faster than the shell: 3000 ms against 2500 ms prints 1.20. The target
    // is only shown and doesn't change the exit code.
    std::printf("  ratio import/shell: %.2f (target <= 1.50)\n", a / b);
    std::printf("  ratio import/shell with rebuild: %.2f\n", a / c);
    return 0;
}
