#pragma once

#include "integration/CRN_Retaguarda.h"

#include <QSet>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

namespace kpdv::data {
class Tdm_IntAuto;
class TdmRetaguarda;
} // namespace kpdv::data

namespace kpdv::integration {

// The write-off kind of the cashier's printer model: "0" for "0", "1" for
// "3", "2" for anything else.
QString TipoBaixa(const QString& modeloImpressora);

// The integration's work on one thread: its own connections to the local
// database and to the back office, opened on first use by the thread that
// runs the cycles. Every line goes to the general log.
class IntegracaoAutomatica {
public:
    explicit IntegracaoAutomatica(const QString& pastaPrograma);
    ~IntegracaoAutomatica();
    IntegracaoAutomatica(const IntegracaoAutomatica&) = delete;
    IntegracaoAutomatica& operator=(const IntegracaoAutomatica&) = delete;

    struct Resumo {
        int aguardando = 0;          // sales in the waiting list
        int integradas = 0;          // posted (or found already posted) and marked
        int naoIntegradas = 0;       // still waiting after this cycle
        bool interrompido = false;   // the cycle ended before its sales (steps 1, 2, 4)
        bool retaguardaFora = false; // it ended because the back office did not answer
    };

    // One cycle. `pausa` is called after each posted sale (the thread sleeps
    // there; the admin's --once does not) and returns false to stop.
    Resumo IntegraVendas(const std::function<bool()>& pausa = {});

    // PARTIMEOUTCAPMON read anew; a failed read counts as 60 seconds.
    int PausaSegundos();

    // Milliseconds to wait before the next cycle, after the cycle `r`: the
    // pause, at least a second when nothing was waiting, and after cycles the
    // back office did not answer a growing, randomised wait (1 s doubling up
    // to 64 s), so the checkouts of a chain do not all call at once when it
    // comes back.
    qint64 EsperaMs(const Resumo& r);

    // Hooks into every posting (tests and the fault harness).
    GanchosGravacao ganchos;

    data::Tdm_IntAuto& Local() { return *m_local; }
    data::TdmRetaguarda& Retaguarda() { return *m_bo; }

private:
    enum class Desfecho { Integrada, Pendente, Ignorada };
    Desfecho IntegraVenda(int venda, const ParametrosIntegracao& p, const QString& tipoBaixa, int tipoMovto);
    void Reconecta();
    bool RetaguardaResponde();

    QString m_pasta;
    int m_falhasSeguidas = 0;
    bool m_reconectou = false;
    bool m_numeracaoAcertada = false;
    QSet<QString> m_colisoesLogadas; // control numbers whose collision was logged
    std::unique_ptr<data::Tdm_IntAuto> m_local;
    std::unique_ptr<data::TdmRetaguarda> m_bo;
};

// The automatic integration thread: cycles and pauses until the process ends.
// Started once per process; frees itself when it ends.
class TThreadIntegracaoAutomatica : public QThread {
    Q_OBJECT
public:
    // Creates and starts the thread above the user-interface thread's
    // priority; throws std::runtime_error when it cannot be started.
    static TThreadIntegracaoAutomatica* Inicia(const QString& pastaPrograma);

protected:
    void run() override;

private:
    explicit TThreadIntegracaoAutomatica(QString pastaPrograma);
    bool Dorme(qint64 ms); // false when asked to stop
    QString m_pasta;
};

} // namespace kpdv::integration
