/*
 * Posts the waiting sales from the command line, either for one cycle or in an endless loop. The
 * arguments are all read before anything is opened, then an optional step puts earlier sales back
 * in the waiting list. During the cycles each line added to the general log is also printed.
 */
#include "admin/Integra.h"

#include "data/DataModIntAuto.h"
#include "foundation/BiblioPDV.h"
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QDate>
#include <QObject>
#include <QScopeGuard>
#include <QThread>
#include <stdexcept>

namespace kpdv::admin {

int Integra(const QStringList& resto, QTextStream& saida) {
    bool umaVez = false;
    QDate desde;
    for (int i = 0; i < resto.size(); ++i) {
        const QString& a = resto.at(i);
        if (a == QLatin1String("--once")) {
            umaVez = true;
        } else if (a == QLatin1String("--repost-since") && i + 1 < resto.size()) {
            desde = QDate::fromString(resto.at(++i), QStringLiteral("yyyy-MM-dd"));
            if (!desde.isValid())
                throw std::runtime_error(("Data inválida (use AAAA-MM-DD): " + resto.at(i)).toStdString());
        } else {
            // This also catches --repost-since given as the last word, with no date after it.
            throw std::runtime_error(("Argumento inesperado: " + a).toStdString());
        }
    }
    integration::IntegracaoAutomatica integracao(os::programFolder());
    if (desde.isValid()) {
        // After the back office was restored to an earlier point: the sales
        // posted since then go back to the waiting list. Orders that survived
        // the restore are recognised by their control number and only marked.
        db::Query q(
            *integracao.Local().adoconIntAuto,
            QStringLiteral(
                "UPDATE VENDA SET VENEXPORTADO = NULL WHERE VENEXPORTADO = 'S' AND VENDAT >= :pDesde"));
        q.setParam(QStringLiteral("pDesde"), desde.toString(QStringLiteral("yyyy-MM-dd")));
        saida << "Vendas de volta à lista de espera: " << q.execSql() << Qt::endl;
        // Given alone, --repost-since only resets the sales and ends; with --once, the same run
        // goes on to post them.
        if (!umaVez) return 0;
    }
    const QMetaObject::Connection eco =
        QObject::connect(&LogGeral::instance(), &LogGeral::lineAdded,
                         [&saida](const QString& linha) { saida << linha << Qt::endl; });
    // Runs on return and on an exception. The echo holds a reference to the caller's stream, so it
    // must be cut before this function ends. The log error is swallowed because an exception
    // leaving a guard's destructor would end the process.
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
    // A negative pause is raised to 0, since the cast to unsigned would turn it into a huge wait.
    const auto pausa = [&integracao] {
        QThread::sleep(static_cast<unsigned long>(qMax(0, integracao.PausaSegundos())));
        return true;
    };
    for (;;) {
        const auto r = integracao.IntegraVendas(pausa);
        // Written after each cycle because a process stopped by a signal may never run the guard
        // above. A failed write does not stop the loop.
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
        }
        QThread::msleep(static_cast<unsigned long>(integracao.EsperaMs(r)));
    }
}

} // namespace kpdv::admin
