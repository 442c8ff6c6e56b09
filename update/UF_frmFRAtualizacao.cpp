#include "update/UF_frmFRAtualizacao.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "installer/Atualizador.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kpdv::update {

namespace {

const QString kSemInstalador =
    QStringLiteral("Atualizador não encontrado! Favor entrar em contato com o suporte técnico");
const QString kConfirma =
    QStringLiteral("Atenção: O sistema terá que ser fechado assim que a atualização iniciar") +
    QLatin1Char('\r') + QStringLiteral("Tem certeza que deseja continuar ?");

installer::ConfiguracaoAtualizador configuracao() {
    return installer::LeConfiguracao(os::programPath(QStringLiteral("KestroPdv.ini")));
}

} // namespace

TfrmFRAtualizacao::TfrmFRAtualizacao(QWidget* pai) : QDialog(pai) {
    setObjectName(QStringLiteral("TfrmFRAtualizacao"));
    setWindowTitle(QStringLiteral(":: Atualizações Automáticas ::"));
    m_pasta = os::programFolder();
    m_instalador = QDir(m_pasta).filePath(QStringLiteral("KestroPdvSATUpdate"));
    m_versao = VersaoPrograma();

    auto* barra = new QToolBar(this);
    auto* fechar =
        barra->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Fechar"));
    fechar->setObjectName(QStringLiteral("actFechar"));
    fechar->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    connect(fechar, &QAction::triggered, this, &QDialog::close);

    auto* titulo1 = new QLabel(QStringLiteral("Kestro PDV S@T"), this);
    auto* titulo2 = new QLabel(QStringLiteral("Kestro PDV S@T"), this);
    QFont fonte = titulo1->font();
    fonte.setPointSize(fonte.pointSize() * 2);
    fonte.setBold(true);
    titulo1->setFont(fonte);
    lblVerAtual = new QLabel(QStringLiteral("Versão Atual: ") + m_versao, this);
    lblVerAtual->setObjectName(QStringLiteral("lblVerAtual"));
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblProgresso = new QLabel(this);
    lblProgresso->setObjectName(QStringLiteral("lblProgresso"));
    pbDownload = new QProgressBar(this);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));
    pbDownload->setRange(0, 100);
    pbDownload->setValue(0);
    pbDownload->setTextVisible(false);
    imgPacote = new QToolButton(this);
    imgPacote->setObjectName(QStringLiteral("imgPacote"));
    imgPacote->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    imgPacote->setIconSize(QSize(64, 64));
    imgPacote->setAutoRaise(true);
    imgPacote->setToolTip(QStringLiteral("Selecione um pacote de atualizações"));
    btnVerAtualizacao = new QPushButton(QStringLiteral("&Verificar Atualizações"), this);
    btnVerAtualizacao->setObjectName(QStringLiteral("btnVerAtualizacao"));
    btnVerAtualizacao->setDefault(true);
    auto* rodape = new QStatusBar(this);
    rodape->setSizeGripEnabled(false);
    rodape->addWidget(new QLabel(this), 1);
    rodape->addPermanentWidget(new QLabel(QStringLiteral("UF_frmFRAtualizacao"), this));

    auto* textos = new QVBoxLayout;
    textos->addWidget(titulo1);
    textos->addWidget(titulo2);
    textos->addWidget(lblVerAtual);
    textos->addWidget(lblStatus);
    textos->addStretch();
    auto* topo = new QHBoxLayout;
    topo->addWidget(imgPacote, 0, Qt::AlignTop);
    topo->addLayout(textos, 1);
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->addWidget(barra);
    auto* corpo = new QVBoxLayout;
    corpo->setContentsMargins(12, 12, 12, 12);
    corpo->addLayout(topo, 1);
    corpo->addWidget(lblProgresso);
    corpo->addWidget(pbDownload);
    corpo->addWidget(btnVerAtualizacao, 0, Qt::AlignRight);
    raiz->addLayout(corpo, 1);
    raiz->addWidget(rodape);
    resize(560, 340);

    iniciaPrograma = [](const QString& programa, const QStringList& argumentos) {
        return os::runProgram(programa, argumentos, false) == 0;
    };
    encerra = [] { shell::TerminaAplicacao(); };
    escolheArquivo = [this](const QString& pasta) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Selecione um pacote de atualizações"),
                                            pasta, QStringLiteral("Kestro Updates (*.qpk)"));
    };
    connect(btnVerAtualizacao, &QPushButton::clicked, this, &TfrmFRAtualizacao::VerificaAtualizacao);
    connect(imgPacote, &QToolButton::clicked, this, &TfrmFRAtualizacao::EscolhePacote);
}

TfrmFRAtualizacao::~TfrmFRAtualizacao() = default;

void TfrmFRAtualizacao::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    try {
        if (data::dmRetaguarda) m_loja = LeLoja(*data::dmRetaguarda->adoconRetaguarda);
        if (data::dmVDA) m_serieSat = LeSerieSat(*data::dmVDA->adoconnVendas);
    } catch (const db::Error& erro) {
        MostraAviso(QStringLiteral("Erro ao ler os dados da loja!") + QLatin1Char('\r') + erro.message(),
                    QStringLiteral("E"));
    }
}

void TfrmFRAtualizacao::closeEvent(QCloseEvent* e) {
    if (m_trabalhando) {
        // A transfer under way stops; what arrived is resumed next time.
        m_cancelar = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TfrmFRAtualizacao::status(const QString& texto) {
    lblStatus->setText(texto);
}

void TfrmFRAtualizacao::mostraProgresso(qint64 recebido, qint64 total) {
    if (total <= 0) return;
    pbDownload->setValue(int(recebido * 100 / total));
    lblProgresso->setText(QStringLiteral("%1 de %2 KB").arg(recebido / 1024).arg(total / 1024));
}

void TfrmFRAtualizacao::VerificaAtualizacao() {
    // 1, 2.
    if (!Confirma(kConfirma, QStringLiteral("S"))) return;
    if (!QFileInfo(m_instalador).isFile()) {
        MostraAviso(kSemInstalador, QStringLiteral("E"));
        return;
    }
    // 3, 4.
    btnVerAtualizacao->setEnabled(false);
    status(QStringLiteral("Iniciando conexão, Por favor aguarde..."));
    ServidorFtp servidor;
    try {
        servidor = LeServidor(*data::dmRetaguarda->adoconRetaguarda);
    } catch (const std::exception& erro) {
        status(QString());
        btnVerAtualizacao->setEnabled(true);
        MostraAviso(QStringLiteral("Erro na conexão com o servidor!") + QLatin1Char('\r') +
                        QString::fromUtf8(erro.what()),
                    QStringLiteral("E"));
        return;
    }
    const installer::ConfiguracaoAtualizador cfg = configuracao();

    // 7-11 off the user-interface thread.
    Etapas etapas;
    etapas.status = [this](const QString& s) {
        QMetaObject::invokeMethod(
            this, [this, s] { status(s); }, Qt::QueuedConnection);
    };
    etapas.progresso = [this](qint64 recebido, qint64 total) {
        QMetaObject::invokeMethod(
            this, [this, recebido, total] { mostraProgresso(recebido, total); }, Qt::QueuedConnection);
    };
    m_cancelar = false;
    etapas.cancelar = &m_cancelar;
    Verificacao v;
    const QString fantasia = m_loja.fantasia, versao = m_versao, pasta = m_pasta;
    QThread* trabalho =
        QThread::create([&v, servidor, fantasia, versao, pasta, chave = cfg.chavePublica, etapas] {
            v = VerificaEBaixa(servidor, fantasia, versao, pasta, chave, etapas);
        });
    QEventLoop espera;
    connect(trabalho, &QThread::finished, &espera, &QEventLoop::quit);
    m_trabalhando = true;
    trabalho->start();
    espera.exec();
    trabalho->wait();
    delete trabalho;
    QCoreApplication::processEvents(); // the last status and progress lines
    m_trabalhando = false;

    m_nomePacote = v.nomePacote;
    if (v.resultado != Verificacao::Resultado::Baixado) {
        QString tipo;
        const QString mensagem = MensagemVerificacao(v.resultado, &tipo);
        status(QString());
        btnVerAtualizacao->setEnabled(true);
        MostraAviso(mensagem, tipo);
        return;
    }
    // 12, 13.
    if (QFileInfo(v.pacote).isFile())
        IniciaAtualizador(v.pacote);
    else
        MostraAviso(QStringLiteral("Erro na atualização, Favor tentar novamente mais tarde"),
                    QStringLiteral("E"));
    btnVerAtualizacao->setEnabled(true);
}

void TfrmFRAtualizacao::EscolhePacote() {
    const QString arquivo = escolheArquivo(QDir(m_pasta).filePath(QStringLiteral("Atualizacoes")));
    if (arquivo.trimmed().isEmpty()) return;
    if (!Confirma(kConfirma, QStringLiteral("S"))) return;
    btnVerAtualizacao->setEnabled(false);
    if (QFileInfo(arquivo).isFile()) {
        m_nomePacote = QFileInfo(arquivo).completeBaseName();
        IniciaAtualizador(arquivo);
    }
    btnVerAtualizacao->setEnabled(true);
}

void TfrmFRAtualizacao::IniciaAtualizador(const QString& pacote) {
    status(QString());
    if (!QFileInfo(pacote).isFile()) {
        MostraAviso(QStringLiteral("O pacote de atualizações ") + m_nomePacote +
                        QStringLiteral(" não foi encontrado!"),
                    QStringLiteral("E"));
        return;
    }
    if (!QFileInfo(m_instalador).isFile()) {
        MostraAviso(kSemInstalador, QStringLiteral("E"));
        return;
    }
    const installer::ConfiguracaoAtualizador cfg = configuracao();
    if (!iniciaPrograma(m_instalador, ArgumentosInstalador(cfg.token, QFileInfo(pacote).absoluteFilePath(),
                                                           m_versao, m_loja, m_serieSat))) {
        MostraAviso(kSemInstalador, QStringLiteral("E"));
        return;
    }
    QCoreApplication::processEvents();
    encerra();
}

void RegistraAtualizacao() {
    auto cria = [](QWidget* pai) -> QDialog* { return new TfrmFRAtualizacao(pai); };
    shell::Extensoes().janelaAtualizacao = cria;
    shell::Extensoes().janelas.insert(QStringLiteral("UF_frmFRAtualizacao"), cria);
}

} // namespace kpdv::update
