#include "admin/Admin.h"
#include "data/Migrations.h"
#include "data/ProcedimentosLocais.h"
#include "foundation/BiblioPDV.h"
#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "shell/CapturaProdutos.h"
#include "tests/import/ArquivoProdutos.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QTextStream>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace kpdv;
using shell::ResultadoCaptura;
using Situacao = shell::ResultadoCaptura::Situacao;

namespace {

const QString kErroPrefixo = QStringLiteral("Erro ao capturar arquivo de Produtos - Mensagem original: ");

struct Admin {
    int codigo;
    QString saida;
    QString erro;
};

Admin roda(const QString& pasta, const QStringList& args) {
    QString in, out, err;
    QTextStream sin(&in), sout(&out), serr(&err);
    const int rc = admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + args, sin, sout, serr);
    sout.flush();
    serr.flush();
    return {rc, out, err};
}

class Captura : public ::testing::Test {
protected:
    test::TempDir programa;
    test::TempDir pastaCaptura;
    std::unique_ptr<db::Connection> banco;
    test::RecordingPrompt caixas;

    void SetUp() override {
        const Admin r = roda(programa.path(), {QStringLiteral("init")});
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
        banco = std::make_unique<db::Connection>(programa.file(QStringLiteral("KestroPdv.udl")));
        banco->open();
        banco->setProcedures(data::ProcedimentosLocais());
        LogGeral::instance().reset();
        LogGeral::instance().setFolder(programa.file(QStringLiteral("Logs")));
        parametros(pasta(), QStringLiteral("PRODUTOS"), QStringLiteral("S"));
    }
    void TearDown() override {
        LogGeral::instance().reset();
        LogGeral::instance().setFolder({});
    }

    QString pasta() const { return pastaCaptura.path() + QLatin1Char('/'); }
    QString entrada() const { return pastaCaptura.file(QStringLiteral("PRODUTOS.txt")); }
    QString copia() const { return pastaCaptura.file(QStringLiteral("CAP.txt")); }

    void parametros(const QString& dir, const QString& nome, const QString& tributoLei) {
        banco->exec(QStringLiteral("UPDATE PARAMETRO SET PARDIRCAPMONITOR = ?, PARNOMARQCAPPRO = ?, "
                                   "HAB_TRIB_LEI_TRANSP = ?"),
                    {dir, nome, tributoLei});
    }
    void escreve(const QStringList& linhas) {
        pastaCaptura.write(QStringLiteral("PRODUTOS.txt"), test::arquivoProdutos(linhas));
    }
    void escreveBytes(const QByteArray& bytes) { pastaCaptura.write(QStringLiteral("PRODUTOS.txt"), bytes); }

    QString emCarga() const { return pastaCaptura.file(QStringLiteral("PRODUTOS.txt.capturando")); }

    // Files written by the tests are complete: no wait for them to settle,
    // unless a test asks for one.
    ResultadoCaptura importa(std::chrono::milliseconds estabilidade = {},
                             shell::AcompanhamentoCaptura acompanhamento = {}) {
        shell::ImportadorProdutos importador(*banco, QStringLiteral("GERENTE"));
        importador.setIntervaloEstabilidade(estabilidade);
        importador.setAcompanhamento(std::move(acompanhamento));
        db::Dataset parametrosDs(*banco);
        return importador.Executa(parametrosDs);
    }
    static QByteArray conteudo(const QString& arquivo) {
        QFile f(arquivo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void acrescenta(const QString& arquivo, const QByteArray& bytes) {
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }
    // The catalogue file of the given internal codes.
    static QByteArray arquivoCom(std::initializer_list<int> codigos) {
        QStringList linhas;
        for (int c : codigos)
            linhas << test::registroProduto(test::produtoValido(c));
        return test::arquivoProdutos(linhas);
    }
    QStringList codigos() {
        db::Dataset ds(*banco, QStringLiteral("SELECT PROCODINT FROM PRODUTOS ORDER BY PROCODINT"));
        ds.open();
        QStringList r;
        for (; !ds.eof(); ds.next())
            r << ds.asString(QStringLiteral("PROCODINT"));
        return r;
    }
    QStringList buscaDescricao(const QString& texto) {
        db::Dataset ds(*banco,
                       QStringLiteral("SELECT P.PROCODINT FROM PRODUTOS P JOIN PRODUTOS_FTS F ON "
                                      "F.rowid = P.PROCODINT WHERE PRODUTOS_FTS MATCH :p ORDER BY 1"));
        ds.setParam(QStringLiteral("p"), data::PadraoBuscaDescricao(data::SemAcento(texto)));
        ds.open();
        QStringList r;
        for (; !ds.eof(); ds.next())
            r << ds.asString(QStringLiteral("PROCODINT"));
        return r;
    }
    // A good catalogue of products 1 and 2 already loaded, its copy left as CAP.txt.
    void catalogoAnterior() {
        escreve({test::registroProduto(test::produtoValido(1, QStringLiteral("FEIJAO CARIOCA"))),
                 test::registroProduto(test::produtoValido(2, QStringLiteral("CAFE TORRADO")))});
        ASSERT_EQ(importa().situacao, Situacao::Carregado);
        LogGeral::instance().reset();
        caixas.clear();
    }
    // The general log line written last (framed: separator, line, separator).
    QString ultimaLinhaLog() const {
        const QStringList l = LogGeral::instance().lines();
        return l.size() >= 2 ? l.at(l.size() - 2).section(QStringLiteral(" - "), 1) : QString();
    }
};

TEST_F(Captura, LoadsEveryColumnRenamesFileAndRecordsTheCapture) {
    test::Campos p = test::produtoValido(42, QStringLiteral("AÇÚCAR REFINADO ÁGUA É ÔNIBUS"));
    p[QStringLiteral("PROUND")] = QStringLiteral("KGX");      // kept to the column's two characters
    p[QStringLiteral("PROVRCUSTO")] = QStringLiteral("0,00"); // zero: not written
    p[QStringLiteral("PROVEN")] = QStringLiteral("1234,5");
    escreve({test::registroProduto(p), QStringLiteral("XYZ qualquer coisa"), QString(),
             test::registroProduto(test::produtoValido(43))});

    const ResultadoCaptura r = importa();
    EXPECT_EQ(r.situacao, Situacao::Carregado);
    EXPECT_EQ(r.produtos, 2);
    EXPECT_EQ(codigos(), (QStringList{"42", "43"}));

    db::Dataset ds(*banco, QStringLiteral("SELECT * FROM PRODUTOS WHERE PROCODINT = 42"));
    ds.open();
    const QHash<QString, QString> textos = {
        {"PROCOD", "7890042"},    {"PRODES", "AÇÚCAR REFINADO ÁGUA É ÔNIBUS"},
        {"PROUND", "KG"},         {"PROTXTFISAPLTOD", "N"},
        {"PROOBRFATUNDAUX", "N"}, {"DESCR_IMP", "AÇÚCAR REFINADO ÁGUA É ÔNIBUS"},
        {"PRONCM", "10063021"},   {"PROCST_ICMS", "000"},
        {"PROCST_PIS", "01"},     {"PROCST_COFINS", "01"},
        {"PROCST_IPI", "99"},     {"PROORIGEM_MERC", "0"},
        {"PROCFOP", "5102"},      {"PROCODBARPE", "7891000000042"}};
    for (auto it = textos.begin(); it != textos.end(); ++it)
        EXPECT_EQ(ds.asString(it.key()), it.value()) << it.key().toStdString();
    const QHash<QString, QString> numeros = {{"PROALI", "18"},         {"PROVEN", "1234.50"},
                                             {"PROREDICM", "0"},       {"PRODESC", "5"},
                                             {"PROVRCMS", "0.3"},      {"PROFATOR", "1"},
                                             {"PROPE", "6"},           {"TRIB_LEI_TRANSP", "13.45"},
                                             {"PROALIQ_PIS", "1.65"},  {"PROALIQ_COFINS", "7.6"},
                                             {"PROALIQ_IPI", "0"},     {"PROFATOR_QTD_TRIB", "1"},
                                             {"PROVLR_IPI_PAUTA", "0"}};
    for (auto it = numeros.begin(); it != numeros.end(); ++it)
        EXPECT_EQ(ds.asDecimal(it.key()), Decimal::parse(it.value())) << it.key().toStdString();
    EXPECT_TRUE(ds.value(QStringLiteral("PROVRCUSTO")).isNull());

    EXPECT_FALSE(QFile::exists(entrada()));
    EXPECT_TRUE(QFile::exists(copia()));
    EXPECT_EQ(banco->scalar(QStringLiteral("SELECT USUARIO FROM TLOG_CAPTURA")).toString(),
              QStringLiteral("GERENTE"));

    const QStringList log = LogGeral::instance().lines();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.at(0), QString(167, QLatin1Char('-')));
    EXPECT_EQ(ultimaLinhaLog(), QStringLiteral("Captura de Arquivo de Produtos - ") + entrada() + copia());
    EXPECT_TRUE(LogGeral::instance().pendingLines().isEmpty()) << "the line is saved at once";
    EXPECT_TRUE(caixas.calls().isEmpty());

    // The description index follows the new catalogue, and keeps following it.
    EXPECT_EQ(buscaDescricao(QStringLiteral("ÔNIBUS")), QStringList{"42"});
    banco->exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PRODES) VALUES (99, 'MANTEIGA')"));
    EXPECT_EQ(buscaDescricao(QStringLiteral("MANTEIG")), QStringList{"99"});
}

TEST_F(Captura, SecondFileReplacesCatalogueAndProcessedCopy) {
    catalogoAnterior();
    const QByteArray copiaAntiga = [this] {
        QFile f(copia());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    escreve({test::registroProduto(test::produtoValido(7, QStringLiteral("LEITE INTEGRAL")))});
    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_EQ(codigos(), QStringList{"7"});
    EXPECT_TRUE(buscaDescricao(QStringLiteral("FEIJAO")).isEmpty());
    EXPECT_EQ(buscaDescricao(QStringLiteral("LEITE")), QStringList{"7"});
    QFile f(copia());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), copiaAntiga);
}

TEST(CapturaNomes, InputAndProcessedCopyFollowTheBaseName) {
    struct Caso {
        const char* base;
        const char* entrada;
        const char* processado;
    };
    const Caso casos[] = {
        {"PRODUTOS", "/cap/PRODUTOS.txt", "/cap/CAP.txt"},
        {"PROD.LOJA1", "/cap/PROD.LOJA1.txt", "/cap/PROD.CAP.txt"},
        {"A.B.C", "/cap/A.B.C.txt", "/cap/A.CAP.txt"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(shell::ArquivoCapturaProdutos(QStringLiteral("/cap/"), QString::fromLatin1(c.base)),
                  QString::fromLatin1(c.entrada));
        EXPECT_EQ(shell::ArquivoCapturaProcessado(QStringLiteral("/cap/"), QString::fromLatin1(c.base)),
                  QString::fromLatin1(c.processado));
    }
}

TEST_F(Captura, TaxBurdenColumnIsReadOnlyWhenEnabled) {
    parametros(pasta(), QStringLiteral("PRODUTOS"), QStringLiteral("N"));
    test::Campos p = test::produtoValido(5);
    p[QStringLiteral("TRIB_LEI_TRANSP")] = QStringLiteral("não lido");
    escreve({test::registroProduto(p)});
    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_TRUE(banco->scalar(QStringLiteral("SELECT TRIB_LEI_TRANSP FROM PRODUTOS")).isNull());
}

TEST_F(Captura, RecordWithBadRateReductionOrFactorIsSkippedWithItsMessage) {
    const char* campos[] = {"PROALI", "PROREDICM", "PROFATOR", "PROPE"};
    QStringList linhas;
    int codigo = 10;
    for (const char* campo : campos) {
        test::Campos p = test::produtoValido(++codigo);
        p[QString::fromLatin1(campo)] = QStringLiteral("abc");
        linhas << test::registroProduto(p);
    }
    test::Campos branco = test::produtoValido(++codigo);
    branco[QStringLiteral("PROALI")] = QString(); // blank is not a number either
    linhas << test::registroProduto(branco) << test::registroProduto(test::produtoValido(1));
    escreve(linhas);

    const ResultadoCaptura r = importa();
    EXPECT_EQ(r.situacao, Situacao::Carregado);
    EXPECT_EQ(r.descartados, 5);
    EXPECT_EQ(codigos(), QStringList{"1"});
    const QString prefixo = QStringLiteral("Erro na captura do arquivo de Produtos\r<");
    const QString sufixo = QStringLiteral("> - Informe ao Administrador do Sistema");
    EXPECT_EQ(caixas.texts(), (QStringList{prefixo + "PROALI" + sufixo, prefixo + "PROREDICM" + sufixo,
                                           prefixo + "PROFATOR" + sufixo, prefixo + "PROPE" + sufixo,
                                           prefixo + "PROALI" + sufixo}));
    for (const auto& c : caixas.calls()) {
        EXPECT_EQ(c.caption, QStringLiteral("Aviso do Sistema"));
        EXPECT_EQ(c.icon, Prompt::Icon::Information);
    }
    EXPECT_TRUE(QFile::exists(copia()));
}

// The IBS/CBS code and class: read when the record carries them, the
// defaults for a file older than the fields or blank ones, and a code of the
// wrong shape skips the record naming its field.
TEST_F(Captura, TaxReformClassIsReadWhenPresentAndDefaultsOtherwise) {
    struct Caso {
        int codigo;
        const char *cst, *classe; // nullptr: the record ends before the field
    };
    const Caso casos[] = {{1, nullptr, nullptr}, {2, "410", "410999"}, {3, "", ""},
                          {4, "000", "12345"},   {5, "4A0", "410999"}, {6, "200", "20000A"}};
    QStringList linhas;
    for (const Caso& c : casos) {
        test::Campos p = test::produtoValido(c.codigo);
        if (c.cst) p[QStringLiteral("PROCST_IBSCBS")] = QString::fromLatin1(c.cst);
        if (c.classe) p[QStringLiteral("PROCCLASSTRIB")] = QString::fromLatin1(c.classe);
        linhas << test::registroProduto(p);
    }
    EXPECT_EQ(linhas.first().size(), 414);
    escreve(linhas);

    const ResultadoCaptura r = importa();
    EXPECT_EQ(r.situacao, Situacao::Carregado);
    EXPECT_EQ(r.descartados, 3);
    db::Dataset ds(*banco, QStringLiteral("SELECT PROCODINT, PROCST_IBSCBS, PROCCLASSTRIB FROM PRODUTOS "
                                          "ORDER BY PROCODINT"));
    ds.open();
    QStringList lidos;
    for (; !ds.eof(); ds.next())
        lidos << ds.asString(QStringLiteral("PROCODINT")) + QLatin1Char(' ') +
                     ds.asString(QStringLiteral("PROCST_IBSCBS")) + QLatin1Char(' ') +
                     ds.asString(QStringLiteral("PROCCLASSTRIB"));
    EXPECT_EQ(lidos, (QStringList{"1 000 000001", "2 410 410999", "3 000 000001"}));
    const QString prefixo = QStringLiteral("Erro na captura do arquivo de Produtos\r<");
    const QString sufixo = QStringLiteral("> - Informe ao Administrador do Sistema");
    EXPECT_EQ(caixas.texts(),
              (QStringList{prefixo + "PROCCLASSTRIB" + sufixo, prefixo + "PROCST_IBSCBS" + sufixo,
                           prefixo + "PROCCLASSTRIB" + sufixo}));
}

// Prices and codes below zero and bytes Windows-1252 does not define are no
// product: the record goes with the message naming its field, the rest loads.
TEST_F(Captura, NegativePricesCodesAndUndefinedBytesSkipTheRecord) {
    struct Caso {
        const char* campo;
        QString valor;
    };
    const Caso casos[] = {
        {"PROVEN", "-12,50"},
        {"PROVRCUSTO", "-0,01"},
        {"PROCODINT", "-7"},
        {"PROALI", "-18"},
        {"PRODES", QStringLiteral("ARROZ") + QChar(0x81)},
        {"PROCOD", QStringLiteral("78") + QChar(0x8D) + QStringLiteral("90")},
        {"PROUND", QString(QChar(0x8F))},
        {"DESCR_IMP", QString(QChar(0x90)) + QStringLiteral("FEIJAO")},
        {"PROVEN", QStringLiteral("12") + QChar(0x9D) + QStringLiteral(",50")},
    };
    QStringList linhas, esperadas;
    int codigo = 100;
    for (const Caso& c : casos) {
        test::Campos p = test::produtoValido(++codigo);
        p[QString::fromLatin1(c.campo)] = c.valor;
        linhas << test::registroProduto(p);
        esperadas << QStringLiteral("Erro na captura do arquivo de Produtos\r<") +
                         QString::fromLatin1(c.campo) +
                         QStringLiteral("> - Informe ao Administrador do Sistema");
    }
    test::Campos zero = test::produtoValido(2); // zero and "-0" are not below zero
    zero[QStringLiteral("PROVEN")] = QStringLiteral("-0,00");
    zero[QStringLiteral("PROVRCUSTO")] = QStringLiteral("0,00");
    linhas << test::registroProduto(test::produtoValido(1)) << test::registroProduto(zero);
    const QByteArray arquivo = test::arquivoProdutos(linhas);
    for (const char b : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
        ASSERT_TRUE(arquivo.contains(b)) << "the file carries the raw byte";
    escreveBytes(arquivo);

    const ResultadoCaptura r = importa();
    EXPECT_EQ(r.situacao, Situacao::Carregado);
    EXPECT_EQ(r.descartados, int(std::size(casos)));
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));
    EXPECT_EQ(caixas.texts(), esperadas);
}

// Whatever is wrong with the file, the previous catalogue stays, the file
// keeps its name for the next try and the general log says why.
TEST_F(Captura, FailedFileKeepsPreviousCatalogueAndItsName) {
    struct Caso {
        const char* nome;
        QByteArray arquivo;
        const char* mensagem; // part of the log line
    };
    const auto bom = [](int codigo) { return test::registroProduto(test::produtoValido(codigo)); };
    const auto com = [](const char* campo, const QString& valor) {
        test::Campos p = test::produtoValido(30);
        p[QString::fromLatin1(campo)] = valor;
        return test::registroProduto(p);
    };
    QString utf8 = test::registroProduto(test::produtoValido(31, QStringLiteral("AÇÚCAR")));
    QByteArray binario = test::arquivoProdutos({bom(30)});
    binario.insert(50, QByteArray("\x00\x01\x02", 3));
    QByteArray controle = test::arquivoProdutos({bom(30)});
    controle[40] = '\x07';
    const Caso casos[] = {
        {"blank price", test::arquivoProdutos({bom(30), com("PROVEN", QString())}),
         "Linha 2: PROVEN não é um número válido: ''"},
        {"price with a point", test::arquivoProdutos({com("PROVEN", "12.50")}),
         "PROVEN não é um número válido: '12.50'"},
        {"price beyond the column", test::arquivoProdutos({com("PROVEN", "12345678,90")}),
         "PROVEN fora da faixa"},
        {"number with more digits than any column",
         test::arquivoProdutos({com("PROALIQ_PIS", "9999999999999999")}),
         "Linha 1: PROALIQ_PIS fora da faixa da coluna: '9999999999999999'"},
        {"cost not a number", test::arquivoProdutos({com("PROVRCUSTO", "x")}), "PROVRCUSTO não é um número"},
        {"blank internal code", test::arquivoProdutos({com("PROCODINT", QString())}),
         "PROCODINT não é um número"},
        {"bad PIS rate", test::arquivoProdutos({com("PROALIQ_PIS", "1,6,5")}), "PROALIQ_PIS não é um número"},
        {"line truncated after the price", test::arquivoProdutos({bom(30), bom(31).left(145)}),
         "Linha 2: PROVRCUSTO não é um número válido: ''"},
        {"duplicate internal code", test::arquivoProdutos({bom(30), bom(30)}),
         "Linha 2: UNIQUE constraint failed"},
        {"binary bytes", binario, "bytes nulos"},
        {"control character", controle, "caractere de controle 0x07"},
        {"UTF-8 text", (utf8 + QStringLiteral("\r\n")).toUtf8(), "UTF-8"},
        {"UTF-8 byte order mark", QByteArray("\xEF\xBB\xBF") + test::arquivoProdutos({bom(30)}), "UTF-8"},
        {"no product record", QByteArray("HDR 2024\r\nXYZ\r\n"), "nenhum registro de produto"},
        {"only skipped records", test::arquivoProdutos({com("PROFATOR", "abc")}),
         "nenhum registro de produto"},
        {"line of 70000 characters", test::arquivoProdutos({bom(30) + QString(70000, QLatin1Char('x'))}),
         "mais de 65536 caracteres"},
    };
    catalogoAnterior();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        LogGeral::instance().reset();
        escreveBytes(c.arquivo);
        const ResultadoCaptura r = importa();
        EXPECT_EQ(r.situacao, Situacao::Falhou);
        EXPECT_EQ(codigos(), (QStringList{"1", "2"}));
        EXPECT_EQ(buscaDescricao(QStringLiteral("FEIJAO")), QStringList{"1"});
        EXPECT_TRUE(QFile::exists(entrada()));
        EXPECT_TRUE(QFile::exists(copia())) << "the previous processed copy stays";
        const QString linha = ultimaLinhaLog();
        EXPECT_TRUE(linha.startsWith(kErroPrefixo)) << linha.toStdString();
        EXPECT_TRUE(linha.contains(QString::fromUtf8(c.mensagem))) << linha.toStdString();
        EXPECT_TRUE(linha.endsWith(QStringLiteral(" - ") + entrada() + copia())) << linha.toStdString();
    }
    // The triggers are back after every rollback.
    banco->exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PRODES) VALUES (99, 'MANTEIGA')"));
    EXPECT_EQ(buscaDescricao(QStringLiteral("MANTEIG")), QStringList{"99"});
}

// A kill after the claim leaves the claimed file: the next run loads it
// (before a newer file waiting beside it) and nothing is lost.
TEST_F(Captura, ClaimedFileOfAnInterruptedRunIsLoadedAgain) {
    struct Caso {
        const char* nome;
        bool maisNovoAguardando;
    };
    for (const Caso c : {Caso{"claimed file alone", false}, Caso{"newer file waiting too", true}}) {
        SCOPED_TRACE(c.nome);
        catalogoAnterior();
        const QByteArray interrompido = arquivoCom({5, 6});
        pastaCaptura.write(QStringLiteral("PRODUTOS.txt.capturando"), interrompido);
        if (c.maisNovoAguardando) escreveBytes(arquivoCom({9}));

        const ResultadoCaptura r = importa();
        EXPECT_EQ(r.situacao, Situacao::Carregado);
        EXPECT_EQ(codigos(), c.maisNovoAguardando ? QStringList{"9"} : (QStringList{"5", "6"}));
        EXPECT_EQ(conteudo(copia()), c.maisNovoAguardando ? arquivoCom({9}) : interrompido);
        EXPECT_FALSE(QFile::exists(emCarga()));
        EXPECT_FALSE(QFile::exists(entrada()));
        EXPECT_EQ(banco->scalar(QStringLiteral("SELECT COUNT(*) FROM TLOG_CAPTURA")).toInt(),
                  c.maisNovoAguardando ? 3 : 2);
        banco->exec(QStringLiteral("DELETE FROM TLOG_CAPTURA"));
    }
}

// What was read is what gets the processed name: a file put in place during
// the load keeps its name and content, and waits for the next run.
TEST_F(Captura, NewerFileArrivingDuringALoadIsLeftAlone) {
    catalogoAnterior();
    const QByteArray primeiro = arquivoCom({5}), segundo = arquivoCom({6, 7});
    escreveBytes(primeiro);
    EXPECT_EQ(importa({}, {[&] { escreveBytes(segundo); }, {}, {}}).situacao, Situacao::Carregado);
    EXPECT_EQ(codigos(), QStringList{"5"});
    EXPECT_EQ(conteudo(copia()), primeiro);
    EXPECT_EQ(conteudo(entrada()), segundo);

    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_EQ(codigos(), (QStringList{"6", "7"}));
    EXPECT_EQ(conteudo(copia()), segundo);
}

// A failed file cannot take its name back from a newer one: the newer stays
// for the next run and the failed one is kept aside, both named in the log.
TEST_F(Captura, FailedFileDoesNotReplaceANewerOne) {
    catalogoAnterior();
    test::Campos ruim = test::produtoValido(5);
    ruim[QStringLiteral("PROVEN")] = QString();
    const QByteArray falho = test::arquivoProdutos({test::registroProduto(ruim)}), novo = arquivoCom({8});
    escreveBytes(falho);
    EXPECT_EQ(importa({}, {[&] { escreveBytes(novo); }, {}, {}}).situacao, Situacao::Falhou);
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));
    EXPECT_EQ(conteudo(entrada()), novo);
    const QString recusado = pastaCaptura.file(QStringLiteral("PRODUTOS.txt.recusado"));
    EXPECT_EQ(conteudo(recusado), falho);
    EXPECT_TRUE(ultimaLinhaLog().endsWith(recusado)) << ultimaLinhaLog().toStdString();

    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_EQ(codigos(), QStringList{"8"});
}

TEST_F(Captura, FileStillBeingWrittenIsLeftForTheNextRun) {
    using namespace std::chrono_literals;
    catalogoAnterior();
    const QString aguardando =
        QStringLiteral("Captura de Produtos - Arquivo ainda em gravação; fica para a próxima captura - ") +
        entrada();

    // A writer still appending: refused before the claim.
    escreveBytes(arquivoCom({5}));
    std::atomic<bool> parar{false};
    std::thread escritor([&] {
        for (int c = 6; !parar; ++c) {
            acrescenta(entrada(), arquivoCom({c}));
            std::this_thread::sleep_for(20ms);
        }
    });
    const ResultadoCaptura r = importa(200ms);
    parar = true;
    escritor.join();
    EXPECT_EQ(r.situacao, Situacao::Aguardando);
    EXPECT_EQ(ultimaLinhaLog(), aguardando);
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));
    EXPECT_TRUE(QFile::exists(entrada()));
    EXPECT_EQ(banco->scalar(QStringLiteral("SELECT COUNT(*) FROM TLOG_CAPTURA")).toInt(), 1);

    // Written just now but finished: the short wait sees it settle and loads it.
    const QByteArray completo = conteudo(entrada());
    EXPECT_EQ(importa(200ms).situacao, Situacao::Carregado);
    EXPECT_EQ(conteudo(copia()), completo);

    // Growing while it is read (the writer kept it open past the claim):
    // the load is rolled back and the file waits under its own name.
    LogGeral::instance().reset();
    escreveBytes(arquivoCom({20}));
    const ResultadoCaptura durante = importa({}, {[&] { acrescenta(emCarga(), arquivoCom({21})); }, {}, {}});
    EXPECT_EQ(durante.situacao, Situacao::Aguardando);
    EXPECT_EQ(ultimaLinhaLog(), aguardando);
    EXPECT_EQ(codigos().size(), completo.count('\n'));
    EXPECT_EQ(conteudo(entrada()), arquivoCom({20, 21}));
    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_EQ(codigos(), (QStringList{"20", "21"}));
}

// Another process loading the claimed file holds its lock: this run leaves it be.
TEST_F(Captura, ClaimedFileLockedByAnotherProcessIsLeftAlone) {
    catalogoAnterior();
    pastaCaptura.write(QStringLiteral("PRODUTOS.txt.capturando"), arquivoCom({5}));
    const int fd = ::open(QFile::encodeName(emCarga()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    escreveBytes(arquivoCom({6}));
    EXPECT_EQ(importa().situacao, Situacao::EmAndamento);
    ::close(fd);
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));
    EXPECT_TRUE(QFile::exists(emCarga()));
    EXPECT_TRUE(QFile::exists(entrada()));
}

TEST_F(Captura, LongLineIsReadByItsColumns) {
    test::Campos p = test::produtoValido(8);
    p[QStringLiteral("PROCCLASSTRIB")] = QStringLiteral("000001"); // the record's last field
    escreve({test::registroProduto(p) + QString(9575, QLatin1Char('Z'))});
    EXPECT_EQ(importa().situacao, Situacao::Carregado);
    EXPECT_EQ(banco->scalar(QStringLiteral("SELECT PROCODBARPE FROM PRODUTOS")).toString(),
              QStringLiteral("7891000000008"));
}

TEST_F(Captura, WrongParametersAreLoggedOnEveryRun) {
    struct Caso {
        QString pasta;
        const char* nome;
        QString linha;
    };
    const Caso casos[] = {
        {pastaCaptura.path(), "PRODUTOS",
         QStringLiteral("Captura de Produtos - Diretório cadastrado incorretamente! - ") +
             pastaCaptura.path()},
        {pasta(), "PRODUTOS.TXT",
         QStringLiteral(
             "Captura de Produtos - Nome do arquivo cadastrado incorretamente! (Nome do arquivo não deve "
             "conter e extensão do mesmo). - PRODUTOS.TXT")},
        {pasta() + QStringLiteral("nao-existe/"), "PRODUTOS",
         QStringLiteral("Captura de Produtos - Diretório não encontrado! - ") + pasta() +
             QStringLiteral("nao-existe/")},
    };
    escreve({test::registroProduto(test::produtoValido(1))});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        parametros(c.pasta, QString::fromLatin1(c.nome), QStringLiteral("N"));
        for (int vez = 0; vez < 2; ++vez) {
            LogGeral::instance().reset();
            EXPECT_EQ(importa().situacao, Situacao::Falhou);
            EXPECT_EQ(ultimaLinhaLog(), c.linha);
        }
    }
    EXPECT_TRUE(codigos().isEmpty());
    EXPECT_TRUE(QFile::exists(entrada()));
}

TEST_F(Captura, NoParameterRowShowsItsMessage) {
    banco->exec(QStringLiteral("DELETE FROM PARAMETRO"));
    EXPECT_EQ(importa().situacao, Situacao::SemArquivo);
    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("Não há nenhum parâmetro cadastrado!")});
}

TEST_F(Captura, ImportStartedDuringAnotherDoesNothing) {
    escreve({test::registroProduto(test::produtoValido(1))});
    shell::ImportadorProdutos importador(*banco, QStringLiteral("GERENTE"));
    ResultadoCaptura segunda;
    importador.setAcompanhamento({[&] { segunda = importa(); }, {}, {}});
    db::Dataset p(*banco);
    EXPECT_EQ(importador.Executa(p).situacao, Situacao::Carregado);
    EXPECT_EQ(segunda.situacao, Situacao::EmAndamento);
    EXPECT_EQ(banco->scalar(QStringLiteral("SELECT COUNT(*) FROM TLOG_CAPTURA")).toInt(), 1);
    EXPECT_FALSE(shell::ImportadorProdutos::EmExecucao());
    EXPECT_EQ(importa().situacao, Situacao::SemArquivo) << "the guard is released";
}

TEST_F(Captura, AdminCommandExitCodes) {
    const QStringList cmd{QStringLiteral("import-products")};
    Admin r = roda(programa.path(), cmd);
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("Nenhum arquivo"))) << r.saida.toStdString();

    escreve({test::registroProduto(test::produtoValido(1)), test::registroProduto(test::produtoValido(2))});
    r = roda(programa.path(), cmd);
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("2 produto(s)"))) << r.saida.toStdString();
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));

    test::Campos p = test::produtoValido(3);
    p[QStringLiteral("PROVEN")] = QString();
    escreve({test::registroProduto(p)});
    r = roda(programa.path(), cmd);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.erro.trimmed(), kErroPrefixo +
                                    QStringLiteral("Linha 1: PROVEN não é um número válido: '' - ") +
                                    entrada() + copia());
    EXPECT_EQ(codigos(), (QStringList{"1", "2"}));

    r = roda(programa.path(), {QStringLiteral("import-products"), QStringLiteral("extra")});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("extra")));
}

} // namespace
