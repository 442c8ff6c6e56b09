#pragma once

#include "update/Atualizacao.h"

#include <QDialog>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kpdv::update {

// ":: Atualizações Automáticas ::": finds, downloads and hands over an update
// package. The transfers run off the user-interface thread.
class TfrmFRAtualizacao : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFRAtualizacao(QWidget* pai = nullptr);
    ~TfrmFRAtualizacao() override;

    void VerificaAtualizacao();
    void EscolhePacote();
    void IniciaAtualizador(const QString& pacote);

    QString pastaPrograma() const { return m_pasta; }
    QString instalador() const { return m_instalador; }

    // Replaceable for tests: starting the installer, ending the checkout and
    // the file dialog.
    std::function<bool(const QString& programa, const QStringList& argumentos)> iniciaPrograma;
    std::function<void()> encerra;
    std::function<QString(const QString& pasta)> escolheArquivo;

    QLabel* lblVerAtual = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblProgresso = nullptr;
    QProgressBar* pbDownload = nullptr;
    QToolButton* imgPacote = nullptr;
    QPushButton* btnVerAtualizacao = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void status(const QString& texto);
    void mostraProgresso(qint64 recebido, qint64 total);

    QString m_pasta;
    QString m_instalador;
    QString m_versao;
    Loja m_loja;
    QString m_serieSat;
    QString m_nomePacote;
    std::atomic_bool m_cancelar{false};
    bool m_trabalhando = false;
};

// Plugs the window into the main menu ("Atualização" and the start-up check).
void RegistraAtualizacao();

} // namespace kpdv::update
