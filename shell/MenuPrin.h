#pragma once

#include "shell/ExtensoesMenu.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>

namespace Ui {
class TfrmMenuPrin;
}
class QAction;
class QLabel;
class QTimer;
class QPlainTextEdit;

namespace kpdv::shell {

class TfrmPedSenha;

// The cashier's home screen: every function is opened from here, and it
// carries what the other screens share while the program runs (the user,
// the logs, the timer). One window per login, shown modally over the login
// dialog that created it.
class TfrmMenuPrin : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMenuPrin(QWidget* parent = nullptr);
    ~TfrmMenuPrin() override;

    // The login name exactly as typed.
    QString UsuarioLogado;

    // Operations the other screens call.
    bool ValidaGerente(const QString& usuario, const QString& senha);
    void Finaliza();
    void AjustaMenuPerfil(const QString& tipoUsuario);
    void TrataErro(const std::exception& erro);
    // "-- hh:mm:ss:zzz -- texto" in the SAT log panel.
    void LogSAT(const QString& texto);
    // A line of the SAT component's log: the panel, and the SAT log file
    // (with a time prefix) when one is set.
    void LogComponenteSAT(const QString& linha);
    void setArquivoLogSAT(const QString& caminho) { m_arquivoLogSAT = caminho; }

    // Shows the window modally over its parent; the start-up sequence runs.
    void Exibe();
    // Runs a window of the menu with the menu's protocol: timer stopped,
    // access recorded under `rotina`, modal, timer restarted afterwards.
    void AbreJanelaModal(const QString& rotina, QDialog* janela);
    // The same, the window made by `cria` once the timer is stopped: nothing
    // the window starts while being made runs beside a timer tick.
    void AbreJanelaModal(const QString& rotina, const std::function<QDialog*()>& cria);

    // Controls other Parts and the tests reach.
    QTimer* tmrVerifica() const { return m_tmrVerifica; }
    QPlainTextEdit* mLog() const;
    QPlainTextEdit* mLogGeral() const;
    QLabel* lblParDatCxa() const;
    QLabel* painelStatus(int indice) const; // 0..2
    QWidget* pnlAvisos() const;             // one QLabel per notice
    QTimer* tmrAvisos() const { return m_tmrAvisos; }
    // Reads the notices again (Extensoes().avisos) and shows them.
    void AtualizaAvisos();
    QAction* acao(const QString& objeto) const; // an entry by object name (actions and menus)
    ServicoSAT* sat() const { return m_sat.get(); }
    QWidget* janelaAuditoria() const;
    TfrmPedSenha* loginLogoff() const { return m_loginLogoff; }

signals:
    // The window closed (without ending the program when Terminando() is false).
    void fechado();
    // The start-up sequence finished or stopped at a step.
    void inicializacaoConcluida(bool completa);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void FormShow();
    void tmrVerificaTimer();
    void btnLogoffClick();
    void mnuFinalizarClick();
    void mnuAuditoriaAcessoClick();
    void btnStatusSATClick();

private:
    bool IniciaSequencia(); // false when a step stopped it
    void RegistraAcesso(const QString& rotina);
    void AbreJanelaSemBloquear(const QString& rotina, QPointer<QWidget>& janela,
                               const std::function<QWidget*()>& cria);
    void ConectaEntradas();
    bool Disponivel(const QString& objeto) const;
    void FechaDatasets();

    std::unique_ptr<Ui::TfrmMenuPrin> ui;
    QTimer* m_tmrVerifica = nullptr;
    QTimer* m_tmrAvisos = nullptr;
    QLabel* m_paineis[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<ServicoSAT> m_sat;
    QString m_numeroSerieSAT; // as the last status query reported it
    QString m_arquivoLogSAT;
    QPointer<QWidget> m_auditoria;
    QHash<QString, QPointer<QWidget>> m_janelasSemBloquear;
    QHash<QString, QPointer<QDialog>> m_janelasReusadas;
    QPointer<TfrmPedSenha> m_loginLogoff;
    QString m_usuarioRegistro; // USUNOM of this window's login, for the access records
    bool m_versaoExibida = false;
    bool m_executandoInicio = false;
    bool m_finalizando = false;
};

// The current main menu: the one of the latest login still open (each new
// window replaces it; a closed one gives it back to the one below).
TfrmMenuPrin* frmMenuPrin();

} // namespace kpdv::shell
