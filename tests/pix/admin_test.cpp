// tillfront-admin on the PIX settings and a charge's status, against pixsim.

#include "tests/admin/Roda.h"
#include "tests/pix/Pixsim.h"

#include "fiscal/pix/ParametrosPix.h"
#include "platform/db/Connection.h"

using namespace kpdv;
using namespace kpdv::test;
using pix::ClientePix;

namespace {

// Keeps two directories apart: the simulator's files in the inherited `m_dir`, and the admin
// tool's installation in `m_pasta`. Each test starts with a running simulator and a newly
// initialised installation that has no PIX settings yet.
class AdminPix : public PixsimProcesso {
protected:
    void SetUp() override {
        // Must come first: it writes the certificate, key and secret files that inicia() names on
        // the command line.
        PixsimProcesso::SetUp();
        inicia();
        const Resultado init = roda(m_pasta.path(), {QStringLiteral("init")});
        ASSERT_EQ(init.codigo, 0) << init.erro.toStdString();
    }
    Resultado param(const QString& coluna, const QString& valor, const QString& entrada = {}) {
        QStringList args{QStringLiteral("param"), QStringLiteral("set"), coluna};
        // A null `valor` leaves the argument out, and the value then travels in `entrada` as
        // standard input. An empty but non-null string would still be passed as an argument, so
        // the test is isNull() and not isEmpty().
        if (!valor.isNull()) args << valor;
        return roda(m_pasta.path(), args, entrada);
    }
    void configura() {
        // Taken from the running simulator, so the stored URLs hold its current port; inicia() has
        // to come before this.
        const pix::ConfigPix c = config();
        // Issued anew instead of reusing `loja`, because the file's password has to be the one
        // stored below in PIX_SENHA_CERTIFICADO.
        const QString pfx = m_pasta.write(
            QStringLiteral("loja.pfx"),
            ambientePix().pki.pkcs12(ambientePix().pki.emite(QStringLiteral("MERCADO TESTE LTDA"),
                                                             QStringLiteral("03123456000190")),
                                     "senha-do-pfx"));
        const std::pair<QString, QString> valores[] = {
            {QStringLiteral("PIX_URL_BASE"), c.urlBase},
            {QStringLiteral("PIX_URL_TOKEN"), c.urlToken},
            {QStringLiteral("PIX_PSP_CNPJ"), QStringLiteral("99888777000161")},
            {QStringLiteral("PIX_CLIENT_ID"), c.clientId},
            {QStringLiteral("PIX_CERTIFICADO"), pfx},
            {QStringLiteral("PIX_BUNDLE_AC"), c.bundleAc},
            {QStringLiteral("PIX_CHAVE"), kChavePix},
        };
        for (const auto& [coluna, valor] : valores)
            ASSERT_EQ(param(coluna, valor).codigo, 0) << coluna.toStdString();
        // Secrets from standard input, sealed.
        ASSERT_EQ(
            param(QStringLiteral("PIX_CLIENT_SECRET"), QString(), c.clientSecret + QLatin1Char('\n')).codigo,
            0);
        ASSERT_EQ(param(QStringLiteral("PIX_SENHA_CERTIFICADO"), QString(), QStringLiteral("senha-do-pfx\n"))
                      .codigo,
                  0);
    }
    test::TempDir m_pasta;
};

} // namespace

// The steps build on each other: settings missing, settings stored, a charge paid and consulted,
// an unknown charge, and last the simulator stopped. Moving one changes what the later ones see.
TEST_F(AdminPix, ConfiguraEConsultaACobranca) {
    // Before the settings: the first one missing is named.
    const Resultado incompleto =
        roda(m_pasta.path(), {QStringLiteral("pix"), QStringLiteral("status"), pix::NovoTxid()});
    EXPECT_NE(incompleto.codigo, 0);
    EXPECT_TRUE(incompleto.erro.contains(QLatin1String("PIX_URL_BASE"))) << incompleto.erro.toStdString();
    // A value that is not a number must be refused; the expiry read further down is still 600.
    EXPECT_NE(param(QStringLiteral("PIX_EXPIRACAO"), QStringLiteral("dez")).codigo, 0);

    configura();
    {
        // Reads the tool's database directly, to see the column as stored and not as the tool
        // prints it.
        db::Connection c(m_pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        for (const char* coluna : {"PIX_CLIENT_SECRET", "PIX_SENHA_CERTIFICADO"}) {
            const QString guardado =
                c.scalar(QStringLiteral("SELECT %1 FROM PARAMETROS_PIX").arg(QLatin1String(coluna)))
                    .toString();
            EXPECT_TRUE(guardado.startsWith(QLatin1String("enc1:"))) << coluna;
        }
        // The same secret that carries the "enc1:" prefix in its column comes back here in clear,
        // without the newline it was typed with.
        const pix::ParametrosPix p = pix::LeParametrosPix(c);
        EXPECT_EQ(p.cliente.clientSecret, QLatin1String("segredo-da-loja"));
        // configura() sets neither of these two, so 600 and 700 are the values that hold without a
        // setting.
        EXPECT_EQ(p.expiracaoS, 600);
        EXPECT_EQ(p.intervaloMs, 700);
    }
    const Resultado mostrado = roda(m_pasta.path(), {QStringLiteral("param"), QStringLiteral("get"),
                                                     QStringLiteral("PIX_CLIENT_SECRET")});
    EXPECT_FALSE(mostrado.saida.contains(QLatin1String("segredo-da-loja")));

    // The charge is made with a client of the test's own; the admin tool is used just to consult
    // it.
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    // 1234 with two decimal places is 12.34, which the status below must print as "12,34" with a
    // comma.
    cliente.criaCobranca(txid, Decimal(1234, 2), kChavePix, std::nullopt, {}, 600);
    // Payment has to come between creation and query, or the status could not be CONCLUIDA.
    ASSERT_EQ(paga({QStringLiteral("pay"), txid}), 0);
    const Resultado status = roda(m_pasta.path(), {QStringLiteral("pix"), QStringLiteral("status"), txid});
    ASSERT_EQ(status.codigo, 0) << status.erro.toStdString();
    EXPECT_TRUE(status.saida.contains(QLatin1String("status: CONCLUIDA"))) << status.saida.toStdString();
    EXPECT_TRUE(status.saida.contains(QLatin1String("valor: 12,34")));
    EXPECT_TRUE(status.saida.contains(QLatin1String("pix: E")));

    // A new txid that no charge was created for, so the provider answers and the error must carry
    // its reason.
    const Resultado desconhecida =
        roda(m_pasta.path(), {QStringLiteral("pix"), QStringLiteral("status"), pix::NovoTxid()});
    EXPECT_NE(desconhecida.codigo, 0);
    EXPECT_TRUE(desconhecida.erro.contains(QLatin1String("CobNaoEncontrado")))
        << desconhecida.erro.toStdString();
    // Asks again for the txid that was found above, so what differs is the stopped simulator and
    // the error must speak of communication, not of an unknown charge.
    para();
    const Resultado fora = roda(m_pasta.path(), {QStringLiteral("pix"), QStringLiteral("status"), txid});
    EXPECT_NE(fora.codigo, 0);
    EXPECT_TRUE(fora.erro.contains(QStringLiteral("Sem comunicação com o PSP"))) << fora.erro.toStdString();
}
