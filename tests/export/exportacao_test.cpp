#include "admin/Admin.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Leiaute.h"
#include "integration/ArquivoExportacao.h"
#include "integration/GerArqRem.h"
#include "integration/GerMovTxt.h"
#include "platform/core/Cp1252.h"
#include "shell/CapturaProdutosRegistro.h"
#include "tests/admin/Roda.h"
#include "tests/data/BancoTeste.h"
#include "tests/export/Vendas.h"
#include "tests/import/ArquivoProdutos.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::integration;

namespace {

const QString Z2 = QStringLiteral("0000000000000,00"); // N(15,2) zero
const QString Z3 = QStringLiteral("000000000000,000"); // N(15,3) zero
const QString Z0 = QStringLiteral("0000000000");       // N(10,0) zero
const QDate kDia(2026, 12, 14);

QString junta(const QStringList& campos) {
    return campos.join(u' ');
}
QString a(const QString& texto, int largura) {
    return texto.leftJustified(largura, u' ');
}

// The day's file as the back office expects it, written field by field.
QStringList linhasMovimento() {
    return {
        junta({"VDA",
               "0000000001",
               "1",
               "0000000000012,50",
               Z2,
               Z2,
               Z2,
               Z2,
               "14/12/2026 10:30:00",
               "N",
               Z0,
               "0000000007",
               Z2,
               a("", 10),
               Z0,
               "0000000000000,50",
               "0000000000002,50",
               Z2,
               a("OPERADOR", 40),
               "0000000003"}),
        junta({"MOV", "0000000001", "0000000001", "14/12/2026", "0000001001", "000000000001,500",
               "0000000000005,00", a("CAIXA1", 15), "1", "0000000000003,10", Z2, "0000000000000,05", "UN ",
               "0000000000018,00", Z2}),
        junta({"MOV", "0000000001", "0000000002", "14/12/2026", "0000001002", "000000000001,000",
               "0000000000005,00", a("CAIXA1", 15), "1", Z2, Z2, Z2, "KG ", Z2, Z2}),
        junta({"VDA",
               "0000000002",
               "2",
               Z2,
               Z2,
               "0000000000020,00",
               Z2,
               Z2,
               "14/12/2026 18:05:09",
               "S",
               "0000000055",
               Z0,
               "0000000000001,23",
               "13/01/2027",
               "0000000004",
               Z2,
               Z2,
               "0000000000000,13",
               QStringLiteral("JOÃO DA SILVA SAURO MACHADO PEREIRA JUNI"),
               "0000000003"}),
        junta({"MOV", "0000000002", "0000000001", "14/12/2026", "0000009999", "000000000002,000",
               "0000000000010,00", a("CAIXA2", 15), "2", Z2, Z2, Z2, "   ", Z2, Z2}),
        junta({"MOV", "0000000002", "0000000002", "14/12/2026", "0000001001", "000000000000,001",
               "0000000000010,00", a("CAIXA2", 15), "1", Z2, Z2, Z2, "UN ", Z2, Z2}),
    };
}

// Compares line by line first, so a failure shows the text.
void comparaArquivo(const QByteArray& obtido, const QStringList& esperado) {
    const QStringList linhas = fromCp1252(obtido).split(QStringLiteral("\r\n"));
    for (int i = 0; i < esperado.size() && i < linhas.size(); ++i)
        EXPECT_EQ(linhas[i].toStdString(), esperado[i].toStdString()) << "line " << i + 1;
    QByteArray bytes;
    for (const QString& l : esperado)
        bytes += toCp1252(l) + "\r\n";
    EXPECT_EQ(obtido, bytes);
}

QByteArray bytes(const QStringList& linhas) {
    QByteArray r;
    for (const QString& l : linhas)
        r += toCp1252(l) + "\r\n";
    return r;
}

QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

class Exportacao : public ::testing::Test {
protected:
    test::TempDir pasta;
    std::unique_ptr<db::Connection> banco = test::BancoMigrado(pasta);
    QString saida = pasta.file(QStringLiteral("saida"));

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(saida));
        parametro(QStringLiteral("PARDIRGERMOV"), saida + u'/');
        parametro(QStringLiteral("PARCODCAIXA"), 3);
        LogGeral::instance().reset();
        LogGeral::instance().setFolder(pasta.file(QStringLiteral("Logs")));
        test::VendasDoDia(*banco);
    }
    void TearDown() override {
        SimulaDiscoCheio(-1);
        LogGeral::instance().setFolder({});
    }
    void parametro(const QString& coluna, const QVariant& valor) {
        banco->exec(QStringLiteral("UPDATE PARAMETRO SET %1 = ?").arg(coluna), {valor});
    }
    QString arquivoDoDia() const { return saida + QStringLiteral("/14122026-3.TXT"); }
    QStringList arquivosNaSaida() const { return QDir(saida).entryList(QDir::Files | QDir::Hidden); }
    QString log() const { return LogGeral::instance().lines().join(u'\n'); }
};

// ---- The record tables -------------------------------------------------

TEST(Leiautes, FieldsFollowEachOtherWithOneBlankAndEndWhereTheFileSays) {
    const struct {
        const char* nome;
        const Leiaute& l;
        int tamanho;
    } casos[] = {{"VDA movimento", LeiauteVendaMovimento(), 287},
                 {"MOV movimento", LeiauteItemMovimento(), 188},
                 {"VDA remessa", LeiauteVendaRemessa(), 375},
                 {"MOV remessa", LeiauteItemRemessa(), 307}};
    for (const auto& c : casos) {
        EXPECT_EQ(TamanhoRegistro(c.l), c.tamanho) << c.nome;
        for (int i = 1; i < c.l.size(); ++i)
            EXPECT_EQ(c.l[i].inicio, c.l[i - 1].inicio + c.l[i - 1].tamanho + 1) << c.nome << " " << i;
    }
}

TEST(Leiautes, ProductLayoutIsTheOneTheReaderReads) {
    const Leiaute& l = shell::LeiauteProduto();
    ASSERT_EQ(l.size(), int(test::kColunasProduto.size()) + 1);
    EXPECT_EQ(l[0].nome, QStringLiteral("ID"));
    for (size_t i = 0; i < test::kColunasProduto.size(); ++i) {
        EXPECT_EQ(l[int(i) + 1].nome, QLatin1String(test::kColunasProduto[i].nome));
        EXPECT_EQ(l[int(i) + 1].inicio, test::kColunasProduto[i].inicio);
        EXPECT_EQ(l[int(i) + 1].tamanho, test::kColunasProduto[i].tamanho);
    }
}

TEST(Leiautes, FieldValues) {
    const CampoLeiaute n15_2{"VENDIN", 18, 16, TipoCampo::Numero, 2, {}};
    const CampoLeiaute n15_3{"MOVQTD", 49, 16, TipoCampo::Numero, 3, {}};
    const CampoLeiaute n10{"VENNUM", 5, 10, TipoCampo::Numero, 0, {}};
    const CampoLeiaute n9_4{"MOVALIQ_PIS", 219, 10, TipoCampo::Numero, 4, {}};
    const CampoLeiaute a6{"VENUSU", 1, 6, TipoCampo::Texto, 0, {}};
    const struct {
        const CampoLeiaute& campo;
        QVariant valor;
        QString esperado;
    } casos[] = {
        {n15_2, QStringLiteral("12.5"), QStringLiteral("0000000000012,50")},
        {n15_2, 12.5, QStringLiteral("0000000000012,50")},
        {n15_2, QStringLiteral("0.005"), QStringLiteral("0000000000000,01")},
        {n15_2, QStringLiteral("-3"), Z2},
        {n15_2, QVariant(), Z2},
        {n15_2, QStringLiteral("9999999999999.99"), QStringLiteral("9999999999999,99")},
        {n15_3, QStringLiteral("1.5"), QStringLiteral("000000000001,500")},
        {n10, 9999999999LL, QStringLiteral("9999999999")},
        {n9_4, QStringLiteral("0.0165"), QStringLiteral("00000,0165")},
        {a6, QStringLiteral("JOÃO€"), QStringLiteral("JOÃO€ ")},
        {a6, QStringLiteral("ABCDEFGH"), QStringLiteral("ABCDEF")},
        {a6, QStringLiteral("A\r\nB"), QStringLiteral("A  B  ")},
        {a6, QStringLiteral("✓A"), QStringLiteral("?A    ")},
        {a6, QString::fromUtf8("\xF0\x9F\x98\x80X"), QStringLiteral("?X    ")}, // one character, one byte
        {a6, QVariant(), QStringLiteral("      ")},
    };
    for (const auto& c : casos) {
        const QString r = FormataCampo(c.campo, c.valor);
        EXPECT_EQ(r, c.esperado) << c.valor.toString().toStdString();
        EXPECT_EQ(toCp1252(r).size(), c.campo.tamanho) << c.valor.toString().toStdString();
    }
}

TEST(Leiautes, AmountsBeyondTheFieldAreRefusedNotCut) {
    const CampoLeiaute n15_2{"VENDIN", 18, 16, TipoCampo::Numero, 2, {}};
    const CampoLeiaute n10{"VENNUM", 5, 10, TipoCampo::Numero, 0, {}};
    for (const auto& [campo, valor] :
         {std::pair{n15_2, QVariant("10000000000000")},
          std::pair{n15_2, QVariant("9999999999999.995")}, // rounds past the limit
          std::pair{n10, QVariant(10000000000LL)}}) {
        try {
            FormataCampo(campo, valor);
            ADD_FAILURE() << "accepted " << valor.toString().toStdString();
        } catch (const ErroLeiaute& e) {
            EXPECT_TRUE(e.mensagem.contains(campo.nome)) << e.mensagem.toStdString();
            EXPECT_TRUE(e.mensagem.contains(QStringLiteral("não cabe"))) << e.mensagem.toStdString();
        }
    }
}

// ---- Daily movement file -------------------------------------------------

TEST_F(Exportacao, MovementFileIsByteForByteTheLayout) {
    const ResultadoExportacao r = GeraMovimentoTxt(*banco, kDia);
    EXPECT_FALSE(r.semVendas);
    EXPECT_EQ(r.arquivo, arquivoDoDia());
    EXPECT_EQ(r.vendas, 2);
    EXPECT_EQ(r.itens, 4);
    const QByteArray arquivo = le(arquivoDoDia());
    EXPECT_EQ(arquivo, bytes(linhasMovimento()));
    // The positions the back office reads.
    const QList<QByteArray> linhas = arquivo.split('\n');
    EXPECT_EQ(linhas[0].size(), 287 + 1);
    EXPECT_EQ(linhas[1].size(), 188 + 1);
    EXPECT_EQ(linhas[0].mid(124, 10), "0000000000");
    EXPECT_EQ(linhas[0].mid(17, 16), "0000000000012,50");
    EXPECT_EQ(linhas[1].mid(48, 16), "000000000001,500");
    EXPECT_EQ(linhas[3].mid(236, 40), "JO\xC3O DA SILVA SAURO MACHADO PEREIRA JUNI");
    EXPECT_EQ(arquivosNaSaida(), QStringList{QStringLiteral("14122026-3.TXT")});
}

TEST_F(Exportacao, SecondExportReplacesTheFirst) {
    ASSERT_TRUE(QFile(arquivoDoDia()).open(QIODevice::WriteOnly)); // a stale file of that day
    GeraMovimentoTxt(*banco, kDia);
    banco->exec(QStringLiteral("DELETE FROM MOVIMENTO WHERE MOVNUM = 2"));
    GeraMovimentoTxt(*banco, kDia);
    EXPECT_EQ(le(arquivoDoDia()), bytes(linhasMovimento().mid(0, 3)));
    EXPECT_EQ(arquivosNaSaida(), QStringList{QStringLiteral("14122026-3.TXT")});
}

TEST_F(Exportacao, DayWithoutSalesWritesNothing) {
    const QString outro = saida + QStringLiteral("/13122026-3.TXT");
    const ResultadoExportacao r = GeraMovimentoTxt(*banco, QDate(2026, 12, 13));
    EXPECT_TRUE(r.semVendas);
    EXPECT_FALSE(QFile::exists(outro));
    EXPECT_TRUE(arquivosNaSaida().isEmpty());
}

TEST_F(Exportacao, FolderWithoutItsSeparatorStillNamesTheFolder) {
    parametro(QStringLiteral("PARDIRGERMOV"), saida);
    test::CFeDasVendas(*banco);
    EXPECT_EQ(GeraMovimentoTxt(*banco, kDia).arquivo, arquivoDoDia());
    EXPECT_EQ(le(arquivoDoDia()), bytes(linhasMovimento()));
    EXPECT_EQ(GeraArquivoRemessa(*banco, kDia, kDia, {}, kDia).arquivo, arquivoDoDia());
    EXPECT_TRUE(log().contains(QStringLiteral("Diretório cadastrado incorretamente! - ") + saida));
}

// Every failure leaves the earlier file whole, no temporary file behind, a
// line in the log and an error for the caller.
TEST_F(Exportacao, FailuresKeepThePreviousFile) {
    const QByteArray anterior("arquivo anterior\r\n");
    const struct {
        const char* nome;
        std::function<void()> prepara;
        QString trecho; // of the message
    } casos[] = {
        {"valor além do campo",
         [&] { banco->exec(QStringLiteral("UPDATE VENDA SET VENDIN = '10000000000000' WHERE VENNUM = 2")); },
         QStringLiteral("Venda 2: O valor 10000000000000,00 não cabe no campo VENDIN")},
        {"disco cheio", [] { SimulaDiscoCheio(300); },
         QStringLiteral("Não há espaço disponível no dispositivo")},
        {"pasta ausente",
         [&] { parametro(QStringLiteral("PARDIRGERMOV"), saida + QStringLiteral("/nao/existe/")); },
         QStringLiteral("não existe")},
        {"pasta só de leitura", [&] { parametro(QStringLiteral("PARDIRGERMOV"), QStringLiteral("/proc/")); },
         QStringLiteral("Não foi possível gravar o arquivo /proc/14122026-3.TXT")},
        {"pasta não informada", [&] { parametro(QStringLiteral("PARDIRGERMOV"), QString()); },
         QStringLiteral("não foi informado")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SimulaDiscoCheio(-1);
        parametro(QStringLiteral("PARDIRGERMOV"), saida + u'/');
        for (const char* tabela : {"VENDA", "MOVIMENTO", "PRODUTOS"})
            banco->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(tabela)));
        test::VendasDoDia(*banco);
        LogGeral::instance().reset();
        QFile f(arquivoDoDia());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(anterior);
        f.close();
        c.prepara();
        try {
            GeraMovimentoTxt(*banco, kDia);
            ADD_FAILURE() << "no error";
        } catch (const ErroExportacao& e) {
            EXPECT_TRUE(e.mensagem.contains(c.trecho)) << e.mensagem.toStdString();
            EXPECT_TRUE(
                log().contains(QStringLiteral("Erro ao gerar a Remessa do Movimento Diário de 14/12/2026")));
            EXPECT_TRUE(log().contains(c.trecho)) << log().toStdString();
        }
        EXPECT_EQ(le(arquivoDoDia()), anterior);
        EXPECT_EQ(arquivosNaSaida(), QStringList{QStringLiteral("14122026-3.TXT")});
    }
}

// ---- Remittance file -------------------------------------------------------

TEST_F(Exportacao, RemittanceFileIsByteForByteTheLayout) {
    test::CFeDasVendas(*banco);
    test::Insere(*banco, QStringLiteral("VENDA"),
                 {{"VENNUM", 4}, {"VENATUFLG", "1"}, {"VENDAT", "2026-12-14T11:00:00.000"}}); // no coupon
    banco->exec(QStringLiteral("UPDATE PRODUTOS SET PROUND = '' WHERE PROCODINT = 1002"));
    const QDate hoje(2026, 12, 20);
    const ResultadoExportacao r = GeraArquivoRemessa(*banco, QDate(2026, 12, 13), kDia, {}, hoje);
    EXPECT_EQ(r.arquivo, saida + QStringLiteral("/20122026-3.TXT"));

    const QString cfe1 =
        junta({a("900004019", 20), "000121", a("", 14), "35261212345678000199599000040190000121123456"});
    const QString cfe2 = junta(
        {a("900004019", 20), "000122", a("12345678909", 14), "35261212345678000199599000040190000122123456"});
    const QString tributos =
        junta({"00 ", "0000000,90", "0000007,50", "01", "00000,0165", "0000000,12", "01", "00000,0760",
               "0000000,57", "  ", "00000,0000", "000001,000", "00000,0000", "0", "5102"});
    QStringList mov = linhasMovimento();
    // The payments come from PAGTO_VENDA: both card payments of sale 1 count.
    mov[0].replace(51, 16, QStringLiteral("0000000000015,00"));
    // Cost and commission are the product's; a product gone leaves zeros and
    // a blank unit, an empty unit reads "UN"; a cancelled item moves nothing.
    mov[1]
        .replace(100, 16, QStringLiteral("0000000000003,33"))
        .replace(134, 16, QStringLiteral("0000000000001,50"));
    mov[2].replace(151, 3, QStringLiteral("UN "));
    mov[4].replace(48, 16, Z3);
    mov[5]
        .replace(100, 16, QStringLiteral("0000000000003,33"))
        .replace(134, 16, QStringLiteral("0000000000001,50"));
    const QStringList esperado = {mov[0] + u' ' + cfe1, mov[1] + u' ' + tributos, mov[2] + u' ' + tributos,
                                  mov[3] + u' ' + cfe2, mov[4] + u' ' + tributos, mov[5] + u' ' + tributos};
    comparaArquivo(le(r.arquivo), esperado);
    EXPECT_EQ(esperado[0].size(), 375);
    EXPECT_EQ(esperado[1].size(), 307);
    EXPECT_TRUE(
        log().contains(QStringLiteral("Geração do Arquivo de Remessa - Período de 13/12/2026 a 14/12/2026, "
                                      "em: ") +
                       r.arquivo));
}

// An NFC-e sale beside a CF-e sale: its series, number and whole key where the
// CF-e's go; a number wider than the field is refused and the last file kept.
TEST_F(Exportacao, RemittanceCarriesTheNfceAndRefusesANumberItCannotHold) {
    test::CFeDasVendas(*banco);
    const QString chave = QStringLiteral("35261212345678000195650010001234561000000017");
    banco->exec(QStringLiteral("UPDATE VENDA_CFE SET VENCFE_IDE_MOD = '65', VENCFE_IDE_NSERIESAT = '001', "
                               "VENCFE_IDE_NCFE = '123456', VENCFE_INFCFE_ID = ? WHERE VENCFE_NUM = 2"),
                {QStringLiteral("NFe") + chave});
    const ResultadoExportacao r = GeraArquivoRemessa(*banco, kDia, kDia, {}, kDia);
    QStringList vendas;
    for (const QString& linha : QString::fromLatin1(le(r.arquivo)).split(QStringLiteral("\r\n")))
        if (linha.startsWith(QLatin1String("VDA"))) vendas << linha.mid(288);
    ASSERT_EQ(vendas.size(), 2);
    EXPECT_EQ(vendas[0], junta({a("900004019", 20), "000121", a("", 14),
                                "35261212345678000199599000040190000121123456"}));
    EXPECT_EQ(vendas[1], junta({a("001", 20), "123456", a("12345678909", 14), chave}));

    const QByteArray antes = le(r.arquivo);
    banco->exec(QStringLiteral("UPDATE VENDA_CFE SET VENCFE_IDE_NCFE = '1234567' WHERE VENCFE_NUM = 2"));
    try {
        GeraArquivoRemessa(*banco, kDia, kDia, {}, kDia);
        ADD_FAILURE() << "a 7-digit number was written";
    } catch (const ErroExportacao& e) {
        EXPECT_TRUE(e.mensagem.startsWith(QStringLiteral("Venda 2: "))) << e.mensagem.toStdString();
        EXPECT_TRUE(e.mensagem.contains(QStringLiteral("1234567"))) << e.mensagem.toStdString();
    }
    EXPECT_EQ(le(r.arquivo), antes);
    EXPECT_EQ(arquivosNaSaida().size(), 1);
}

TEST_F(Exportacao, RemittanceOfAPeriodWithoutSalesWritesNothing) {
    test::CFeDasVendas(*banco);
    const ResultadoExportacao r =
        GeraArquivoRemessa(*banco, QDate(2026, 12, 1), QDate(2026, 12, 13), {}, kDia);
    EXPECT_TRUE(r.semVendas);
    EXPECT_TRUE(arquivosNaSaida().isEmpty());
}

TEST_F(Exportacao, RemittanceWriteErrorIsLoggedAndThrown) {
    test::CFeDasVendas(*banco);
    SimulaDiscoCheio(10);
    EXPECT_THROW(GeraArquivoRemessa(*banco, kDia, kDia, {}, kDia), ErroExportacao);
    EXPECT_TRUE(log().contains(QStringLiteral("Erro ao Criar Arquivo de Remessa - Período de 14/12/2026 a "
                                              "14/12/2026, em: ") +
                               arquivoDoDia() + QStringLiteral(" - Mensagem original: ")));
    EXPECT_FALSE(log().contains(QStringLiteral("Geração do Arquivo de Remessa - Período")));
    EXPECT_TRUE(arquivosNaSaida().isEmpty());
}

TEST(Periodo, Validation) {
    using C = ValidacaoPeriodo::Campo;
    const struct {
        QString inicial, final;
        bool ok;
        QString mensagem;
        C foco;
    } casos[] = {
        {"//", "//", false, "Informe a data inicial", C::Inicial},
        {"31/02/24", "01/03/24", false, "A data 31/02/24 é inválida.", C::Inicial},
        {"10/05/24", "//", false, "Informe a data final", C::Final},
        {"10/05/24", "1/05/24", false, "A data 1/05/24 é inválida.", C::Final},
        {"10/05/24", "09/05/24", false, "A data inicial é maior que a data final", C::Inicial},
        {"10/05/24", "10/05/24", true, "", C::Nenhum},
        {"01/12/2026", "14/12/2026", true, "", C::Nenhum},
    };
    for (const auto& c : casos) {
        const ValidacaoPeriodo v = ValidaPeriodo(c.inicial, c.final);
        EXPECT_EQ(v.ok, c.ok) << c.inicial.toStdString() << " " << c.final.toStdString();
        EXPECT_EQ(v.mensagem, c.mensagem);
        EXPECT_EQ(v.foco, c.foco);
    }
    EXPECT_EQ(ValidaPeriodo("10/05/24", "11/05/24").inicio, QDate(2024, 5, 10));
}

// ---- Commands ----------------------------------------------------------

TEST_F(Exportacao, CommandsWriteTheSameFiles) {
    test::CFeDasVendas(*banco);
    const QString destino = pasta.file(QStringLiteral("mov.txt"));
    auto r = test::roda(pasta.path(), {"export", "movement", "--date", "2026-12-14", "--out", destino});
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("2 venda(s), 4 item(ns)"))) << r.saida.toStdString();
    comparaArquivo(le(destino), linhasMovimento());

    r = test::roda(pasta.path(), {"export", "remittance", "--from", "2026-12-14", "--to", "2026-12-14"});
    EXPECT_EQ(r.codigo, 0) << r.erro.toStdString();
    const QString hoje = saida + u'/' + QDate::currentDate().toString(QStringLiteral("ddMMyyyy")) + "-3.TXT";
    EXPECT_TRUE(r.saida.contains(hoje)) << r.saida.toStdString();
    EXPECT_EQ(le(hoje).count("\r\n"), 6);

    r = test::roda(pasta.path(), {"export", "movement", "--date", "2026-12-13"});
    EXPECT_EQ(r.codigo, 0);
    EXPECT_TRUE(r.saida.contains(QStringLiteral("Não há vendas executadas nesta data")));
}

TEST_F(Exportacao, CommandsRefuseBadInput) {
    const struct {
        QStringList args;
        QString erro;
    } casos[] = {
        {{"export", "remittance", "--from", "2026-12-14", "--to", "2026-12-13"},
         "A data inicial é maior que a data final"},
        {{"export", "remittance", "--to", "2026-12-13"}, "Informe a data inicial"},
        {{"export", "remittance", "--from", "2026-12-13"}, "Informe a data final"},
        {{"export", "remittance", "--from", "2026-13-01", "--to", "2026-12-13"},
         "A data 2026-13-01 é inválida."},
        {{"export", "movement"}, "Informe a data de referência"},
        {{"export", "movement", "--date", "14/12/2026"}, "A data 14/12/2026 é inválida."},
        {{"export", "movement", "--date"}, "Falta o valor de --date"},
        {{"export", "movement", "--day", "2026-12-14"}, "Argumento inesperado: --day"},
        {{"export", "stock"}, "Exportação desconhecida: stock"},
        {{"export", "movement", "--date", "2026-12-14", "--out", "/nao/existe/mov.txt"},
         "A pasta /nao/existe não existe."},
    };
    for (const auto& c : casos) {
        const auto r = test::roda(pasta.path(), c.args);
        EXPECT_EQ(r.codigo, 1) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.erro.contains(c.erro)) << r.erro.toStdString();
    }
}

} // namespace
