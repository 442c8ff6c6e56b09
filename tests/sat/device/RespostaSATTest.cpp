/*
 * Checks how an answer from the SAT device, a line of fields separated by vertical bars, becomes a
 * RespostaSAT, and how its text and Base64 are decoded. venda12 and status28 build the two long
 * success answers, which the layout table and the field test share. parse gets the function called
 * along with the text, because the number of fields allowed depends on the function and on the
 * return code. The remaining tests cover the strict Base64 decoder and PaginaCodigo, which
 * converts between text and the bytes exchanged.
 */
#include "platform/sat/device/RespostaSAT.h"
#include "platform/sat/device/PaginaCodigo.h"

#include <gtest/gtest.h>

using namespace kpdv::sat;

namespace {

// Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
QString b64(const QByteArray& b) {
    return QString::fromLatin1(b.toBase64());
}

const QByteArray kXml = "<CFe><infCFe Id=\"CFe35240112345678000199590000000010000012345678\"/></CFe>";
// Filler that only has to come back unchanged.
const QString kAssinatura = QString(344, QLatin1Char('A'));

// Twelve fields counted from 0: session, return code, alert code and message, two empty ones, then
// the document in Base64 at 6, time, key, total, customer and signature at 11. The empty ones
// count, so the separators must stay.
QString venda12() {
    return QStringLiteral("123456|06000|0000|Emitido com sucesso + conteúdo notas.|||") + b64(kXml) +
           QStringLiteral(
               "|20240115103000|CFe35240112345678000199590000000010000012345678|10.00|12345678909|") +
           kAssinatura;
}

// Five leading fields, two of them empty, plus 23 status fields make 28. The session number
// differs from the other samples, and the table test relies on that.
QString status28(const QString& estado) {
    QStringList c{QStringLiteral("654321"), QStringLiteral("10000"), QStringLiteral("Resposta com Sucesso."),
                  QString(), QString()};
    // The fields have no names in the answer and are told apart by position alone, so the order
    // matters.
    c << QStringLiteral("900004019") << QStringLiteral("DHCP") << QStringLiteral("192.168.0.10")
      << QStringLiteral("00:11:22:33:44:55") << QStringLiteral("255.255.255.0")
      << QStringLiteral("192.168.0.1") << QStringLiteral("8.8.8.8") << QStringLiteral("8.8.4.4")
      << QStringLiteral("CONECTADO") << QStringLiteral("ALTO") << QStringLiteral("2 GB")
      << QStringLiteral("10 MB") << QStringLiteral("20240115103000") << QStringLiteral("01.00.00")
      << QStringLiteral("0.08") << QStringLiteral("35240112345678000199590000000010000012345678")
      << QString(QStringLiteral("0").repeated(44)) << QString(QStringLiteral("0").repeated(44))
      << QStringLiteral("20240115102000") << QStringLiteral("20240115100000") << QStringLiteral("20230101")
      << QStringLiteral("20280101") << estado;
    return c.join(QLatin1Char('|'));
}

// Here ok means that the layout is valid, not that the device accepted the request: a refused sale
// with code 06010 is still an ok answer.
struct Caso {
    const char* nome;
    FuncaoSAT funcao;
    QString texto;
    bool ok;
    int codigo;       // when ok
    const char* erro; // part of the message when not ok
};

} // namespace

TEST(SatResposta, SplitsAndValidatesEveryLayout) {
    const QString b64Log = b64("linha 1\nlinha 2\n");
    // Trailing separators count as fields. An answer ending in two bars after the message has 5
    // fields, and one more bar with text makes 6, which ConsultarSAT refuses. Sales take 6 or 12,
    // but a success code with 6 is refused because the document would be missing.
    const QList<Caso> casos = {
        {"venda aceita, 12 campos", FuncaoSAT::EnviarDadosVenda, venda12(), true, 6000, ""},
        {"venda recusada, 6 campos", FuncaoSAT::EnviarDadosVenda,
         QStringLiteral("123456|06010|1999|Erro de validação do conteúdo: NCM|1999|Rejeição"), true, 6010,
         ""},
        {"em processamento, 6 campos", FuncaoSAT::EnviarDadosVenda,
         QStringLiteral("123456|06098|0000|SAT em processamento. Tente novamente.||"), true, 6098, ""},
        {"consulta, 5 campos com vazios", FuncaoSAT::ConsultarSAT,
         QStringLiteral("123456|08000|SAT em operação||"), true, 8000, ""},
        {"status, 28 campos", FuncaoSAT::ConsultarStatusOperacional, status28(QStringLiteral("0")), true,
         10000, ""},
        {"status recusado, 5 campos", FuncaoSAT::ConsultarStatusOperacional,
         QStringLiteral("123456|10001|Código de ativação inválido||"), true, 10001, ""},
        {"logs, 6 campos", FuncaoSAT::ExtrairLogs,
         QStringLiteral("123456|15000|Transferência completa|||") + b64Log, true, 15000, ""},
        {"teste fim a fim, 9 campos", FuncaoSAT::TesteFimAFim,
         QStringLiteral("123456|09000|Emitido com sucesso|||") + b64(kXml) +
             QStringLiteral("|20240115103000|000001|CFe35240112345678000199590000000010000012345678"),
         true, 9000, ""},
        {"ativação com campo a mais", FuncaoSAT::AtivarSAT,
         QStringLiteral("123456|04006|CSR criado||||CSRDATA"), false, 0, "7 campos"},
        {"ativação sem CSR", FuncaoSAT::AtivarSAT, QStringLiteral("123456|04000|Ativado corretamente||"),
         true, 4000, ""},
        {"final com NUL e quebra de linha", FuncaoSAT::ConsultarSAT,
         QStringLiteral("123456|08000|SAT em operação||") + QChar(0) + QStringLiteral("\r\n"), true, 8000,
         ""},
        {"vazia", FuncaoSAT::ConsultarSAT, QString(), false, 0, "vazia"},
        {"campo a mais", FuncaoSAT::ConsultarSAT, QStringLiteral("123456|08000|SAT em operação|||x"), false,
         0, "6 campos, esperados 5"},
        {"recusa da venda com campos vazios", FuncaoSAT::EnviarDadosVenda,
         QStringLiteral("123456|06001|0000|Código||"), true, 6001, ""},
        {"campos a menos na venda", FuncaoSAT::EnviarDadosVenda,
         QStringLiteral("123456|06001|Código inválido||"), false, 0, "5 campos, esperados 6 ou 12"},
        {"sucesso sem o CF-e", FuncaoSAT::EnviarDadosVenda, QStringLiteral("123456|06000|0000|Emitido||"),
         false, 0, "sucesso com 6 campos"},
        {"status de sucesso truncado", FuncaoSAT::ConsultarStatusOperacional,
         QStringLiteral("123456|10000|Resposta com Sucesso.||"), false, 0, "esperados 28"},
        {"código não numérico", FuncaoSAT::ConsultarSAT, QStringLiteral("123456|O8000|SAT em operação||"),
         false, 0, "não numérico"},
        {"código longo demais", FuncaoSAT::ConsultarSAT, QStringLiteral("123456|080000|SAT||"), false, 0,
         "não numérico"},
        {"sessão não numérica", FuncaoSAT::ConsultarSAT, QStringLiteral("12a456|08000|SAT em operação||"),
         false, 0, "sessão"},
        {"texto sem separador", FuncaoSAT::ConsultarSAT, QStringLiteral("Erro interno"), false, 0, "sessão"},
        {"Base64 com caractere inválido", FuncaoSAT::EnviarDadosVenda,
         QString(venda12()).replace(b64(kXml), QStringLiteral("PENGZT4$")), false, 0, "Base64 inválido"},
        {"Base64 truncado", FuncaoSAT::EnviarDadosVenda,
         QString(venda12()).replace(b64(kXml), b64(kXml).chopped(1)), false, 0, "Base64 inválido"},
        {"Base64 vazio na venda aceita", FuncaoSAT::EnviarDadosVenda,
         QString(venda12()).replace(b64(kXml), QString()), false, 0, "Base64 ausente"},
        {"Base64 com dados após o preenchimento", FuncaoSAT::ExtrairLogs,
         QStringLiteral("123456|15000|ok|||QQ==QUJD"), false, 0, "Base64 inválido"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const RespostaSAT r = RespostaSAT::parse(c.funcao, c.texto);
        EXPECT_EQ(r.ok(), c.ok) << r.erro().toStdString();
        if (c.ok) {
            EXPECT_EQ(r.codigoRetorno(), c.codigo);
            // Only the status sample uses session 654321; the other accepted rows use 123456.
            EXPECT_EQ(r.numeroSessao(), c.texto.startsWith(QLatin1String("654321")) ? 654321 : 123456);
        } else {
            // Any layout problem gives the same failure kind; only the message tells them apart,
            // so a part of it is checked.
            EXPECT_EQ(r.falha(), FalhaSAT::RespostaInvalida);
            EXPECT_TRUE(r.erro().contains(QString::fromUtf8(c.erro))) << r.erro().toStdString();
            EXPECT_FALSE(r.sucesso());
        }
    }
}

TEST(SatResposta, ExposesTheFieldsOfEachLayout) {
    const RespostaSAT venda = RespostaSAT::parse(FuncaoSAT::EnviarDadosVenda, venda12());
    // Fatal, because the fields below mean nothing if the sample was refused.
    ASSERT_TRUE(venda.sucesso());
    EXPECT_EQ(venda.codigoAlerta(), QStringLiteral("0000"));
    EXPECT_EQ(venda.campo(2), QStringLiteral("0000"));
    EXPECT_EQ(venda.campo(3), QStringLiteral("Emitido com sucesso + conteúdo notas."));
    // Returned already decoded: the original XML bytes, not the Base64 text.
    EXPECT_EQ(venda.arquivo(), kXml);
    EXPECT_EQ(venda.timeStamp(), QStringLiteral("20240115103000"));
    EXPECT_EQ(venda.chaveConsulta(), QStringLiteral("CFe35240112345678000199590000000010000012345678"));
    EXPECT_EQ(venda.valorTotalCFe(), QStringLiteral("10.00"));
    EXPECT_EQ(venda.cpfCnpjValue(), QStringLiteral("12345678909"));
    EXPECT_EQ(venda.assinaturaQRCODE(), kAssinatura);

    // A well-formed refusal: ok() is true while sucesso() is false, and the reason can still be
    // read from the message and the two Sefaz fields.
    const RespostaSAT recusa = RespostaSAT::parse(
        FuncaoSAT::EnviarDadosVenda, QStringLiteral("123456|06010|1999|Erro de validação|1999|Rejeição"));
    EXPECT_TRUE(recusa.ok());
    EXPECT_FALSE(recusa.sucesso());
    EXPECT_EQ(recusa.mensagem(), QStringLiteral("Erro de validação"));
    EXPECT_EQ(recusa.codigoSefaz(), QStringLiteral("1999"));
    EXPECT_EQ(recusa.mensagemSefaz(), QStringLiteral("Rejeição"));
    EXPECT_TRUE(recusa.arquivo().isEmpty());

    EXPECT_TRUE(
        RespostaSAT::parse(FuncaoSAT::EnviarDadosVenda, QStringLiteral("1|06098|0000|SAT em processamento||"))
            .emProcessamento());

    const RespostaSAT status =
        RespostaSAT::parse(FuncaoSAT::ConsultarStatusOperacional, status28(QStringLiteral("2")));
    ASSERT_TRUE(status.sucesso());
    // The status is an optional, so it has to be present before the arrows below may be used.
    ASSERT_TRUE(status.statusOperacional().has_value());
    EXPECT_EQ(status.statusOperacional()->NSERIE, QStringLiteral("900004019"));
    EXPECT_EQ(status.statusOperacional()->MT_USADA, QStringLiteral("10 MB"));
    EXPECT_EQ(status.statusOperacional()->ULTIMO_CFE_SAT,
              QStringLiteral("35240112345678000199590000000010000012345678"));
    EXPECT_EQ(status.statusOperacional()->CERT_VENCIMENTO, QStringLiteral("20280101"));
    EXPECT_EQ(status.statusOperacional()->ESTADO_OPERACAO, QStringLiteral("2"));

    // With 04006 the sixth field holds the CSR, and the answer counts as a success just as 04000
    // is accepted in the table. The one-digit session number is valid too.
    const RespostaSAT ativacao = RespostaSAT::parse(
        FuncaoSAT::AtivarSAT, QStringLiteral("1|04006|CSR ICP-BRASIL criado com sucesso|||CSRDATA"));
    EXPECT_TRUE(ativacao.sucesso());
    EXPECT_EQ(ativacao.csr(), QStringLiteral("CSRDATA"));
}

TEST(SatResposta, Base64IsStrict) {
    EXPECT_EQ(decodificaBase64Estrito(QStringLiteral("QUJD")), QByteArray("ABC"));
    EXPECT_EQ(decodificaBase64Estrito(QStringLiteral("QU\r\nJD")), QByteArray("ABC")); // wrapped lines
    // Empty input is valid and gives an empty array, which is not the same as the empty optional
    // returned for bad input.
    EXPECT_EQ(decodificaBase64Estrito(QString()), QByteArray());
    // In order: incomplete group, blank inside, surplus padding, padding in the middle, a
    // character of the URL alphabet and a letter outside ASCII. Line breaks are the only extra
    // characters shown to be accepted above.
    for (const char* ruim : {"QUJ", "QU JD", "QUJD=", "QU=D", "QUJ-", "QUJ\xc3\xa7"})
        EXPECT_FALSE(decodificaBase64Estrito(QString::fromUtf8(ruim)).has_value()) << ruim;
}

TEST(SatPaginaCodigo, RoundTripsAndPicksTheConfiguredEncoding) {
    // The euro sign and the dash exist in Windows-1252 but not in ISO-8859-1, so the round trip
    // also fails if the narrower set is used.
    const QString texto = QStringLiteral("Ação – café €5,00 ÇÃÕ");
    struct Caso {
        bool utf8;
        int pagina;
        QByteArray cedilhaA; // bytes of "çã"
    };
    // Page 0 without the UTF-8 flag gives single bytes, and page 65001 gives UTF-8 even with the
    // flag off.
    for (const Caso& c : {Caso{true, 0, "\xc3\xa7\xc3\xa3"}, Caso{false, 0, "\xe7\xe3"},
                          Caso{false, 1252, "\xe7\xe3"}, Caso{false, 65001, "\xc3\xa7\xc3\xa3"}}) {
        SCOPED_TRACE(c.pagina);
        const auto p = PaginaCodigo::deConfiguracao(c.utf8, c.pagina);
        ASSERT_TRUE(p.has_value());
        const QByteArray bytes = p->codifica(texto);
        EXPECT_TRUE(bytes.contains(c.cedilhaA));
        EXPECT_EQ(p->decodifica(bytes), texto);
    }
    // Windows-1252 has the euro sign at 0x80, a control code in ISO-8859-1, so this tells the two
    // apart.
    EXPECT_EQ(PaginaCodigo::deConfiguracao(false, 1252)->codifica(QStringLiteral("€")), QByteArray("\x80"));
    // An unsupported page gives an empty optional and not a silent substitute.
    EXPECT_FALSE(PaginaCodigo::deConfiguracao(false, 437).has_value());
}

// Answers are read by what their bytes are, not by what SAT_UTF8 claims.
TEST(SatPaginaCodigo, AnswersInEitherEncodingReadRight) {
    const QString texto = QStringLiteral("Emitido com sucesso: operação €5,00");
    const QByteArray emUtf8 = texto.toUtf8();
    // In this encoding the two accented letters are the bytes E7 E3. E7 would open a three-byte
    // UTF-8 sequence, but E3 cannot continue one, so the text is recognisably not UTF-8.
    const QByteArray em1252 = PaginaCodigo(PaginaCodigo::Tipo::Cp1252).codifica(texto);
    for (const auto tipo : {PaginaCodigo::Tipo::Utf8, PaginaCodigo::Tipo::Cp1252}) {
        const PaginaCodigo p(tipo);
        EXPECT_EQ(p.decodifica(emUtf8), texto);
        EXPECT_EQ(p.decodifica(em1252), texto);
        // Pure ASCII has the same bytes in both encodings, so there is nothing to decide.
        EXPECT_EQ(p.decodifica("06000|sem acentos"), QStringLiteral("06000|sem acentos"));
    }
    EXPECT_EQ(PaginaCodigo(PaginaCodigo::Tipo::Latin1).decodifica("\xe7\xe3"), QStringLiteral("çã"));
    // Even with Latin1 chosen, bytes that form valid UTF-8 are read as such: C3 A7 gives one
    // letter, not two.
    EXPECT_EQ(PaginaCodigo(PaginaCodigo::Tipo::Latin1).decodifica("\xc3\xa7"), QStringLiteral("ç"));
}
