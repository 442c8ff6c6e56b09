// The main menu's NFC-e notices over a real program folder: the offline
// queue with its age and deadline alert, the A1 certificate's expiry, a
// certificate that cannot be read, the SAT path without notices.

#include "tests/fiscal/nfce/Emitente.h"
#include "tests/fiscal/nfce/Pki.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "fiscal/MenuNFCe.h"
#include "foundation/Segredo.h"
#include "shell/ExtensoesMenu.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>

using namespace kpdv;

namespace {

// An alphanumeric CNPJ: the certificate's name and the settings carry letters.
const QString kCnpj = QStringLiteral("12ABC34501DE35");

// Created on first use and kept for the whole run, so the tests of this fixture share one CA and
// its certificates chain to the same ac.pem.
test::Pki& pki() {
    static test::Pki p;
    return p;
}

// Opens the real main menu over a temporary program folder and database. A test that does not call
// emiteNFCe() stays on the SAT path; the others set up the issuer first, add queue rows with
// nota(), enter the menu and read the notice labels.
class AvisosMenu : public test::Checkout {
protected:
    void SetUp() override {
        // Registered before the base fixture starts, so the notices are in place by the time a
        // test opens the menu.
        fiscal::RegistraAvisosNFCe();
        Checkout::SetUp();
        // The key has to exist before emiteNFCe() seals the certificate's password with
        // Segredo::sela().
        Segredo::criaChaveSeFaltar();
    }
    void TearDown() override {
        Checkout::TearDown();
        // The hook is global to the process; left set, it would bring NFC-e notices into the menus
        // of later tests.
        shell::Extensoes().avisos = nullptr;
    }

    // The NFC-e path with a certificate valid for `dias` more days.
    void emiteNFCe(int dias) {
        // The password protecting the file must equal the one sealed in the settings below. A
        // negative `dias` gives a certificate that has already expired.
        const QString pfx =
            pasta.dir.write(QStringLiteral("a1.pfx"),
                            pki().pkcs12(pki().emite(QStringLiteral("MERCADO TESTE LTDA"), kCnpj, dias),
                                         "senha do certificado"));
        // A flat list of column and value in turn. EmitenteNFCe() must follow the same pattern,
        // because the loop below walks the joined list two by two.
        const QStringList valores =
            QStringList{
                QStringLiteral("NFCE_EMISSAO"),
                QStringLiteral("NFCE"),
                QStringLiteral("NFCE_CERTIFICADO"),
                pfx,
                QStringLiteral("NFCE_SENHA_CERTIFICADO"),
                Segredo::sela(QStringLiteral("senha do certificado")),
                QStringLiteral("NFCE_BUNDLE_AC"),
                pasta.dir.write(QStringLiteral("ac.pem"), pki().ac().certificadoPem),
                QStringLiteral("NFCE_PASTA_XML"),
                pasta.dir.path(),
            } +
            test::EmitenteNFCe(kCnpj);
        // A column name cannot be a bound parameter, so it is placed in the statement text, while
        // the value is bound. Each pair is an UPDATE of its own on row 1.
        for (int i = 0; i < valores.size(); i += 2)
            sql(QStringLiteral("UPDATE PARAMETROS_NFCE SET %1 = ? WHERE CODIGO = 1").arg(valores.at(i)),
                {valores.at(i + 1)});
    }
    // A sale's NFC-e in `situacao`, issued `minutos` ago.
    static void nota(int vennum, const QString& situacao, int minutos, int tpEmis = 9) {
        // The instant is taken back by `minutos` and written with an explicit -03:00 offset, so
        // the age the menu works out does not depend on the time zone of the machine.
        const QString dh = QDateTime::currentDateTime()
                               .addSecs(-60 * minutos)
                               .toOffsetFromUtc(-3 * 3600)
                               .toString(Qt::ISODate);
        // `vennum` also serves as the number and as the tail of the key, so one argument keeps the
        // rows of a test distinct. The default tpEmis of 9 marks an offline issue.
        sql(QStringLiteral(
                "INSERT INTO VENDA_NFCE (VENNUM, CHAVE, SERIE, NUMERO, TPAMB, TPEMIS, SITUACAO, DH_EMI) "
                "VALUES (?, ?, 1, ?, 2, ?, ?, ?)"),
            {vennum, QStringLiteral("K%1").arg(vennum), vennum, tpEmis, situacao, dh});
    }
    // Labels are looked up by object name at each call. Tests ask again after a refresh instead of
    // holding on to pointers from before it.
    static QList<QLabel*> avisos(shell::TfrmMenuPrin* menu) {
        return menu->pnlAvisos()->findChildren<QLabel*>(QStringLiteral("lblAviso"));
    }
    static QStringList textos(shell::TfrmMenuPrin* menu) {
        QStringList r;
        for (QLabel* l : avisos(menu))
            r << l->text();
        return r;
    }
    void fecha(shell::TfrmMenuPrin* menu) {
        // The answer is set before close(), so a confirmation raised while closing does not leave
        // the test waiting for a user.
        caixas.answerConfirm(false);
        menu->close();
    }
};

} // namespace

TEST_F(AvisosMenu, TheSatPathShowsNone) {
    // A waiting document is present, so the empty panel comes from the issuing mode and not from
    // an empty queue.
    nota(1, QStringLiteral("CONTINGENCIA"), 30);
    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(avisos(menu).isEmpty());
    EXPECT_FALSE(menu->pnlAvisos()->isVisible());
    fecha(menu);
}

TEST_F(AvisosMenu, OldQueueAndCertificateAboutToExpireAreAlertsThatFitTheScreen) {
    emiteNFCe(20);
    // At 25 hours this is the oldest row; if it were counted, the notice would say 3 documents and
    // 25 hours.
    nota(1, QStringLiteral("AUTORIZADA"), 25 * 60, 1); // authorised: not waiting
    // 21 x 60 + 5 minutes is 21h05. The expected text stops at "21h0", which leaves room for a
    // slow run up to 21h09.
    nota(2, QStringLiteral("CONTINGENCIA"), 21 * 60 + 5);
    nota(3, QStringLiteral("CONTINGENCIA"), 10);
    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    const QList<QLabel*> lista = avisos(menu);
    ASSERT_EQ(lista.size(), 2) << textos(menu).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lista[0]->text().startsWith(
        QStringLiteral("Contingência NFC-e: 2 notas aguardando transmissão, a mais antiga emitida há 21h0")))
        << lista[0]->text().toStdString();
    EXPECT_TRUE(lista[0]->text().contains(QStringLiteral("24 horas")));
    EXPECT_TRUE(lista[0]->property("alerta").toBool());
    EXPECT_TRUE(lista[1]->text().startsWith(QStringLiteral("Certificado A1 vence em 20 dias")))
        << lista[1]->text().toStdString();
    EXPECT_TRUE(lista[1]->property("alerta").toBool());
    EXPECT_TRUE(menu->pnlAvisos()->isVisible());
    EXPECT_TRUE(menu->tmrAvisos()->isActive());
    // On each checkout screen size the menu must fit, and each label must be at least as tall as
    // its wrapped text needs at that width, so that no line is cut off.
    for (const QSize tela : test::kTelasCheckout) {
        EXPECT_EQ(test::ProblemasDeTamanho(menu, tela), QStringList()) << tela.width();
        for (QLabel* l : lista)
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
    }
    fecha(menu);
}

TEST_F(AvisosMenu, RecentQueueAndDistantExpiryAreNoAlertsAndTheCountFollowsTheQueue) {
    emiteNFCe(365);
    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    // Comparing the whole list also shows that a certificate with 365 days left adds no notice of
    // its own.
    EXPECT_EQ(textos(menu),
              QStringList{QStringLiteral("Contingência NFC-e: nenhuma nota aguardando transmissão.")});
    EXPECT_FALSE(avisos(menu).first()->property("alerta").toBool());

    // A window of the menu issues an offline document: back in front, the menu counts it.
    auto* janela = new QDialog(menu);
    // The zero timer fires once an event loop runs, which here is the one of the modal window. The
    // document is thus inserted while the window is open, and accept() then lets AbreJanelaModal()
    // return.
    QTimer::singleShot(0, janela, [janela] {
        nota(7, QStringLiteral("CONTINGENCIA"), 65);
        janela->accept();
    });
    menu->AbreJanelaModal(QStringLiteral("JanelaTeste"), janela);
    // 65 minutes read as 1h05, and the wording changes to the singular for one document.
    EXPECT_EQ(textos(menu),
              QStringList{QStringLiteral(
                  "Contingência NFC-e: 1 nota aguardando transmissão, a mais antiga emitida há 1h05.")});
    EXPECT_FALSE(avisos(menu).first()->property("alerta").toBool());
    fecha(menu);
}

TEST_F(AvisosMenu, ACertificateThatCannotBeReadOrHasExpiredIsShownNotThrown) {
    // `prepara` spoils a setup that was good a moment before. The expected text is a beginning
    // only, since the reason or the date that follows varies.
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        const char* inicio;
    } casos[] = {
        {"wrong password",
         [] {
             sql(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_SENHA_CERTIFICADO = ?"),
                 {Segredo::sela(QStringLiteral("outra"))});
         },
         "Certificado A1 não pôde ser lido: "},
        {"missing file",
         [this] {
             sql(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_CERTIFICADO = ?"),
                 {pasta.dir.file(QStringLiteral("nao.pfx"))});
         },
         "Certificado A1 não pôde ser lido: "},
        {"expired", [this] { emiteNFCe(-2); }, "Certificado A1 VENCIDO em "},
    };
    emiteNFCe(365);
    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Restores the valid certificate, path and password, so that each case starts with one
        // thing wrong and nothing left from the case before.
        emiteNFCe(365);
        c.prepara();
        // Refreshes at once instead of waiting for the timer. An unreadable certificate must come
        // out as a notice, not as an exception through this call.
        menu->AtualizaAvisos();
        const QList<QLabel*> lista = avisos(menu);
        ASSERT_EQ(lista.size(), 2) << textos(menu).join(QLatin1Char('\n')).toStdString();
        // The queue notice comes first and the certificate's second, hence index 1.
        EXPECT_TRUE(lista[1]->text().startsWith(QString::fromUtf8(c.inicio)))
            << lista[1]->text().toStdString();
        EXPECT_TRUE(lista[1]->property("alerta").toBool());
        // The reason shown on screen must not reveal the certificate's password.
        EXPECT_FALSE(lista[1]->text().contains(QStringLiteral("senha do certificado")));
    }
    fecha(menu);
}
