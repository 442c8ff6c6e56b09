#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

class QTranslator;
class QWidget;

namespace kpdv::shell {

// The product's title: caption of plain message boxes and of the task bar.
inline const QString kTituloAplicacao = QStringLiteral("KestroPDV");

// The application object of the checkout: errors that no code handled while
// an event was processed go to the installed error hook instead of ending the
// program.
class AplicacaoPDV : public QApplication {
public:
    AplicacaoPDV(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The hook for unhandled errors: the latest main menu installs its TrataErro.
// `dono` identifies the installer, so that a window going away removes only its
// own hook.
using TratadorErro = std::function<void(const std::exception&)>;
void InstalaTratadorErro(const void* dono, TratadorErro tratador);
void RemoveTratadorErro(const void* dono);
// Passes an error to the hook; without one it goes to standard error.
void TrataErroGlobal(const std::exception& erro);

// Qt's own Brazilian Portuguese texts (standard buttons and dialogs) from
// the system's Qt translations, installed and owned by `app`; null when they
// are not installed.
QTranslator* CarregaTraducoesQt(QCoreApplication& app);

// A failure the person at the screen must see: the hook gets it, and an
// error box says what could not be done and why.
void MostraFalha(const QString& oQueFalhou, const std::exception& erro);

// The error's class name without namespaces ("Error", "runtime_error").
QString NomeClasseErro(const std::exception& erro);

// Ends the program: leaves every running event loop. Nothing runs after it
// except the unwinding of the current handler, which checks Terminando().
void TerminaAplicacao();
bool Terminando();
// Tests: another application run in the same process.
void ReiniciaTerminacao();

// Saves a picture of a window as PNG; false when it cannot be written.
bool SalvaCaptura(QWidget* janela, const QString& arquivoPng);

} // namespace kpdv::shell
