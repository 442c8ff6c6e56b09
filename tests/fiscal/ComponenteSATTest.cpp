/*
 * Tests the SAT component from the stored parameter row to the answers of an emulated device. The
 * first tests check pure conversions: the row into parameters, the network settings to XML and
 * back, and status fields into panel texts. The later ones need a fixed order: folder, stored
 * parameters, activation, open database, then ConfiguraSAT and Inicializar before any query.
 * Errors are followed through the exception, the component's log lines and the device log, none of
 * which may leave the component half initialized.
 */
#include "fiscal/ComponenteSAT.h"
#include "tests/fiscal/ApoioSAT.h"

#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

using namespace kpdv;
using namespace kpdv::fiscal;
using kpdv::test::PastaSAT;

namespace {

// The folder's PARAMETROS_SAT opened as the checkout opens it.
struct Banco {
    // Declared before parametros because members are built in this order and the dataset is
    // constructed on the connection; destruction runs in reverse.
    db::Connection conn;
    db::Dataset parametros;
    explicit Banco(const PastaSAT& pasta)
        : conn(pasta.dir.file(QStringLiteral("KestroPdv.udl"))),
          parametros(conn, QStringLiteral("SELECT * FROM PARAMETROS_SAT")) {
        // Tests store their parameters before building a Banco, so that the row opened here
        // already holds them.
        conn.open();
        parametros.open();
    }
    // Both callbacks capture this object, so it must stay in place and outlive the component.
    // Tests declare the Banco first, which makes the component the first to be destroyed.
    std::unique_ptr<ComponenteSAT> componente(const PastaSAT& pasta) {
        auto c = std::make_unique<ComponenteSAT>([this] { return &parametros; }, pasta.dir.path());
        c->setSaidaLog([this](const QString& l) { linhas << l; }, true);
        return c;
    }
    // Log lines reported by the component, in order of arrival. A test that repeats a call clears
    // the list first, so that old lines do not satisfy its check.
    QStringList linhas;
};

} // namespace

TEST(fiscal_ParametrosSAT, RowIsReadWithSecretsOpenedAndValuesConverted) {
    PastaSAT pasta;
    pasta.param(QStringLiteral("CONF_INF_CFE_VERSAODADOSENT"), QStringLiteral("0,07"));
    pasta.param(QStringLiteral("CONF_IDE_TIPOAMBIENTE"), QStringLiteral("0"));
    pasta.param(QStringLiteral("CONF_EMIT_CREGTRIBISSQN"), QStringLiteral("6"));
    pasta.param(QStringLiteral("CONF_EMIT_INDRATISSQN"), QStringLiteral("1"));
    pasta.param(QStringLiteral("IMP_LARGURA_BOBINA"), QStringLiteral("280"));
    pasta.param(QStringLiteral("IMP_MOSTRA_PREVIEW"), QStringLiteral("S"));
    pasta.param(QStringLiteral("REDE_LAN_TIPO"), QStringLiteral("1"));
    pasta.param(QStringLiteral("REDE_USUARIO"), QStringLiteral("loja"));
    pasta.param(QStringLiteral("REDE_SENHA"), QStringLiteral("pppoe-secreta"));
    pasta.param(QStringLiteral("REDE_LAN_IP"), QStringLiteral("  10.0.0.5 "));
    pasta.param(QStringLiteral("SAT_NR_SERIE_EQP"), QStringLiteral(" 900000001 "));

    Banco b(pasta);
    // The password has to be sealed in the database although it was given in plain text; the check
    // on p.rede.senha below shows that reading the row opens it again.
    EXPECT_TRUE(Segredo::selado(b.parametros.asString(QStringLiteral("REDE_SENHA"))));
    const ParametrosSAT p = LeParametrosSAT(b.parametros);
    EXPECT_EQ(p.modelo, 1);
    EXPECT_EQ(p.pathDll, QStringLiteral(KPDV_SATEMU));
    // The folder stores "001", which is read as a number.
    EXPECT_EQ(p.numeroCaixa, 1);
    // The value was stored as "0,07", so a decimal comma is accepted as well as the point in the
    // folder's default "0.08".
    EXPECT_EQ(p.versaoDadosEnt, sat::VersaoDadosEnt007);
    EXPECT_EQ(p.tpAmb, sat::TipoAmbiente::taProducao);
    // Stored with a blank on each side; the serial number and the LAN address are trimmed on
    // reading.
    EXPECT_EQ(p.numeroSerie, QStringLiteral("900000001"));
    EXPECT_EQ(p.extrato.larguraBobina, 280);
    EXPECT_TRUE(p.extrato.mostraPreview);
    EXPECT_EQ(p.rede.tipoLan, 1);
    EXPECT_EQ(p.rede.senha, QStringLiteral("pppoe-secreta"));
    EXPECT_EQ(p.rede.lanIP, QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(p.salvarCFes);

    sat::CFe cfe;
    PreencheCabecalho(p, cfe);
    EXPECT_EQ(cfe.ide.CNPJ, test::kCnpjSH);
    EXPECT_EQ(cfe.emit_.CNPJ, test::kCnpjEmit);
    EXPECT_EQ(cfe.emit_.cRegTribISSQN, std::nullopt); // "Nenhum"
    // The stored value was 1, so this column is a list position and not a yes/no flag.
    EXPECT_FALSE(cfe.emit_.indRatISSQN);
    // The stored number is a position counted from zero while the codes start at one: 0 gives 1
    // and 5 gives 6. The 6 stored above lies one past the last code and leaves the field without a
    // value.
    EXPECT_EQ(CodigoRegTribISSQN(0), 1);
    EXPECT_EQ(CodigoRegTribISSQN(5), 6);

    const sat::ConfiguracaoSAT c = ConfiguracaoDispositivo(p, QStringLiteral("/estado"));
    EXPECT_EQ(c.modelo, 1);
    EXPECT_EQ(c.arquivoLog, pasta.logSAT());
    EXPECT_EQ(c.pastaEstado, QStringLiteral("/estado"));
}

TEST(fiscal_ParametrosSAT, LayoutVersionThatIsNotANumberIsAnError) {
    PastaSAT pasta;
    pasta.param(QStringLiteral("CONF_INF_CFE_VERSAODADOSENT"), QStringLiteral("v8"));
    Banco b(pasta);
    // The same bad text shows up in two ways: the reader throws a runtime_error, and ConfiguraSAT
    // reports it as ErroSAT, the type callers of the component catch.
    EXPECT_THROW(LeParametrosSAT(b.parametros), std::runtime_error);
    auto sat = b.componente(pasta);
    EXPECT_THROW(sat->ConfiguraSAT(), ErroSAT);
}

TEST(fiscal_RedeSAT, XmlFollowsTheInterfaceAndReadsBack) {
    RedeSAT fixo;
    fixo.tipoLan = 2;
    fixo.lanIP = QStringLiteral("192.168.0.10");
    fixo.lanMask = QStringLiteral("255.255.255.0");
    fixo.lanGW = QStringLiteral("192.168.0.1");
    fixo.lanDNS1 = QStringLiteral("8.8.8.8");
    // The whole string is compared, which also fixes the order of the elements. An empty lanDNS2
    // is still written as an empty element, while proxy 0 is written without address, port or
    // user.
    const QString xml = GeraXmlRede(fixo, false);
    EXPECT_EQ(xml, QStringLiteral("<config><tipoInter>ETHE</tipoInter><tipoLan>IPFIX</tipoLan>"
                                  "<lanIP>192.168.0.10</lanIP><lanMask>255.255.255.0</lanMask>"
                                  "<lanGW>192.168.0.1</lanGW><lanDNS1>8.8.8.8</lanDNS1><lanDNS2></lanDNS2>"
                                  "<proxy>0</proxy></config>"));
    // Equality covers the fields left out of the XML too, so these must come back with their
    // default values.
    EXPECT_EQ(LeXmlRede(xml), fixo);

    RedeSAT wifi;
    wifi.tipoInter = 1;
    wifi.SSID = QStringLiteral("LOJA");
    wifi.seg = 3;
    // Holds characters reserved in XML, which must be escaped on writing and restored on reading.
    wifi.codigo = QStringLiteral("chave <&> wifi");
    wifi.proxy = 1;
    wifi.proxy_ip = QStringLiteral("10.0.0.1");
    wifi.proxy_porta = 3128;
    wifi.proxy_user = QStringLiteral("u");
    wifi.proxy_senha = QStringLiteral("p");
    // The last argument is the indentation width: with 3, the seg line starts with three blanks.
    // Position 3 of the security list is written as WPA-PERSONAL.
    const QString xmlWifi = GeraXmlRede(wifi, true, 3);
    EXPECT_TRUE(xmlWifi.contains(QStringLiteral("\n   <seg>WPA-PERSONAL</seg>")));
    EXPECT_TRUE(xmlWifi.contains(QStringLiteral("<codigo>chave &lt;&amp;")));
    EXPECT_EQ(LeXmlRede(xmlWifi), wifi);

    // Older spellings of the security and numeric codes are read too.
    EXPECT_EQ(
        LeXmlRede(QStringLiteral("<config><tipoInter>1</tipoInter><seg>WAP_ENTERPRISE</seg></config>")).seg,
        2);

    // In order: a wrong root element, an unknown LAN type, a proxy that is not a number, an
    // unclosed document, and a proxy number outside the accepted range.
    for (const char* ruim :
         {"<rede/>", "<config><tipoLan>FIXO</tipoLan></config>", "<config><proxy>x</proxy></config>",
          "<config><tipoInter>ETHE</tipoInter>", "<config><proxy>5</proxy></config>"})
        EXPECT_THROW(LeXmlRede(QLatin1String(ruim)), std::runtime_error) << ruim;
}

// Times arrive as unbroken digits: 20240315143005 becomes 15/03/2024 14:30:05, and the eight
// digits of 20240101 become 01/01/2024. Used and total memory are joined with a slash, and the
// last document is followed by its own date.
TEST(fiscal_StatusSAT, PanelTextsFromTheStatusFields) {
    sat::StatusOperacional s;
    s.NSERIE = QStringLiteral("900000001");
    s.DH_ATUAL = QStringLiteral("20240315143005");
    s.VER_LAYOUT = QStringLiteral("00.08");
    s.CERT_EMISSAO = QStringLiteral("20240101");
    s.CERT_VENCIMENTO = QStringLiteral("20290101");
    s.MT_USADA = QStringLiteral("8 KB");
    s.MT_TOTAL = QStringLiteral("4 GB");
    s.VER_SB = QStringLiteral("01.00.00");
    s.ULTIMO_CFE_SAT = QStringLiteral("CFe35240312345678000195599000000010000011234567");
    s.DH_CFE = QStringLiteral("20240315120000");
    s.ESTADO_OPERACAO = QStringLiteral("2");
    const CamposStatusSAT c = FormataStatus(s);
    EXPECT_EQ(c.numeroSerie, QStringLiteral("900000001"));
    EXPECT_EQ(c.ultimaConsulta, QStringLiteral("15/03/2024 14:30:05"));
    EXPECT_EQ(c.certEmissao, QStringLiteral("01/01/2024"));
    EXPECT_EQ(c.certVencimento, QStringLiteral("01/01/2029"));
    EXPECT_EQ(c.memoria, QStringLiteral("8 KB/4 GB"));
    EXPECT_EQ(c.ultimoCFe, s.ULTIMO_CFE_SAT + QStringLiteral(" 15/03/2024 12:00:00"));
    EXPECT_EQ(c.status, QStringLiteral("BLOQUEIO_CONTRIBUINTE"));

    // Codes 0 to 4 have a text. The unknown "7" and the empty string are passed through unchanged,
    // so the panel still shows what the device sent.
    const std::pair<const char*, const char*> estados[] = {
        {"0", "DESBLOQUEADO"},
        {"1", "BLOQUEIO_SEFAZ"},
        {"2", "BLOQUEIO_CONTRIBUINTE"},
        {"3", "BLOQUEIO_AUTONOMO"},
        {"4", "BLOQUEIO_DESATIVACAO"},
        {"7", "7"},
        {"", ""},
    };
    for (const auto& [codigo, texto] : estados)
        EXPECT_EQ(TextoEstadoOperacao(QLatin1String(codigo)), QLatin1String(texto));

    // A device date that cannot be read is shown as it came.
    s.DH_ATUAL = QStringLiteral("ontem");
    EXPECT_EQ(FormataStatus(s).ultimaConsulta, QStringLiteral("ontem"));
}

TEST(fiscal_ComponenteSAT, InitializesAndQueriesTheEmulatorWithTheStoredCode) {
    PastaSAT pasta;
    pasta.ativa();
    Banco b(pasta);
    auto sat = b.componente(pasta);
    // Being activated is not enough: until Inicializar has run, a query throws and does not load
    // the library by itself.
    EXPECT_THROW(sat->ConsultarStatusOperacional(), ErroSAT); // released
    sat->ConfiguraSAT();
    sat->Inicializar();
    ASSERT_TRUE(sat->Inicializado());
    const sat::StatusOperacional s = sat->ConsultarStatusOperacional();
    EXPECT_EQ(s.NSERIE, test::kSerie);
    // The component keeps the serial number from the answer, so it can be read later without
    // another query.
    EXPECT_EQ(sat->numeroSerieConsultado, test::kSerie);
    EXPECT_EQ(s.ESTADO_OPERACAO, QStringLiteral("0"));

    const QString log = pasta.logArquivo();
    // Shows that the query did reach the log; without this, the absence of the activation code
    // checked next would also hold for an empty log.
    EXPECT_TRUE(log.contains(QStringLiteral("ConsultarStatusOperacional")));
    EXPECT_FALSE(log.contains(test::kCodigo)) << log.toStdString();
    EXPECT_FALSE(b.linhas.join(QLatin1Char('\n')).contains(test::kCodigo));
}

TEST(fiscal_ComponenteSAT, LibraryProblemsLeaveTheComponentReleasedWithALogLine) {
    struct Caso {
        const char* nome;
        QString modelo, caminho, trecho;
    };
    // Each case fails for a different reason: no model chosen, a folder to which libsat.so is
    // appended but where no such file exists, and a library that lacks one required function. The
    // last column is the part of the message that names the cause.
    const Caso casos[] = {
        {"sem modelo", QStringLiteral("0"), QStringLiteral(KPDV_SATEMU), QStringLiteral("SAT_MODELO")},
        {"arquivo inexistente", QStringLiteral("1"), QStringLiteral("/nao/existe/"),
         QStringLiteral("/nao/existe/libsat.so")},
        {"biblioteca sem BloquearSAT", QStringLiteral("2"), QStringLiteral(KPDV_SAT_INCOMPLETA),
         QStringLiteral("BloquearSAT")},
    };
    for (const Caso& c : casos) {
        // A new folder per case gives each one its own log, so the line found below cannot come
        // from the case before.
        PastaSAT pasta;
        pasta.param(QStringLiteral("SAT_MODELO"), c.modelo);
        pasta.param(QStringLiteral("SAT_PATH_DLL"), c.caminho);
        Banco b(pasta);
        auto sat = b.componente(pasta);
        // Configuring must still succeed with these values. It stands outside the try, so an
        // exception here would fail the test instead of passing for the expected one.
        sat->ConfiguraSAT();
        // Caught by hand because the message is inspected as well as the type.
        try {
            sat->Inicializar();
            ADD_FAILURE() << c.nome << ": initialized";
        } catch (const ErroSAT& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.trecho)) << c.nome << ": " << e.what();
        }
        EXPECT_FALSE(sat->Inicializado()) << c.nome;
        ASSERT_FALSE(b.linhas.isEmpty()) << c.nome;
        EXPECT_TRUE(b.linhas.last().startsWith(QStringLiteral("Erro ao inicializar o SAT"))) << c.nome;
        EXPECT_TRUE(pasta.logArquivo().contains(QStringLiteral("Erro ao inicializar o SAT"))) << c.nome;
    }
}

TEST(fiscal_ComponenteSAT, BadAnswersAndAHangingDeviceAreRefusedAndLogged) {
    PastaSAT pasta;
    pasta.ativa();
    Banco b(pasta);
    auto sat = b.componente(pasta);
    // Keeps the hanging call further down short: the component gives up after 300 ms.
    sat->setTempoLimiteMs(300);
    sat->ConfiguraSAT();
    sat->Inicializar();

    // All three carry the success code or something close to it, and only the shape of the answer
    // is wrong. The last appends 46 separators, far more than the 23 fields of a status, so
    // surplus fields are refused just as missing ones are.
    const QByteArray respostas[] = {
        "[ConsultarStatusOperacional]\nresposta={sessao}|10000|Resposta com sucesso|0000|\n", // fields
                                                                                              // missing
        "[ConsultarStatusOperacional]\nresposta={sessao}|1x000|Resposta|0000||a|b\n", // code not a number
        "[ConsultarStatusOperacional]\nresposta=" + QByteArray("{sessao}|10000|ok|0000|") +
            QByteArray(23 * 2, '|') + "\n", // extra fields
    };
    for (const QByteArray& ini : respostas) {
        pasta.falha(ini);
        // Cleared for each answer, so the line found afterwards belongs to this refusal.
        b.linhas.clear();
        EXPECT_THROW(sat->ConsultarStatusOperacional(), ErroSAT) << ini.constData();
        EXPECT_FALSE(b.linhas.isEmpty()) << ini.constData();
    }

    pasta.falha("[ConsultarStatusOperacional]\ntravar=S\n");
    QElapsedTimer relogio;
    relogio.start();
    try {
        sat->ConsultarStatusOperacional();
        ADD_FAILURE() << "a hanging device answered";
    } catch (const ErroSAT&) {
    }
    // The exception alone does not tell why the query failed; the device's last answer separates a
    // timeout from a malformed reply.
    EXPECT_EQ(sat->dispositivo().ultimaResposta().falha(), sat::FalhaSAT::TempoEsgotado);
    // While the call is stuck in the library nothing else is sent.
    EXPECT_EQ(sat->dispositivo().ConsultarSAT().falha(), sat::FalhaSAT::Ocupado);
    pasta.semFalha();
    // Giving up on the call does not end it, so the device stays busy until the library returns.
    // The failure file is removed first, so the query after the wait gets a normal answer. The
    // loop lasts about 5 seconds at most, 100 rounds of 50 ms, and lets pending Qt events run in
    // between.
    for (int i = 0; i < 100 && sat->dispositivo().ocupado(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_FALSE(sat->dispositivo().ocupado());
    EXPECT_TRUE(sat->dispositivo().ConsultarSAT().sucesso());
    EXPECT_FALSE(pasta.logArquivo().contains(test::kCodigo));
}

TEST(fiscal_AdminSat, StatusPrintsEveryFieldAndDeviceErrorsExitNonZero) {
    PastaSAT pasta;
    // Not activated yet: the device refuses the status query.
    test::Admin r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("status")});
    EXPECT_NE(r.rc, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("ConsultarStatusOperacional"))) << r.erro.toStdString();
    // A failed command writes only to the error stream, so a script reading the output never sees
    // half a status.
    EXPECT_TRUE(r.saida.isEmpty());

    r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("activate")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("AtivarSAT: 04000")));
    EXPECT_TRUE(r.saida.contains(QStringLiteral("AssociarAssinatura: 13000")));
    // Again on an activated device: only the signature.
    r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("activate")});
    EXPECT_EQ(r.rc, 0) << r.erro.toStdString();

    r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("status")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    // Empty parts are skipped because the final line break would otherwise count as one more line;
    // what remains is one line per status field.
    const QStringList linhas = r.saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(linhas.size(), 23);
    EXPECT_EQ(linhas.first(), QStringLiteral("NSERIE: 900000001"));
    EXPECT_TRUE(linhas.contains(QStringLiteral("ESTADO_OPERACAO: 0 (DESBLOQUEADO)")));
    EXPECT_FALSE(pasta.logArquivo().contains(test::kCodigo));

    // This subcommand has to end with an error code and not pass as a success.
    r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("reset")});
    EXPECT_NE(r.rc, 0);

    // A wrong activation code is the device's refusal.
    pasta.param(QStringLiteral("SAT_COD_ATIVACAO"), QStringLiteral("87654321"));
    r = test::admin(pasta.dir.path(), {QStringLiteral("sat"), QStringLiteral("status")});
    EXPECT_NE(r.rc, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("10001"))) << r.erro.toStdString();
}
