/*
 * Installs the start-up hook of the automatic integration in the shell's extension table; nothing
 * starts until the shell calls it.
 */
#include "integration/RegistraIntegracao.h"

#include "foundation/Biblio.h"
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/os/Os.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"

#include <exception>

namespace kpdv::integration {

void RegistraIntegracao() {
    shell::Extensoes().iniciaIntegracao = [] {
        // A thread that cannot start is fatal here: the user sees the message first, then the
        // application is ended.
        try {
            TThreadIntegracaoAutomatica::Inicia(os::programFolder());
        } catch (const std::exception& e) {
            MostraAviso(
                QStringLiteral("Ocorreu um erro na inicialização do KestroPDV. O mesmo será finalizado. "
                               "Msg.Original: ") +
                    QString::fromUtf8(e.what()),
                QStringLiteral("E"));
            shell::TerminaAplicacao();
        }
    };
}

} // namespace kpdv::integration
