// The NFC-e emitter over a real program folder and the simulator process:
// authorisation with the shared rows, a lost answer settled by the key, a
// document the state never got sent again as it was, refusals and 656.

#include "tests/fiscal/nfce/Emitente.h"
#include "tests/fiscal/nfce/Pki.h"

#include "admin/Admin.h"
#include "data/DataMod.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/FilaNFCe.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Enderecos.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/Evento.h"
#include "fiscal/nfce/Soap.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

using namespace kpdv;

namespace {

// Runs the NFC-e emitter and the admin commands against a temporary program folder, with a
// simulator process playing the state's service. Each test starts from the fixture's SetUp, writes
// a paid sale straight into the tables, issues it, and reads the result back from the database,
// the XML files and the printed receipt. Faults are made in two ways: a switch file in the
// simulator's state folder, or an address table pointing where nothing listens. The parameterised
// suites at the end take one sale through losing the service and through an interrupted issue, and
// check that queue and resume settle it.
const QString kCnpj = QStringLiteral("03123456000190");

struct Pki {
    // Declared first because the two members below are initialised from it, and members are
    // initialised in the order of declaration.
    test::Pki pki;
    test::ParChave servidor = pki.servidor();
    // The password here must stay equal to the one SetUp seals into NFCE_SENHA_CERTIFICADO; tests
    // also look for this very text to be sure that it does not appear in messages.
    QByteArray pkcs12 =
        pki.pkcs12(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), kCnpj), "senha do certificado");
};

Pki& pki() {
    // Built on first use and shared by all the tests of the process, so keys and certificates are
    // made once and not in every SetUp.
    static Pki p;
    return p;
}

// Runs an admin command inside the test process, with strings in place of the console.
// entradaTexto is what the user would type, such as the manager's password followed by a line
// break; the return value is the command's exit code.
int admin(const QString& pasta, const QStringList& argumentos, QString* saida = nullptr,
          const QString& entradaTexto = {}) {
    // The input is copied because QTextStream takes a pointer to a string it may change, and the
    // parameter is const.
    QString e = entradaTexto, s, err;
    QTextStream entrada(&e), out(&s), erro(&err);
    const int rc =
        admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + argumentos, entrada, out, erro);
    // Normal output comes before error output, so the startsWith checks in the tests look at the
    // first text the command wrote to its normal output.
    if (saida) *saida = s + err;
    return rc;
}

// GoogleTest builds a new fixture object for each test, so folder, database, simulator and number
// counter start afresh and no test depends on the one before.
class EmissorNFCe : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment belongs to the whole process, so each SetUp points it at its own folder
        // before the first call that receives no folder argument.
        qputenv("KESTROPDV_DIR", dir.path().toUtf8());
        // Creates the manager GERENTE with the password SEGREDO1, read from the input text; the
        // cancellation tests later identify themselves with this same pair.
        ASSERT_EQ(admin(dir.path(),
                        {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                        nullptr, QStringLiteral("SEGREDO1\n")),
                  0);
        // Has to come before Segredo::sela below, which seals the certificate's password.
        Segredo::criaChaveSeFaltar();
        // Has to come before the parameter list, because enderecos(m_base) needs the port the
        // simulator reports when it starts.
        iniciaSimulador();
        QDir(dir.path()).mkpath(QStringLiteral("nfce"));
        dm = std::make_unique<data::TdmVDA>(dir.path());
        // A flat list of column, value, column, value. The list from EmitenteNFCe is joined to it
        // and must keep the same pairing; a column present in both would end with the later value.
        // The starting number 41 is what the tests count from: the first document takes 41 and
        // leaves 42 as the next.
        const QStringList valores =
            QStringList{
                QStringLiteral("NFCE_EMISSAO"),
                QStringLiteral("NFCE"),
                QStringLiteral("NFCE_CERTIFICADO"),
                dir.write(QStringLiteral("a1.pfx"), pki().pkcs12),
                QStringLiteral("NFCE_SENHA_CERTIFICADO"),
                Segredo::sela(QStringLiteral("senha do certificado")),
                QStringLiteral("NFCE_BUNDLE_AC"),
                dir.write(QStringLiteral("ac.pem"), pki().pki.ac().certificadoPem),
                QStringLiteral("NFCE_ARQUIVO_ENDERECOS"),
                enderecos(m_base),
                QStringLiteral("NFCE_TEMPO_LIMITE"),
                QStringLiteral("2"),
                QStringLiteral("NFCE_PASTA_XML"),
                dir.file(QStringLiteral("nfce")),
                QStringLiteral("NFCE_EMIT_CRT"),
                QStringLiteral("1"),
                QStringLiteral("NFCE_PROXIMO_NUMERO"),
                QStringLiteral("41"),
            } +
            test::EmitenteNFCe(kCnpj);
        // Steps by two, one UPDATE per pair; an odd number of entries would make valores.at(i + 1)
        // run past the end.
        for (int i = 0; i < valores.size(); i += 2)
            parametro(valores.at(i), valores.at(i + 1));
        novoEmissor();
    }
    // As after a restart of the checkout; receipts go to an ESC/POS file.
    void novoEmissor() {
        // The database connection stays the same and only the emitter's memory is dropped, so
        // whatever the new object knows about earlier sales came from rows or files.
        emissor = std::make_unique<fiscal::CRN_NFCe>(conn());
        // The destination is set on the object, so each replacement needs it again.
        emissor->setDestinoExtrato(QStringLiteral("escpos:") + dir.file(QStringLiteral("danfe.bin")));
    }
    // Gives an empty array when the file does not exist. Tests use this: they remove the file,
    // act, and read empty as nothing printed.
    QByteArray danfe() {
        QFile f(dir.file(QStringLiteral("danfe.bin")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The emitter goes before the data module because it was built on that module's connection.
    // The simulator is asked to end and given up to ten seconds, so it is not still using the
    // folder when that is removed.
    void TearDown() override {
        emissor.reset();
        dm.reset();
        m_proc.terminate();
        m_proc.waitForFinished(10000);
    }

    // The state's service of `uf`, the addresses of its table.
    void iniciaSimulador(const QString& uf = QStringLiteral("SP")) {
        // Kept because enderecos() writes its table under this unit and takes the unit's public
        // addresses from it.
        m_uf = uf;
        m_proc.setProgram(QStringLiteral(KPDV_SEFAZSIM));
        // The authority given here is the same one SetUp puts in NFCE_BUNDLE_AC, so both ends work
        // with one chain. The state folder keeps its name across restarts within a test, and it is
        // also where falha() puts its switch file.
        m_proc.setArguments(
            {QStringLiteral("--certificado"),
             dir.write(QStringLiteral("srv.pem"), pki().servidor.certificadoPem), QStringLiteral("--chave"),
             dir.write(QStringLiteral("srv.key"), pki().servidor.chavePem), QStringLiteral("--ac"),
             dir.write(QStringLiteral("ac-sim.pem"), pki().pki.ac().certificadoPem),
             QStringLiteral("--estado"), dir.file(QStringLiteral("sefaz")), QStringLiteral("--uf"), uf});
        m_proc.start();
        // Waiting for the first output also waits until the port is known. An ASSERT leaves only
        // the method it stands in, so a caller carries on after a failure here until it checks for
        // itself or returns to GoogleTest.
        ASSERT_TRUE(m_proc.waitForReadyRead(30000)) << m_proc.readAllStandardError().toStdString();
        const QByteArray linha = m_proc.readLine().trimmed();
        ASSERT_TRUE(linha.startsWith("porta ")) << linha.toStdString();
        m_base = QStringLiteral("https://localhost:%1/ws/").arg(QString::fromLatin1(linha.mid(6)));
    }
    // The state's addresses pointing at `base`.
    QString enderecos(const QString& base, const QString& nome = QStringLiteral("enderecos.json")) {
        const nfce::EnderecosUF uf = nfce::Enderecos(m_uf, 2);
        // Only the services are redirected to base; the QR code and lookup addresses stay those of
        // the unit's own table, so tests can compare them with the document. The four values go in
        // with a single arg call, which replaces them in one pass, so a percent sign inside an
        // address is not taken for a placeholder. Returns the path of the file, ready to be stored
        // as a parameter.
        return dir.write(nome, QStringLiteral(R"({"%4": {"2": {"qrCode": "%1", "consulta": "%2",
                "NFeAutorizacao4": "%3NFeAutorizacao4", "NFeStatusServico4": "%3NFeStatusServico4",
                "NFeConsultaProtocolo4": "%3NFeConsultaProtocolo4", "NFeRecepcaoEvento4": "%3NFeRecepcaoEvento4",
                "NFeInutilizacao4": "%3NFeInutilizacao4"}}})")
                                   .arg(uf.qrCode, uf.consulta, base, m_uf)
                                   .toUtf8());
    }
    // The section names the service the fault applies to, or [*], and the key below it chooses the
    // fault. The simulator need not be restarted for it.
    void falha(const QByteArray& ini) { dir.write(QStringLiteral("sefaz/falha.ini"), ini); }
    // The state's services out of reach (nothing listens there), and back.
    void foraDoAr() {
        // Only the emitter's parameter changes; the simulator keeps running with all it has
        // recorded. The table goes to a file of its own name, so the parameter's value changes
        // too.
        parametro(QStringLiteral("NFCE_ARQUIVO_ENDERECOS"),
                  enderecos(QStringLiteral("https://localhost:1/ws/"), QStringLiteral("fora.json")));
    }
    // Writes the table again from the current m_base, so it is also the call to make after a
    // simulator restart, which may bring a new port.
    void noAr() { parametro(QStringLiteral("NFCE_ARQUIVO_ENDERECOS"), enderecos(m_base)); }
    // A missing file only makes remove return false, so this may be called when no fault was set,
    // as the interruption test does.
    void semFalha() { QFile::remove(dir.file(QStringLiteral("sefaz/falha.ini"))); }

    // The reference is good only while dm lives.
    db::Connection& conn() { return *dm->adoconnVendas; }
    void parametro(const QString& coluna, const QString& valor) {
        // A placeholder can stand for a value but not for a column name, so the name is put into
        // the text and must come from the tests themselves. The value is bound, so quotes in it do
        // no harm.
        conn().exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET %1 = ? WHERE CODIGO = 1").arg(coluna),
                    {valor});
    }
    QVariant valor(const QString& sql, const QVariantList& p = {}) { return conn().scalar(sql, p); }
    // A paid sale of two items, cash.
    void venda(int n) {
        // One moment is used for the sale and its items, so their dates cannot differ.
        const QString agora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        conn().exec(QStringLiteral(
                        "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU) VALUES (?, '1', ?, 'CAIXA1')"),
                    {n, agora});
        // Each item is 1.5 units at 10.00, which makes 15.00, so the two together make the 30.00
        // that the totals are checked against. Product codes are 101 and 102, and the same n links
        // VENDA, MOVIMENTO and PAGTO_VENDA.
        for (int ite = 1; ite <= 2; ++ite)
            conn().exec(
                QStringLiteral(
                    "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVDAT, MOVPRO, MOVQTD, MOVVEN, MOVUSU, "
                    "MOVATUFLG, MOVALIQ, MOVREDICM, MOVNCM, MOVCST_ICMS, MOVCST_PIS, MOVALIQ_PIS, "
                    "MOVCST_COFINS, MOVALIQ_COFINS, MOVORIGEM_MERC, MOVCFOP, MOVPRODES, MOVPROCOD, "
                    "MOVPROUND, MOVPROTXTFISAPLTOD) VALUES (?, ?, ?, ?, '1.5', '10.00', 'CAIXA1', '1', "
                    "'0', '0', '22021000', '102', '49', '0', '49', '0', '0', '5102', ?, "
                    "'7891234567895', 'UN', 'N')"),
                {n, ite, agora, 100 + ite, QStringLiteral("PRODUTO %1").arg(ite)});
        // Pays 50.00 for goods of 30.00, so there is change of 20.00 before any discount.
        conn().exec(
            QStringLiteral(
                "INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (?, 1, 1, '50.00')"),
            {n});
    }
    QString situacao(int n) {
        // A sale with no NFC-e row gives an empty string, which matches none of the expected
        // states.
        return valor(QStringLiteral("SELECT SITUACAO FROM VENDA_NFCE WHERE VENNUM = ?"), {n}).toString();
    }
    QVariant nfce(int n, const char* coluna) {
        return valor(QStringLiteral("SELECT %1 FROM VENDA_NFCE WHERE VENNUM = ?").arg(QLatin1String(coluna)),
                     {n});
    }
    // Reads the online document that was set aside when its sale went on offline, as nfce() reads
    // the document the sale holds now.
    QVariant tentativa(int n, const char* coluna) {
        return valor(
            QStringLiteral("SELECT %1 FROM TENTATIVA_NFCE WHERE VENNUM = ?").arg(QLatin1String(coluna)), {n});
    }
    // A file that cannot be opened reads as empty, so the test fails on the content it expected.
    QByteArray arquivo(const QString& caminho) {
        QFile f(caminho);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared first and so destroyed last, after the process and the connection that use files in
    // it.
    test::TempDir dir;
    test::RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<fiscal::CRN_NFCe> emissor;
    QProcess m_proc;
    QString m_base;
    QString m_uf;
};

// Issues one sale, then asks for it again from a new emitter. The second half proves that the
// stored rows alone are enough to recognise a sale already issued.
TEST_F(EmissorNFCe, AutorizaGravaAsLinhasComunsENuncaEmiteDuasVezes) {
    venda(1);
    // An empty return does not mean authorised: a refused sale returns empty as well.
    // UltimaVendaEmitida tells the two apart, and configuration errors arrive as exceptions.
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    ASSERT_TRUE(emissor->UltimaVendaEmitida()) << emissor->UltimaMensagemRetorno().toStdString();
    EXPECT_EQ(emissor->UltimoCodigoRetorno(), 100);
    const QString chave = valor(QStringLiteral("SELECT CHAVE FROM VENDA_NFCE WHERE VENNUM = 1")).toString();
    EXPECT_EQ(chave.size(), 44);
    // The emitter reports the key with the prefix NFe, while VENDA_NFCE holds the bare 44 digits;
    // the shared rows use the prefixed form.
    EXPECT_EQ(emissor->UltimaChave(), QStringLiteral("NFe") + chave);
    EXPECT_EQ(situacao(1), QStringLiteral("AUTORIZADA"));
    EXPECT_EQ(valor(QStringLiteral("SELECT NUMERO FROM VENDA_NFCE WHERE VENNUM = 1")).toInt(), 41);
    EXPECT_EQ(valor(QStringLiteral("SELECT LENGTH(PROTOCOLO) FROM VENDA_NFCE WHERE VENNUM = 1")).toInt(), 15);
    // The sale row gets 6000 for an issued document, not the 100 the state answered. A sale issued
    // offline gets 6000 too, while a refusal stores the state's own code.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = 1")).toInt(), 6000);
    // The parameter holds the next free number, so using 41 leaves 42.
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), 42);
    // The rows the posting, exports and reports read.
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT VENCFE_INFCFE_ID || '|' || VENCFE_IDE_MOD || '|' || VENCFE_IDE_NSERIESAT || "
                        "'|' || VENCFE_IDE_NCFE || '|' || printf('%.2f', VENCFE_TOTAL_VCFE) FROM VENDA_CFE "
                        "WHERE VENCFE_NUM = 1"))
                  .toString()
                  .toStdString(),
              QStringLiteral("NFe%1|65|001|000041|30.00").arg(chave).toStdString());
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO_CFE WHERE MOVCFE_NUM = 1")).toInt(), 2);
    // The distribution file, whole and valid.
    const QString arquivo =
        valor(QStringLiteral("SELECT ARQUIVO FROM VENDA_NFCE WHERE VENNUM = 1")).toString();
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << arquivo.toStdString();
    const QByteArray proc = f.readAll();
    EXPECT_EQ(nfce::ErrosEsquema(proc, nfce::EsquemaProcNFe), QStringList());
    EXPECT_EQ(nfce::TextoElemento(proc, "chNFe"), chave);
    // The DANFE went to the printer, with the key.
    const QByteArray impresso = danfe();
    // Four digits are enough to find the key and leave the test independent of how the receipt
    // spaces the rest.
    EXPECT_TRUE(impresso.contains(chave.left(4).toLatin1())) << impresso.size();
    // Removed so that the empty danfe() further down proves that asking again printed nothing.
    QFile::remove(dir.file(QStringLiteral("danfe.bin")));

    // Again, also after a restart: nothing sent, no number taken.
    novoEmissor();
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_TRUE(emissor->UltimaVendaEmitida());
    EXPECT_EQ(emissor->UltimaChave(), QStringLiteral("NFe") + chave);
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), 42);
    EXPECT_TRUE(emissor->VerificaUltimaVenda());
    EXPECT_TRUE(danfe().isEmpty());
    emissor->ReimprimeUltimaVenda();
    // The reprint must equal the first receipt byte for byte, although another emitter object made
    // it.
    EXPECT_EQ(danfe(), impresso);

    QString saida;
    EXPECT_EQ(admin(dir.path(), {QStringLiteral("nfce"), QStringLiteral("status")}, &saida), 0)
        << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("emissao: NFCE"))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("proximo numero: 42")));
    EXPECT_TRUE(saida.contains(QStringLiteral("certificado cnpj: ") + kCnpj));
    // This code comes from the service itself, so the status command did reach the simulator with
    // the configured certificate and addresses.
    EXPECT_TRUE(saida.contains(QStringLiteral("servico: 107")));
    EXPECT_TRUE(saida.contains(QStringLiteral("pendente: nenhuma")));
    EXPECT_FALSE(saida.contains(QStringLiteral("senha do certificado")));
}

// The sale's discount (F7 or an accepted shortfall) is on the NFC-e too: its
// total is what was paid and its change what the screen gave.
TEST_F(EmissorNFCe, DescontoDaVendaEntraNoTotalENoTroco) {
    venda(1);
    // 30.00 less 1.50 leaves 28.50 as the total, and the 50.00 paid then gives 21.50 of change in
    // place of 20.00.
    conn().exec(QStringLiteral("UPDATE VENDA SET VENDSC = 1.50 WHERE VENNUM = 1"));
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    ASSERT_TRUE(emissor->UltimaVendaEmitida()) << emissor->UltimaMensagemRetorno().toStdString();
    EXPECT_EQ(
        valor(QStringLiteral("SELECT printf('%.2f', VENCFE_TOTAL_VCFE) FROM VENDA_CFE WHERE VENCFE_NUM = 1"))
            .toString(),
        QStringLiteral("28.50"));
    const QByteArray proc =
        arquivo(valor(QStringLiteral("SELECT ARQUIVO FROM VENDA_NFCE WHERE VENNUM = 1")).toString());
    EXPECT_EQ(nfce::TextoElemento(proc, "vNF"), QStringLiteral("28.50"));
    EXPECT_EQ(nfce::TextoElemento(proc, "vTroco"), QStringLiteral("21.50"));
}

// sell through tillfront-admin on the NFC-e path: the same command, the key of an NFC-e.
// A store in another state: its unit in the key, its QR code and lookup
// addresses in the document, the schema's approval, the unit's service.
TEST_F(EmissorNFCe, LojaEmOutroEstadoEmiteComOsEnderecosDele) {
    struct Loja {
        const char* uf;
        const char* cMun;
        const char* xMun;
        const char* cep;
    };
    // The city code starts with the unit's two digits, 43 for RS and 31 for MG, the same digits
    // the access key must start with. A new case needs a city, postcode and unit that agree.
    const Loja lojas[] = {{"RS", "4314902", "PORTO ALEGRE", "90010000"},
                          {"MG", "3106200", "BELO HORIZONTE", "30130000"}};
    int vennum = 0;
    for (const Loja& l : lojas) {
        SCOPED_TRACE(l.uf);
        const QString uf = QString::fromLatin1(l.uf);
        // The simulator takes its unit from the command line, so it is stopped and started for
        // each store. The new port is known only after that, which is why noAr() comes later.
        m_proc.terminate();
        m_proc.waitForFinished(10000);
        iniciaSimulador(uf);
        parametro(QStringLiteral("NFCE_UF"), uf);
        parametro(QStringLiteral("NFCE_EMIT_CMUN"), QString::fromLatin1(l.cMun));
        parametro(QStringLiteral("NFCE_EMIT_XMUN"), QString::fromLatin1(l.xMun));
        parametro(QStringLiteral("NFCE_EMIT_CEP"), QString::fromLatin1(l.cep));
        noAr();
        novoEmissor();
        // The number goes up with each store because both sales live in the same database.
        venda(++vennum);
        ASSERT_EQ(emissor->EmiteVenda(vennum), QString());
        ASSERT_EQ(situacao(vennum), QStringLiteral("AUTORIZADA"))
            << emissor->UltimaMensagemRetorno().toStdString();
        const QString chave = nfce(vennum, "CHAVE").toString();
        EXPECT_TRUE(chave.startsWith(QString::number(*nfce::CodigoUF(uf))));
        const QByteArray proc = arquivo(nfce(vennum, "ARQUIVO").toString());
        EXPECT_EQ(nfce::ErrosEsquema(proc, nfce::EsquemaProcNFe), QStringList());
        const nfce::EnderecosUF e = nfce::Enderecos(uf, 2);
        // Shows the address came from the unit's own table: the lookup is made here again and
        // compared with what the document carries.
        EXPECT_TRUE(nfce::TextoElemento(proc, "qrCode").startsWith(e.qrCode + QStringLiteral("?p=") + chave));
        EXPECT_EQ(nfce::TextoElemento(proc, "urlChave"), e.consulta);
        EXPECT_EQ(nfce::TextoElemento(proc, "UF"), uf);
    }
}

// A protocol the state did not sign authorises nothing: the sale goes on
// offline, nothing is printed as authorised, and its attempt waits for an
// answer the state signed.
TEST_F(EmissorNFCe, ProtocoloForjadoDeixaAVendaPendente) {
    venda(1);
    // Applies to every service, so the query the queue makes later gets a bad signature as well
    // and cannot settle the attempt.
    falha("[*]\nassinatura=alterada\n");
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_EQ(situacao(1), QStringLiteral("CONTINGENCIA"));
    EXPECT_EQ(tentativa(1, "SITUACAO").toString(), QStringLiteral("PENDENTE"));
    // The searched texts stop before the first accented letter, so the check does not depend on
    // the character set sent to the printer.
    EXPECT_FALSE(danfe().contains("Protocolo de Autoriz"));
    EXPECT_TRUE(danfe().contains("EMITIDA EM CONTING"));
    EXPECT_TRUE(
        QDir(dir.file(QStringLiteral("nfce"))).entryList({QStringLiteral("*-procNFe.xml")}).isEmpty());

    // Still forged: the queue settles nothing.
    QString saida;
    // The exit code is not checked here; what counts is that attempt and sale stay as they were.
    admin(dir.path(), {QStringLiteral("nfce"), QStringLiteral("send-pending")}, &saida);
    EXPECT_EQ(tentativa(1, "SITUACAO").toString(), QStringLiteral("PENDENTE")) << saida.toStdString();
    EXPECT_NE(situacao(1), QStringLiteral("AUTORIZADA"));

    // Signed by the state again: settled.
    semFalha();
    EXPECT_EQ(admin(dir.path(), {QStringLiteral("nfce"), QStringLiteral("send-pending")}, &saida), 0)
        << saida.toStdString();
    EXPECT_EQ(situacao(1), QStringLiteral("AUTORIZADA")) << saida.toStdString();
    EXPECT_NE(tentativa(1, "SITUACAO").toString(), QStringLiteral("PENDENTE"));
}

TEST_F(EmissorNFCe, VendaPeloComandoEmiteNFCe) {
    // The sell command looks the item up in PRODUTOS, unlike venda(), which writes finished item
    // rows, so the product and its tax fields must exist first.
    conn().exec(QStringLiteral(
        "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
        "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
        "PROALIQ_COFINS) VALUES (1, '1001', 'ARROZ TIPO 1', 'ARROZ TIPO 1', '21.90', 'UN', "
        "'10063021', '102', '5102', '0', 0, '49', '49', 0, 0)"));
    QString saida;
    ASSERT_EQ(admin(dir.path(), {QStringLiteral("cash"), QStringLiteral("open")}, &saida), 0)
        << saida.toStdString();
    ASSERT_EQ(admin(dir.path(),
                    {QStringLiteral("sell"), QStringLiteral("--item"), QStringLiteral("1001"),
                     QStringLiteral("--pay"), QStringLiteral("1=30")},
                    &saida),
              0)
        << saida.toStdString();
    const QString chave = valor(QStringLiteral("SELECT CHAVE FROM VENDA_NFCE")).toString();
    EXPECT_TRUE(saida.startsWith(QStringLiteral("NFe") + chave)) << saida.toStdString();
    // 30 paid for goods of 21.90 leaves 8.10, which the database turns into the text 8.1 when it
    // joins the columns.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT || '|' || VENTRC FROM VENDA")).toString(),
              QStringLiteral("6000|8.1"));
    EXPECT_EQ(situacao(valor(QStringLiteral("SELECT VENNUM FROM VENDA")).toInt()),
              QStringLiteral("AUTORIZADA"));
}

// cancel-last through tillfront-admin, which opens the emitter of the path.
TEST_F(EmissorNFCe, CancelaAUltimaPeloComandoUmaVezSo) {
    venda(1);
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    const QString chave = valor(QStringLiteral("SELECT CHAVE FROM VENDA_NFCE WHERE VENNUM = 1")).toString();
    QString saida;
    const QStringList cancela = {QStringLiteral("cancel-last"), QStringLiteral("--manager"),
                                 QStringLiteral("GERENTE")};
    ASSERT_EQ(admin(dir.path(), cancela, &saida, QStringLiteral("SEGREDO1\n")), 0) << saida.toStdString();
    // The event's identifier is ID, the event type 110111, the 44 digits of the key and the
    // sequence 01.
    EXPECT_TRUE(saida.startsWith(QStringLiteral("ID110111") + chave + QStringLiteral("01")))
        << saida.toStdString();
    EXPECT_EQ(situacao(1), QStringLiteral("CANCELADA"));
    // The sale moves from flag 1 to 2, and its user changes from CAIXA1 to the manager who allowed
    // the cancellation.
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT VENATUFLG || '|' || VENCFE_COD_RET_SAT_CANC || '|' || VENUSU FROM VENDA"))
                  .toString(),
              QStringLiteral("2|7000|GERENTE"));
    // The items must follow the sale: one left with another flag would still count as sold.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVATUFLG <> '2'")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("SELECT SITUACAO || '|' || CSTAT || '|' || TPEVENTO FROM EVENTO_NFCE"))
                  .toString(),
              QStringLiteral("REGISTRADO|135|110111"));
    QFile evento(valor(QStringLiteral("SELECT ARQUIVO FROM EVENTO_NFCE")).toString());
    ASSERT_TRUE(evento.open(QIODevice::ReadOnly));
    EXPECT_EQ(nfce::ErrosEsquema(evento.readAll(), nfce::EsquemasDoEvento(110111).procEvento), QStringList());

    // Twice: refused here, nothing sent.
    EXPECT_NE(admin(dir.path(), cancela, &saida, QStringLiteral("SEGREDO1\n")), 0);
    EXPECT_TRUE(saida.contains(QStringLiteral("já cancelada"))) << saida.toStdString();
    // Still one row, so the second request was stopped before an event was recorded.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM EVENTO_NFCE")).toInt(), 1);
    // The reprint is the cancellation receipt.
    emissor->ReimprimeUltimaVenda();
    EXPECT_FALSE(danfe().isEmpty());
}

// A card sale: the manager's slips (customer's copy, then the store's) after
// the DANFE, on issue and on reprint, and only while the kept answer is the
// sale's own.
TEST_F(EmissorNFCe, ComprovantesDoCartaoSaemDepoisDoDanfe) {
    test::TempDir troca;
    qputenv("TEF_DIAL", troca.path().toUtf8());
    // Runs even when an ASSERT leaves the test early; otherwise later tests in the process would
    // inherit the variable. It is declared after troca, so the variable is cleared before the
    // folder goes.
    const auto guarda = qScopeGuard([] { qunsetenv("TEF_DIAL"); });
    // Writes the answer file as the card manager would leave it. Field 001-000 carries the
    // identification, 029-001 the customer's slip and 715-001 the store's.
    const auto respostaGuardada = [&](const QByteArray& identificacao) {
        troca.write(QStringLiteral("RESP/INTPOS1.001"),
                    "000-000 = CRT\r\n001-000 = " + identificacao +
                        "\r\n002-000 = 1\r\n009-000 = 0\r\n028-000 = 1\r\n029-001 = \"VIA DO CLIENTE "
                        "CARTAO\"\r\n714-000 = 1\r\n715-001 = \"VIA DA LOJA CARTAO\"\r\n999-999 = 0\r\n");
    };
    respostaGuardada("101010");
    venda(1);
    conn().exec(QStringLiteral(
        "INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (1, 2, 5, '10.00')"));
    // IDENTIFICACAO equals field 001-000 of the kept answer. That match is what lets the slips
    // print with this sale.
    conn().exec(
        QStringLiteral("INSERT INTO TRANS_TEF (VENNUM, DATA, DESC_PAGTO, VALOR, IDENTIFICACAO, "
                       "DOCUMENTO, SITUACAO) VALUES (1, '2026-01-01', 'CARTÃO', 10, '101010', '1', 'F')"));
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    ASSERT_TRUE(emissor->UltimaVendaEmitida()) << emissor->UltimaMensagemRetorno().toStdString();
    const QString chave = valor(QStringLiteral("SELECT CHAVE FROM VENDA_NFCE WHERE VENNUM = 1")).toString();
    // Compares positions in the printed bytes. A missing text has position -1, so once the receipt
    // is known to be there, a missing slip fails the comparison as well.
    const auto confere = [&](const QByteArray& impresso) {
        const qsizetype danfe = impresso.indexOf(chave.left(4).toLatin1());
        const qsizetype cliente = impresso.indexOf("VIA DO CLIENTE CARTAO");
        ASSERT_GE(danfe, 0);
        EXPECT_GT(cliente, danfe);
        EXPECT_GT(impresso.indexOf("VIA DA LOJA CARTAO"), cliente);
    };
    confere(danfe());
    QFile::remove(dir.file(QStringLiteral("danfe.bin")));
    novoEmissor();
    emissor->ReimprimeUltimaVenda();
    confere(danfe());

    // A later card request's answer is not this sale's slip.
    respostaGuardada("111111");
    QFile::remove(dir.file(QStringLiteral("danfe.bin")));
    emissor->ReimprimeUltimaVenda();
    EXPECT_GE(danfe().indexOf(chave.left(4).toLatin1()), 0);
    EXPECT_LT(danfe().indexOf("VIA DO CLIENTE"), 0);
}

// A refusal leaves the sale without shared document rows but holding its number, so a later
// attempt uses 41 again and no gap appears in the sequence.
TEST_F(EmissorNFCe, RecusaDeixaAVendaPagaSemDocumentoEONumeroComEla) {
    venda(1);
    falha("[NFeAutorizacao4]\ncodigo=225\n");
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_FALSE(emissor->UltimaVendaEmitida());
    EXPECT_EQ(emissor->UltimoCodigoRetorno(), 225);
    EXPECT_EQ(situacao(1), QStringLiteral("REJEITADA"));
    // The state's own code goes to the sale row, so 225 marks it as not issued where 6000 would
    // mark it as done.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = 1")).toInt(), 225);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE")).toInt(), 0);
    EXPECT_FALSE(emissor->VerificaUltimaVenda());
    // The operator was told: the refusal went through a message box, which the recorder caught.
    EXPECT_FALSE(caixas.calls().isEmpty());

    // Sent again: the same number, now authorised.
    semFalha();
    QThread::msleep(1100); // another second: another document
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_TRUE(emissor->UltimaVendaEmitida()) << emissor->UltimoCodigoRetorno();
    EXPECT_EQ(valor(QStringLiteral("SELECT NUMERO FROM VENDA_NFCE WHERE VENNUM = 1")).toInt(), 41);
    // The first try had already moved the counter to 42, and the second did not move it again.
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), 42);
}

// After code 656 the emitter must stay quiet for about an hour, and a restart must not shorten the
// wait.
TEST_F(EmissorNFCe, ConsumoIndevidoSeguraOsEnviosAteSuaHoraMesmoAposReiniciar) {
    venda(1);
    falha("[NFeAutorizacao4]\ncodigo=656\n");
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_EQ(emissor->UltimoCodigoRetorno(), 656);
    semFalha();
    novoEmissor();
    // 3500 seconds leaves some slack below a full hour for the time the test itself takes. The new
    // emitter has to find the hold in what was stored.
    EXPECT_GT(emissor->RetidoAte(), QDateTime::currentDateTime().addSecs(3500));
    // The fault has been removed, so a request would be answered normally; the exception comes
    // from the hold and not from the service.
    EXPECT_THROW(emissor->EmiteVenda(1), fiscal::ErroEmissao);
    EXPECT_EQ(situacao(1), QStringLiteral("REJEITADA"));
}

// Spoils one setting at a time and expects an exception naming the column to correct, before a
// number is reserved or a row written.
TEST_F(EmissorNFCe, ConfiguracaoIncompletaDizOQueFalta) {
    venda(1);
    struct Caso {
        const char* coluna;
        QString valor;
        const char* mensagem;
    };
    // The message may name another column than the one changed: QR code version 2 makes
    // NFCE_ID_CSC necessary, so that is what is reported. The code 355 is too short for a city,
    // and the sealed value does not open as a password.
    const QList<Caso> casos = {
        {"NFCE_CERTIFICADO", {}, "NFCE_CERTIFICADO"},
        {"NFCE_EMIT_CMUN", QStringLiteral("355"), "NFCE_EMIT_CMUN"},
        {"NFCE_VERSAO_QRCODE", QStringLiteral("2"), "NFCE_ID_CSC"},
        {"NFCE_SENHA_CERTIFICADO", QStringLiteral("enc1:AAAA"), "NFCE_SENHA_CERTIFICADO"},
        {"NFCE_RESPTEC_EMAIL", {}, "NFCE_RESPTEC_EMAIL"},
    };
    for (const Caso& c : casos) {
        // Read before the change so that it can be put back; each case must start from a
        // configuration with no other fault in it.
        const QString antes =
            valor(QStringLiteral("SELECT %1 FROM PARAMETROS_NFCE").arg(QLatin1String(c.coluna))).toString();
        parametro(QLatin1String(c.coluna), c.valor);
        // A new emitter for each case, so that no settings kept by an earlier one can hide the
        // change.
        fiscal::CRN_NFCe novo(conn());
        try {
            novo.EmiteVenda(1);
            // Records the failure without leaving the loop, so the column is still restored and
            // the other cases still run.
            ADD_FAILURE() << c.coluna;
        } catch (const fiscal::ErroEmissao& e) {
            // Not pending means nothing is waiting for an answer from the state.
            EXPECT_FALSE(e.pendente());
            EXPECT_TRUE(e.mensagem().contains(QLatin1String(c.mensagem))) << e.what();
            EXPECT_FALSE(e.mensagem().contains(QStringLiteral("senha do certificado")));
        }
        parametro(QLatin1String(c.coluna), antes);
    }
    // Nothing was reserved.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_NFCE")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), 41);
}

// ------------------------------------------------------------ contingency

struct CasoOffline {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* nome;
    QByteArray falha;     // the switch; empty: the services out of reach
    bool tentativa;       // the online document may exist: kept to settle
    // SUBSTITUIDA when the state did get the online document, which is then cancelled in favour of
    // the offline one; INUTILIZADA when it never arrived and its number is voided; empty when no
    // attempt is kept.
    const char* desfecho; // the attempt once the service is back
};

// GoogleTest finds this by the type's namespace and prints the name in place of the struct's raw
// bytes.
void PrintTo(const CasoOffline& c, std::ostream* os) {
    *os << c.nome;
}

class ContingenciaNFCe : public EmissorNFCe, public ::testing::WithParamInterface<CasoOffline> {
protected:
    void aplica(const CasoOffline& c) {
        // An empty switch means the fault lies in the addresses. retira() must make the same
        // choice, or it would undo the wrong one.
        if (c.falha.isEmpty())
            foraDoAr();
        else
            falha(c.falha);
    }
    void retira(const CasoOffline& c) {
        if (c.falha.isEmpty())
            noAr();
        else
            semFalha();
    }
};

// The sale is issued offline at once, the next one offline without an online
// try, and when the service answers again the queue goes first, in order,
// the attempt is settled, and the sale after goes online.
TEST_P(ContingenciaNFCe, EmiteOfflineNaHoraEDrenaAFilaNaVolta) {
    const CasoOffline& c = GetParam();
    // The three sales exist from the start, but each is issued at its own stage: 1 as the service
    // fails, 2 during the failure, 3 just after it returns.
    for (int n = 1; n <= 3; ++n)
        venda(n);
    parametro(QStringLiteral("NFCE_VIAS_CONTINGENCIA"), QStringLiteral("2"));
    aplica(c);

    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_TRUE(emissor->UltimaVendaEmitida());
    EXPECT_EQ(situacao(1), QStringLiteral("CONTINGENCIA"));
    const QString chave1 = nfce(1, "CHAVE").toString();
    EXPECT_EQ(emissor->UltimaChave(), QStringLiteral("NFe") + chave1);
    // Position 34 counts from zero. Before it come 2 digits of unit, 4 of year and month, 14 of
    // CNPJ, 2 of model, 3 of series and 9 of number, 34 in all.
    EXPECT_EQ(chave1.mid(34, 1), QStringLiteral("9")); // tpEmis is part of the key
    // When the online document may have reached the state, 41 stays with the attempt and the
    // offline document takes 42. A plain answer 108 says it was not processed, so 41 is free to be
    // used offline.
    EXPECT_EQ(nfce(1, "NUMERO").toInt(), c.tentativa ? 42 : 41);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TENTATIVA_NFCE")).toInt(), c.tentativa ? 1 : 0);
    if (c.tentativa) {
        EXPECT_EQ(tentativa(1, "NUMERO").toInt(), 41);
        EXPECT_EQ(tentativa(1, "SITUACAO").toString(), QStringLiteral("PENDENTE"));
        // Its number may be authorised: only the queue settles it.
        QString saida;
        // Voiding 41 now could contradict an authorisation whose answer was lost, so the command
        // refuses and points to the queue.
        EXPECT_NE(admin(dir.path(),
                        {QStringLiteral("nfce"), QStringLiteral("inutilizar"), QStringLiteral("--from"),
                         QStringLiteral("41"), QStringLiteral("--to"), QStringLiteral("41"),
                         QStringLiteral("--reason"), QStringLiteral("Numero nao utilizado pela loja")},
                        &saida),
                  0);
        EXPECT_TRUE(saida.contains(QStringLiteral("send-pending"))) << saida.toStdString();
    }
    // A finished sale: the shared rows carry the offline key.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = 1")).toInt(), 6000);
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_INFCFE_ID FROM VENDA_CFE WHERE VENCFE_NUM = 1")).toString(),
              QStringLiteral("NFe") + chave1);
    // The signed text is read from the row, since the offline document has no protocol yet and so
    // no distribution file.
    const QByteArray doc = nfce(1, "NFE_ASSINADA").toString().toUtf8();
    EXPECT_EQ(nfce::ErrosEsquema(doc, nfce::EsquemaNFe), QStringList());
    EXPECT_EQ(nfce::TextoElemento(doc, "tpEmis"), QStringLiteral("9"));
    EXPECT_EQ(nfce::TextoElemento(doc, "dhCont"), nfce(1, "DH_CONT").toString());
    EXPECT_GE(nfce::TextoElemento(doc, "xJust").size(), 15);
    // One heading on each of the two copies asked for by NFCE_VIAS_CONTINGENCIA above.
    EXPECT_EQ(danfe().count("EMITIDA EM CONTING"), 2);
    // An offline number is the customer's document: never voided.
    const QString offline = nfce(1, "NUMERO").toString();
    QString recusa;
    EXPECT_NE(admin(dir.path(),
                    {QStringLiteral("nfce"), QStringLiteral("inutilizar"), QStringLiteral("--from"), offline,
                     QStringLiteral("--to"), offline, QStringLiteral("--reason"),
                     QStringLiteral("Numero nao utilizado pela loja")},
                    &recusa),
              0);
    EXPECT_TRUE(recusa.contains(QStringLiteral("CONTINGENCIA"))) << recusa.toStdString();
    EXPECT_EQ(fiscal::LeSituacaoFilaNFCe(conn()).pendentes, 1);

    // The next sale: offline directly, no number spent online.
    ASSERT_EQ(emissor->EmiteVenda(2), QString());
    EXPECT_EQ(situacao(2), QStringLiteral("CONTINGENCIA"));
    EXPECT_EQ(nfce(2, "NUMERO").toInt(), nfce(1, "NUMERO").toInt() + 1);
    // Both documents carry the same start of contingency: it belongs to the period and is not
    // taken anew for each sale.
    EXPECT_EQ(nfce(2, "DH_CONT").toString(), nfce(1, "DH_CONT").toString());
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TENTATIVA_NFCE WHERE VENNUM = 2")).toInt(), 0);

    // Back: a held request is processed when released. Within the minute
    // the service is not probed again; a minute later it is.
    retira(c);
    QThread::msleep(300);
    // A new emitter also stays offline, so the contingency and the time of the last probe survive
    // a restart.
    novoEmissor();
    ASSERT_EQ(emissor->EmiteVenda(3), QString());
    EXPECT_EQ(situacao(3), QStringLiteral("CONTINGENCIA"));
    EXPECT_EQ(situacao(1), QStringLiteral("CONTINGENCIA"));
    venda(4);
    // Moves the last probe 61 seconds back, just past the minute, so the test need not wait for
    // it.
    parametro(QStringLiteral("NFCE_CONTINGENCIA_SONDA"),
              nfce::DataHoraNFe(QDateTime::currentDateTime().addSecs(-61)));
    ASSERT_EQ(emissor->EmiteVenda(4), QString());
    EXPECT_EQ(situacao(1), QStringLiteral("AUTORIZADA"));
    EXPECT_EQ(situacao(2), QStringLiteral("AUTORIZADA"));
    EXPECT_EQ(situacao(3), QStringLiteral("AUTORIZADA"));
    // The document is sent as it was issued: the customer already holds a receipt with this key.
    EXPECT_EQ(nfce(1, "CHAVE").toString(), chave1);
    // Comparing text works because protocols have a fixed length of 15 digits. Rising protocols
    // show that the queue went out in order of sale.
    EXPECT_LT(nfce(1, "PROTOCOLO").toString(), nfce(2, "PROTOCOLO").toString());
    EXPECT_LT(nfce(2, "PROTOCOLO").toString(), nfce(3, "PROTOCOLO").toString());
    EXPECT_EQ(nfce::ErrosEsquema(arquivo(nfce(1, "ARQUIVO").toString()), nfce::EsquemaProcNFe),
              QStringList());
    EXPECT_EQ(situacao(4), QStringLiteral("AUTORIZADA"));
    EXPECT_EQ(nfce(4, "TPEMIS").toInt(), 1);
    EXPECT_TRUE(valor(QStringLiteral("SELECT NFCE_CONTINGENCIA_DESDE FROM PARAMETROS_NFCE")).isNull());
    const fiscal::SituacaoFilaNFCe fila = fiscal::LeSituacaoFilaNFCe(conn());
    // The counts cannot be negative, so a sum of zero means each of them is zero.
    EXPECT_EQ(fila.pendentes + fila.rejeitadas + fila.tentativas, 0);
    if (!c.tentativa) return;
    EXPECT_EQ(tentativa(1, "SITUACAO").toString(), QLatin1String(c.desfecho));
    if (QLatin1String(c.desfecho) == QLatin1String("SUBSTITUIDA")) {
        // The state had authorised document 41 as well as the offline one, so event 110112 cancels
        // the first and leaves the sale with a single valid document.
        EXPECT_EQ(
            valor(QStringLiteral("SELECT SITUACAO || '|' || CSTAT FROM EVENTO_NFCE WHERE TPEVENTO = 110112"))
                .toString(),
            QStringLiteral("REGISTRADO|135"));
        EXPECT_EQ(nfce::ErrosEsquema(arquivo(tentativa(1, "ARQUIVO").toString()),
                                     nfce::EsquemasDoEvento(110112).procEvento),
                  QStringList());
    } else {
        // Number 41 was never used at the state, so the attempt ends with the file of the voided
        // number in place of an event.
        EXPECT_EQ(nfce::ErrosEsquema(arquivo(tentativa(1, "ARQUIVO").toString()), nfce::EsquemaProcInutNFe),
                  QStringList());
    }
}

// The first two cases leave a document the state processed but whose answer was lost, one through
// the 2 second limit set in SetUp and one through a dropped connection. The third gets a clear
// answer and keeps no attempt, so its outcome is empty. In the last the request never arrives.
INSTANTIATE_TEST_SUITE_P(
    Falhas, ContingenciaNFCe,
    ::testing::Values(CasoOffline{"TempoEsgotado", "[NFeAutorizacao4]\ntravar=S\n", true, "SUBSTITUIDA"},
                      CasoOffline{"ConexaoCaiDepoisDeProcessar", "[NFeAutorizacao4]\nderrubar=S\n", true,
                                  "SUBSTITUIDA"},
                      CasoOffline{"Paralisado", "[NFeAutorizacao4]\ncodigo=108\n", false, ""},
                      CasoOffline{"ForaDoAr", {}, true, "INUTILIZADA"}),
    [](const ::testing::TestParamInfo<CasoOffline>& i) { return std::string(i.param.nome); });

// A refused offline document goes again, same key, only once the sale's data
// make another document; unchanged, it stays refused and visible.
TEST_F(EmissorNFCe, RejeitadaEmContingenciaSoVaiDeNovoCorrigida) {
    venda(1);
    venda(2);
    // Answer 108 sends both sales offline without leaving attempts behind, so the queue holds just
    // the two documents.
    falha("[NFeAutorizacao4]\ncodigo=108\n");
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    ASSERT_EQ(emissor->EmiteVenda(2), QString());
    const QString chave1 = nfce(1, "CHAVE").toString(), chave2 = nfce(2, "CHAVE").toString();
    // Changes sale 1 after its offline document was signed, so building it again gives different
    // content. Sale 2 is left alone and would give the same document.
    conn().exec(QStringLiteral("UPDATE MOVIMENTO SET MOVPRODES = 'PRODUTO CORRIGIDO' WHERE MOVNUM = 1"));
    falha("[NFeAutorizacao4]\nrejeitar_offline=225\n");

    const QStringList envia = {QStringLiteral("nfce"), QStringLiteral("send-pending")};
    QString saida;
    // The exit code is 1 while a refused document remains, even though sale 1 went through in the
    // same run.
    EXPECT_EQ(admin(dir.path(), envia, &saida), 1) << saida.toStdString();
    EXPECT_EQ(situacao(1), QStringLiteral("AUTORIZADA")) << saida.toStdString();
    EXPECT_EQ(nfce(1, "CHAVE").toString(), chave1);
    EXPECT_TRUE(arquivo(nfce(1, "ARQUIVO").toString()).contains("PRODUTO CORRIGIDO"));
    EXPECT_EQ(situacao(2), QStringLiteral("REJEITADA"));
    EXPECT_EQ(nfce(2, "CSTAT").toInt(), 225);
    // The sale stays finished for the shop: its offline receipt was handed over, so the refusal
    // shows in VENDA_NFCE and not here.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = 2")).toInt(), 6000);
    EXPECT_EQ(fiscal::LeSituacaoFilaNFCe(conn()).rejeitadas, 1);
    EXPECT_TRUE(saida.contains(QStringLiteral("rejeitadas: 1"))) << saida.toStdString();

    // Unchanged: not sent (the state would answer 656 to the same bytes).
    semFalha();
    EXPECT_EQ(admin(dir.path(), envia, &saida), 1) << saida.toStdString();
    // The old code 225 proves nothing was sent: with the fault removed, a new answer would have
    // replaced it.
    EXPECT_EQ(nfce(2, "CSTAT").toInt(), 225);
    EXPECT_TRUE(saida.contains(QStringLiteral("aguarda correção"))) << saida.toStdString();

    conn().exec(QStringLiteral("UPDATE MOVIMENTO SET MOVPRODES = 'OUTRO NOME' WHERE MOVNUM = 2"));
    EXPECT_EQ(admin(dir.path(), envia, &saida), 0) << saida.toStdString();
    EXPECT_EQ(situacao(2), QStringLiteral("AUTORIZADA"));
    // The correction keeps the key printed on the customer's receipt; only the content behind it
    // changed.
    EXPECT_EQ(nfce(2, "CHAVE").toString(), chave2);
    EXPECT_TRUE(saida.contains(QStringLiteral("restam: 0 em contingencia, 0 rejeitadas, 0 tentativas")))
        << saida.toStdString();
}

// A kill at the worst moments leaves these rows; resume settles each with
// the same rules: never a sale without a document, never two for one sale,
// never a number neither used nor reported.
struct CasoInterrupcao {
    const char* nome;
    QByteArray falha; // how the first try ended (derrubar: the state has it; empty: it never arrived)
    bool enviada;     // killed after "sent" (else before the offline document was signed)
    bool noArAoRetomar;
    // AUTORIZADA when the document sent before the kill is confirmed, or CONTINGENCIA when the
    // sale has to go on offline.
    const char* situacao; // the sale's NFC-e after resume
    // 1 for the online document and 9 for the offline one; 1 also turns on the checks that the old
    // document was kept.
    int tpEmis;
    // Rows expected in TENTATIVA_NFCE right after resuming, before the last run of the queue.
    int tentativas;
};

void PrintTo(const CasoInterrupcao& c, std::ostream* os) {
    *os << c.nome;
}

class InterrupcaoNFCe : public EmissorNFCe, public ::testing::WithParamInterface<CasoInterrupcao> {};

TEST_P(InterrupcaoNFCe, ResumeResolveSemDuplicarNemPerderNumero) {
    const CasoInterrupcao& c = GetParam();
    venda(1);
    if (c.falha.isEmpty())
        foraDoAr();
    else
        falha(c.falha);
    // No process is killed: the sale is issued to the end and its rows are then taken back by SQL
    // to what an interruption would have left.
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    ASSERT_EQ(situacao(1), QStringLiteral("CONTINGENCIA"));
    // Back to the moment of the kill.
    conn().exec(QStringLiteral("DELETE FROM VENDA_CFE WHERE VENCFE_NUM = 1"));
    conn().exec(QStringLiteral("DELETE FROM MOVIMENTO_CFE WHERE MOVCFE_NUM = 1"));
    conn().exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = NULL WHERE VENNUM = 1"));
    if (c.enviada) {
        // Puts the attempt's key, number and signed document back on the sale, as they stood when
        // the online document had been sent and no answer had come. It reads TENTATIVA_NFCE, so
        // the delete must come after it.
        conn().exec(
            QStringLiteral("UPDATE VENDA_NFCE SET (CHAVE, NUMERO, NFE_ASSINADA) = (SELECT CHAVE, NUMERO, "
                           "NFE_ASSINADA FROM TENTATIVA_NFCE WHERE VENNUM = 1), TPEMIS = 1, DH_CONT = NULL, "
                           "XJUST = NULL, SITUACAO = 'ENVIADA' WHERE VENNUM = 1"));
        conn().exec(QStringLiteral("DELETE FROM TENTATIVA_NFCE"));
        // At that moment only 41 had been taken and no contingency had begun, so the counter goes
        // back from 43 to 42 and the start is cleared.
        conn().exec(QStringLiteral(
            "UPDATE PARAMETROS_NFCE SET NFCE_PROXIMO_NUMERO = 42, NFCE_CONTINGENCIA_DESDE = NULL"));
    } else {
        // The offline number and key are already reserved but the document is not signed. The
        // attempt and the counter stay, since they were written before this point.
        conn().exec(QStringLiteral(
            "UPDATE VENDA_NFCE SET NFE_ASSINADA = NULL, SITUACAO = 'PREPARADA' WHERE VENNUM = 1"));
    }
    // Taken after the rows were set back, so these values describe the interrupted state and not
    // the finished sale.
    const QString chaveAntes = nfce(1, "CHAVE").toString();
    const QString assinadaAntes = nfce(1, "NFE_ASSINADA").toString();
    const int proximo = valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt();
    semFalha();
    if (c.noArAoRetomar)
        noAr();
    else
        foraDoAr();

    novoEmissor();
    if (c.enviada) {
        QString saida;
        ASSERT_EQ(admin(dir.path(), {QStringLiteral("resume")}, &saida), 0) << saida.toStdString();
        EXPECT_TRUE(saida.contains(QStringLiteral("Venda 1 recuperada"))) << saida.toStdString();
    } else {
        ASSERT_EQ(emissor->EmiteVenda(1), QString());
        EXPECT_EQ(nfce(1, "CHAVE").toString(), chaveAntes); // finished as it began
    }
    EXPECT_EQ(situacao(1), QLatin1String(c.situacao));
    EXPECT_EQ(nfce(1, "TPEMIS").toInt(), c.tpEmis);
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = 1")).toInt(), 6000);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE WHERE VENCFE_NUM = 1")).toInt(), 1);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TENTATIVA_NFCE")).toInt(), c.tentativas);
    if (c.tpEmis == 1) {
        // The document sent before the kill, not a new one.
        EXPECT_EQ(nfce(1, "CHAVE").toString(), chaveAntes);
        // The digest covers the signed content, so equal values show that the authorised document
        // is the one signed before the kill, not one built again with the same key.
        EXPECT_EQ(nfce::TextoElemento(arquivo(nfce(1, "ARQUIVO").toString()), "DigestValue"),
                  nfce::TextoElemento(assinadaAntes.toUtf8(), "DigestValue"));
        EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE")).toInt(), proximo);
    }

    // Whatever was left is settled once the state answers.
    noAr();
    QString saida;
    EXPECT_EQ(admin(dir.path(), {QStringLiteral("nfce"), QStringLiteral("send-pending")}, &saida), 0)
        << saida.toStdString();
    EXPECT_EQ(
        valor(QStringLiteral("SELECT COUNT(*) FROM TENTATIVA_NFCE WHERE SITUACAO = 'PENDENTE'")).toInt(), 0);
}

// With service, a sent document ends authorised whether the state already had it or never got it.
// Without service the sale takes a new offline document and the sent one becomes the attempt. The
// last case keeps the attempt its first try had left.
INSTANTIATE_TEST_SUITE_P(
    Momentos, InterrupcaoNFCe,
    ::testing::Values(CasoInterrupcao{"EnviadaEAutorizadaComServico", "[NFeAutorizacao4]\nderrubar=S\n", true,
                                      true, "AUTORIZADA", 1, 0},
                      CasoInterrupcao{"EnviadaSemChegarComServico", {}, true, true, "AUTORIZADA", 1, 0},
                      CasoInterrupcao{"EnviadaSemServico", "[NFeAutorizacao4]\nderrubar=S\n", true, false,
                                      "CONTINGENCIA", 9, 1},
                      CasoInterrupcao{"OfflineAntesDeAssinar", {}, false, false, "CONTINGENCIA", 9, 1}),
    [](const ::testing::TestParamInfo<CasoInterrupcao>& i) { return std::string(i.param.nome); });

// A lost cancellation answer leaves its event row "sent": the next try
// reuses it and the state's registered event settles it.
TEST_F(EmissorNFCe, CancelamentoSemRespostaNaoDuplicaOEvento) {
    venda(1);
    ASSERT_EQ(emissor->EmiteVenda(1), QString());
    // The simulator registers the event and then drops the connection, so the state has the
    // cancellation while the command sees a failure.
    falha("[NFeRecepcaoEvento4]\nderrubar=S\n");
    const QStringList cancela = {QStringLiteral("cancel-last"), QStringLiteral("--manager"),
                                 QStringLiteral("GERENTE")};
    QString saida;
    EXPECT_NE(admin(dir.path(), cancela, &saida, QStringLiteral("SEGREDO1\n")), 0);
    EXPECT_EQ(valor(QStringLiteral("SELECT SITUACAO FROM EVENTO_NFCE")).toString(),
              QStringLiteral("ENVIADO"));
    semFalha();
    ASSERT_EQ(admin(dir.path(), cancela, &saida, QStringLiteral("SEGREDO1\n")), 0) << saida.toStdString();
    // MAX is there only to read the state beside the count; with one row it is that row's state. A
    // second event row would give 2 and fail.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) || '|' || MAX(SITUACAO) FROM EVENTO_NFCE")).toString(),
              QStringLiteral("1|REGISTRADO"));
    EXPECT_EQ(situacao(1), QStringLiteral("CANCELADA"));
}

} // namespace
