#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace kpdv::data {
class TdmVDA;
class TdmRetaguarda;
class Tdm_IntAuto;
} // namespace kpdv::data

namespace kpdv::shell {

class TfrmPedSenha;
class TfrmSplash;

// The lock file held in the program folder while the checkout runs: how the
// update installer knows the checkout is in operation.
inline const QString kArquivoEmOperacao = QStringLiteral("Tillfront.lock");

// The long-lived windows created after the data modules, in creation order.
const QStringList& FormulariosIniciais();

// The start-up of the checkout on an existing application object: splash,
// login dialog, data modules and long-lived windows in their fixed order.
// Owns what it creates and frees it in reverse order.
class Inicio {
public:
    // One step: the object created (or skipped when absent from this build)
    // and the splash's progress after it.
    using Observador = std::function<void(const QString& objeto, bool criado, int progresso)>;

    explicit Inicio(QString pastaPrograma);
    ~Inicio();
    Inicio(const Inicio&) = delete;
    Inicio& operator=(const Inicio&) = delete;

    // Throws when the local database cannot be opened: nothing of the login
    // is left then.
    void Executa(const Observador& observador = {});

    TfrmPedSenha* login() const { return m_login; }
    int progressoFinal() const { return m_progresso; }

private:
    QString m_pasta;
    TfrmPedSenha* m_login = nullptr;
    std::unique_ptr<data::TdmRetaguarda> m_retaguarda;
    std::unique_ptr<data::TdmVDA> m_vda;
    std::unique_ptr<data::Tdm_IntAuto> m_intAuto;
    QList<QWidget*> m_formularios;
    int m_progresso = 0;
};

// The program: the lock, the start-up, the message loop. Returns the exit code.
int ExecutaTillfront(int argc, char** argv);

// The start-up of an application object that exists already: reports a local
// database that cannot be opened and returns non-zero then; otherwise shows
// the login dialog and returns 0 (the caller runs the loop).
int IniciaCheckout(Inicio& inicio, const Inicio::Observador& observador = {});

} // namespace kpdv::shell
