#include "shell/Tillfront.h"

#include "data/DataMod.h"
#include "data/DataModIntAuto.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "platform/os/Os.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Splash.h"
#include "widgets/FocoJanelas.h"
#include "widgets/MessageBoxPrompt.h"

#include <QDir>
#include <QLocale>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>

namespace kpdv::shell {

ExtensoesMenu& Extensoes() {
    static ExtensoesMenu extensoes;
    return extensoes;
}

const QStringList& FormulariosIniciais() {
    static const QStringList nomes = {
        QStringLiteral("TfrmMenuPrin"),    QStringLiteral("TfrmVendas"),    QStringLiteral("TfrmLayPro"),
        QStringLiteral("TfrmCadPar"),      QStringLiteral("TfrmRemMovDia"), QStringLiteral("TfrmLayMov"),
        QStringLiteral("TfrmEmiMovTot"),   QStringLiteral("TfrmFchCxa"),    QStringLiteral("TfrmLanSan"),
        QStringLiteral("TfrmLanRetCxa"),   QStringLiteral("TfrmLanAba"),    QStringLiteral("TfrmAbeCxa"),
        QStringLiteral("TfrmInfDadosChc"),
    };
    return nomes;
}

Inicio::Inicio(QString pastaPrograma) : m_pasta(std::move(pastaPrograma)) {}

Inicio::~Inicio() {
    for (auto it = m_formularios.rbegin(); it != m_formularios.rend(); ++it)
        delete *it;
    delete m_login;
    if (data::dm_IntAuto == m_intAuto.get()) data::dm_IntAuto = nullptr;
    m_intAuto.reset();
    if (data::dmVDA == m_vda.get()) data::dmVDA = nullptr;
    m_vda.reset();
    if (data::dmRetaguarda == m_retaguarda.get()) data::dmRetaguarda = nullptr;
    m_retaguarda.reset();
}

void Inicio::Executa(const Observador& observador) {
    const auto passo = [&](const QString& objeto, bool criado) {
        if (observador) observador(objeto, criado, m_progresso);
    };

    TfrmSplash splash;
    splash.show();
    m_progresso = 10;
    splash.Avanca(m_progresso);
    passo(QStringLiteral("TfrmSplash"), true);

    QApplication::setApplicationName(kTituloAplicacao);
    QApplication::setApplicationDisplayName(kTituloAplicacao);

    try {
        m_login = new TfrmPedSenha();
        passo(QStringLiteral("TfrmPedSenha"), true);
        m_retaguarda = std::make_unique<data::TdmRetaguarda>(m_pasta);
        data::dmRetaguarda = m_retaguarda.get();
        passo(QStringLiteral("TdmRetaguarda"), true);
        m_vda = std::make_unique<data::TdmVDA>(m_pasta);
        data::dmVDA = m_vda.get();
        passo(QStringLiteral("TdmVDA"), true);
    } catch (...) {
        // No login without the local database.
        delete m_login;
        m_login = nullptr;
        data::dmRetaguarda = nullptr;
        m_retaguarda.reset();
        throw;
    }
    for (const QString& nome : {QStringLiteral("TfrmAbreCupomMfd"), QStringLiteral("TfrmLiberaGerente")}) {
        const auto cria = Extensoes().formulariosIniciais.value(nome);
        QWidget* form = cria ? cria() : nullptr;
        if (form) m_formularios << form;
        passo(nome, form != nullptr);
    }
    m_intAuto = std::make_unique<data::Tdm_IntAuto>(m_pasta);
    data::dm_IntAuto = m_intAuto.get();
    passo(QStringLiteral("Tdm_IntAuto"), true);
    m_progresso += 10;
    splash.Avanca(m_progresso);

    for (const QString& nome : FormulariosIniciais()) {
        QWidget* form = nullptr;
        if (nome == QLatin1String("TfrmMenuPrin")) {
            // Created hidden; each login makes the menu the user works with.
            form = new TfrmMenuPrin();
        } else if (const auto cria = Extensoes().formulariosIniciais.value(nome)) {
            form = cria();
        }
        if (form) m_formularios << form;
        m_progresso += 5;
        splash.Avanca(m_progresso);
        passo(nome, form != nullptr);
    }
    // The splash is released here, when it goes out of scope.
}

int IniciaCheckout(Inicio& inicio, const Inicio::Observador& observador) {
    try {
        inicio.Executa(observador);
    } catch (const std::exception& e) {
        const QString texto = QStringLiteral("Não foi possível abrir a base de dados local. O sistema será "
                                             "finalizado.\rMsg.Original: ") +
                              QString::fromUtf8(e.what());
        std::fprintf(stderr, "%s\n", qPrintable(texto));
        MostraAviso(texto, QStringLiteral("E"));
        return 1;
    }
    inicio.login()->show();
    return 0;
}

int ExecutaTillfront(int argc, char** argv) {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    AplicacaoPDV app(argc, argv);
    if (!CarregaTraducoesQt(app))
        std::fprintf(stderr, "Traduções do Qt (pt_BR) não encontradas: instale qt6-translations-l10n.\n");
    widgets::FocoJanelas foco;
    app.installEventFilter(&foco);
    MessageBoxPrompt caixas;
    setPrompt(&caixas);
    const auto restauraPrompt = qScopeGuard([] { setPrompt(nullptr); });

    // Two checkouts on one program folder would share the database and the
    // sale numbers: the second one does not start.
    os::LockFile emOperacao(os::programPath(kArquivoEmOperacao));
    if (!emOperacao.tryLock()) {
        const bool emUso = emOperacao.heldElsewhere();
        const QString texto =
            emUso ? QStringLiteral("O sistema já está em operação nesta pasta: ") + os::programFolder()
                  : QStringLiteral("Não foi possível usar o arquivo de trava %1: %2. Remova-o ou corrija-o e "
                                   "inicie o sistema novamente.")
                        .arg(os::programPath(kArquivoEmOperacao), emOperacao.error());
        std::fprintf(stderr, "%s\n", qPrintable(texto));
        MostraAviso(texto, QStringLiteral("E"));
        return emUso ? 2 : 1;
    }

    Inicio inicio(os::programFolder());
    if (const int erro = IniciaCheckout(inicio)) return erro;

    // The demo and its screenshot: a picture of the login window, and
    // optionally the end of the run.
    const QString captura = qEnvironmentVariable("KPDV_CAPTURA_LOGIN");
    if (!captura.isEmpty()) {
        QTimer::singleShot(700, inicio.login(), [&inicio, captura] {
            const bool ok = SalvaCaptura(inicio.login(), captura);
            std::fprintf(stderr, "%s %s\n", ok ? "Captura salva em" : "Falha ao salvar a captura em",
                         qPrintable(captura));
            if (qEnvironmentVariableIsSet("KPDV_CAPTURA_E_SAI")) TerminaAplicacao();
        });
    }
    return app.exec();
}

} // namespace kpdv::shell
