/*
 * Declares the dialog that is both a window and the TelaAtualizacao that Atualizador works
 * against. The dialog holds the rules object as a member, and its overrides cover status, state,
 * questions, warnings and pauses.
 */
#pragma once

#include "installer/Atualizador.h"

#include <QDialog>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace kpdv::installer {

// " :: Instalando Pacote de Atualizações ::": shows what Atualizador does.
class TfrmUpdate : public QDialog, public TelaAtualizacao {
    Q_OBJECT
public:
    TfrmUpdate(ArgumentosAtualizador argumentos, ConfiguracaoAtualizador configuracao,
               const QString& pastaPrograma, const QString& suporte = {}, QWidget* pai = nullptr);

    // Refers to the dialog's own member, so it must not be kept after the dialog is destroyed.
    Atualizador& regras() { return m_regras; }

    // These pointers are public and stay null until a widget is assigned to them.
    QTextEdit* rchStatus = nullptr;
    QProgressBar* pbProgresso = nullptr;
    QLabel* imgOk = nullptr;
    QLabel* imgErr = nullptr;
    QLabel* imgWait = nullptr;
    QLabel* lblAtencao = nullptr;
    QPushButton* btnFim = nullptr;
    QPushButton* btnTry = nullptr;

    void mostraStatus() override;
    void mostraEstado() override;
    bool pergunta(const QString& texto, bool padraoSim) override;
    void aviso(const QString& texto) override;
    void espera(int ms) override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    Atualizador m_regras;
    bool m_ativado = false;
    QEventLoop* m_laco = nullptr; // the pause under way
};

} // namespace kpdv::installer
