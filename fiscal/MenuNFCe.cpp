#include "fiscal/MenuNFCe.h"

#include "data/DataMod.h"
#include "data/ProcedimentosLocais.h"
#include "fiscal/AvisosNFCe.h"
#include "fiscal/FilaNFCe.h"
#include "fiscal/ParametrosNFCe.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"
#include "shell/ExtensoesMenu.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <exception>

namespace kpdv::fiscal {

namespace {

// Offline documents go to the state as soon as it answers, sales or not. In
// a thread with its own connection: a state that hangs until the time limit
// must not freeze the menu. One pass at a time; the pass itself asks the
// state at most once a minute while it is away.
void transmiteFilaEmSegundoPlano() {
    static std::atomic_bool emCurso{false};
    static QPointer<QThread> thread;
    if (!qApp || emCurso.exchange(true)) return;
    const QString udl = QDir(os::programFolder()).filePath(QStringLiteral("KestroPdv.udl"));
    thread = QThread::create([udl] {
        try {
            db::Connection conexao(udl);
            conexao.setProcedures(data::ProcedimentosLocais());
            if (EmiteNFCe(conexao)) {
                const SituacaoFilaNFCe s = LeSituacaoFilaNFCe(conexao);
                if (s.pendentes || s.tentativas) {
                    const ResultadoFila r = TransmiteFilaNFCe(conexao);
                    for (const QString& linha : r.linhas) AdicionaLogGeral(false, QStringLiteral("NFC-e: ") + linha);
                    if (!r.interrompida.isEmpty()) AdicionaLogGeral(false, QStringLiteral("NFC-e: ") + r.interrompida);
                }
            }
        } catch (const std::exception& e) {
            AdicionaLogGeral(false, QStringLiteral("Transmissão das NFC-e em contingência: ") + QString::fromUtf8(e.what()));
        }
        emCurso = false;
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The program waits for a pass under way instead of cutting it.
    static const QMetaObject::Connection aoSair = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        if (thread) thread->wait();
    });
    thread->start();
}

} // namespace

void RegistraAvisosNFCe(bool transmiteFila) {
    shell::Extensoes().avisos = [transmiteFila] {
        QList<shell::AvisoMenu> avisos;
        if (!data::dmVDA) return avisos;
        for (const AvisoNFCe& a : LeAvisosNFCe(*data::dmVDA->adoconnVendas, QDateTime::currentDateTime()))
            avisos.append({a.texto, a.alerta});
        // The notices are read every minute and when the menu returns to front.
        if (transmiteFila) transmiteFilaEmSegundoPlano();
        return avisos;
    };
}

} // namespace kpdv::fiscal
