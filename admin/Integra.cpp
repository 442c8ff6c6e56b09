#include "admin/Integra.h"

#include "foundation/BiblioPDV.h"
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/os/Os.h"

#include <QObject>
#include <QScopeGuard>
#include <QThread>
#include <stdexcept>

namespace kpdv::admin {

int Integra(const QStringList& resto, QTextStream& saida) {
    bool umaVez = false;
    for (const QString& a : resto) {
        if (a == QLatin1String("--once"))
            umaVez = true;
        else
            throw std::runtime_error(("Argumento inesperado: " + a).toStdString());
    }
    integration::IntegracaoAutomatica integracao(os::programFolder());
    const QMetaObject::Connection eco =
        QObject::connect(&LogGeral::instance(), &LogGeral::lineAdded, [&saida](const QString& linha) {
            saida << linha << Qt::endl;
        });
    const auto fim = qScopeGuard([&] {
        QObject::disconnect(eco);
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
        }
    });

    if (umaVez) {
        const auto r = integracao.IntegraVendas();
        saida << "Vendas aguardando: " << r.aguardando << ", integradas: " << r.integradas
              << ", pendentes: " << r.naoIntegradas << Qt::endl;
        return r.interrompido || r.naoIntegradas > 0 ? 1 : 0;
    }
    const auto pausa = [&integracao] {
        QThread::sleep(static_cast<unsigned long>(qMax(0, integracao.PausaSegundos())));
        return true;
    };
    for (;;) {
        const auto r = integracao.IntegraVendas(pausa);
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
        }
        QThread::msleep(static_cast<unsigned long>(integracao.EsperaMs(r)));
    }
}

} // namespace kpdv::admin
