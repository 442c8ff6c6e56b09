/*
 * Posts finished local sales to the back office from a background thread. run() owns an
 * IntegracaoAutomatica and repeats IntegraVendas, sleeping between cycles for as long as EsperaMs
 * says. A cycle lists the waiting sales, reads the till's settings from the back office and passes
 * the sales one by one to IntegraVenda, which stages, checks for a duplicate, posts and marks the
 * sale locally. A sale that fails stays unmarked and is found again by the next cycle. After a
 * failure on the back office side the module is rebuilt, and m_reconectou tells the loop to probe
 * the connection.
 */
#include "integration/ThreadIntegracaoAutomatica.h"

#include "data/DataModIntAuto.h"
#include "data/DataModRetaguarda.h"
#include "data/ResumoDia.h"
#include "foundation/BiblioPDV.h"
#include "integration/EstagiaVenda.h"
#include "integration/NumeracaoVenda.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVector>
#include <stdexcept>
#include <utility>

namespace kpdv::integration {

namespace {

const QString kPrefixo = QStringLiteral("Integração Automática - ");
const QString kOriginal = QStringLiteral(" Msg.Original: ");

void loga(const QString& texto) {
    AdicionaLogGeral(false, texto);
}

// Writing the log out must not stop the integration; unwritten lines stay
// pending for the next write.
void gravaLog() {
    try {
        GravaLogGeral();
    } catch (const std::exception&) {
    }
}

// The two exception types that carry their own QString message are asked first; what() is the
// fallback.
QString mensagemDe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const db::Error*>(&e)) return d->message();
    if (const auto* l = dynamic_cast<const LogGeralError*>(&e)) return l->message();
    return QString::fromUtf8(e.what());
}

// Day summaries of closings made while the back office was away.
void enviaResumosPendentes(db::Connection& local, data::TdmRetaguarda& bo) {
    try {
        // The local count comes first, so the back office is not contacted when nothing is
        // pending.
        if (data::ResumosPendentes(local) == 0) return;
        // A connection attempt is made only when none is open; if it fails, the summaries simply
        // wait for a later cycle.
        if (!bo.Conectado() && !bo.TestaConexao()) return;
        for (const QString& m : data::EnviaResumosPendentes(local, *bo.adoconRetaguarda).mensagens)
            loga(kPrefixo + m);
    } catch (const std::exception& e) {
        loga(kPrefixo + QStringLiteral("Erro ao enviar os resumos do dia pendentes!") + kOriginal +
             mensagemDe(e));
    }
}

} // namespace

// "0" gives "0", "3" gives "1", and anything else, blank included, gives "2". Surrounding spaces
// are ignored.
QString TipoBaixa(const QString& modeloImpressora) {
    const QString m = modeloImpressora.trimmed();
    if (m == QLatin1String("0")) return QStringLiteral("0");
    if (m == QLatin1String("3")) return QStringLiteral("1");
    return QStringLiteral("2");
}

IntegracaoAutomatica::IntegracaoAutomatica(const QString& pastaPrograma)
    : m_pasta(pastaPrograma), m_local(std::make_unique<data::Tdm_IntAuto>(pastaPrograma)),
      m_bo(std::make_unique<data::TdmRetaguarda>(pastaPrograma)) {}

// Defaulted here because the unique_ptr members need the complete module types to destroy them.
IntegracaoAutomatica::~IntegracaoAutomatica() = default;

// Reads the parameters on each call, so a changed pause takes effect without a restart. If they
// can't be read, the pause is 60 seconds.
int IntegracaoAutomatica::PausaSegundos() {
    try {
        return LeParametros(*m_local->adoconIntAuto).pausaSegundos;
    } catch (const std::exception&) {
        return 60;
    }
}

void IntegracaoAutomatica::Reconecta() {
    // A failed statement may mean a dropped connection, which the driver does
    // not notice by itself. The module is made anew: statements prepared on
    // the old session must be gone before the next one opens, or freeing them
    // there would break its first transaction.
    m_bo.reset();
    // The old module has to be reset first: a plain assignment would build the new one while the
    // old was still alive.
    m_bo = std::make_unique<data::TdmRetaguarda>(m_pasta);
    m_reconectou = true;
}

// A failed probe has a side effect: it rebuilds the module and so sets m_reconectou again, which
// the sale loop has to clear.
bool IntegracaoAutomatica::RetaguardaResponde() {
    try {
        m_bo->adoconRetaguarda->scalar(QStringLiteral("SELECT 1"));
        return true;
    } catch (const std::exception&) {
        Reconecta();
        return false;
    }
}

// Chooses the wait before the next cycle. When the back office answers, it is the configured
// pause, but at least 1000 ms if no sale was waiting, so a pause of zero doesn't make an idle loop
// spin. When it is away, the wait follows the count of failures in a row, never going below the
// pause.
qint64 IntegracaoAutomatica::EsperaMs(const Resumo& r) {
    const qint64 pausa = 1000 * static_cast<qint64>(qMax(0, PausaSegundos()));
    if (!r.retaguardaFora) {
        m_falhasSeguidas = 0;
        return r.aguardando == 0 ? qMax<qint64>(pausa, 1000) : pausa;
    }
    // The count stops at 7, which also bounds the reconnection wait asked for.
    m_falhasSeguidas = qMin(m_falhasSeguidas + 1, 7);
    return qMax(pausa, data::EsperaReconexaoMs(m_falhasSeguidas));
}

// Runs one cycle. The optional callback is called after each integrated sale, and returning false
// ends the cycle there; the summary returned feeds EsperaMs.
IntegracaoAutomatica::Resumo IntegracaoAutomatica::IntegraVendas(const std::function<bool()>& pausa) {
    Resumo resumo;
    ParametrosIntegracao p;
    QVector<int> vendas;
    enviaResumosPendentes(*m_local->adoconIntAuto, *m_bo);
    try {
        p = LeParametros(*m_local->adoconIntAuto);
        db::Dataset& q = *m_local->adoqryVendas;
        q.close();
        q.clearSql();
        q.addSql(QStringLiteral("SELECT VEN.VENNUM FROM VENDA VEN"));
        q.addSql(QStringLiteral("INNER JOIN VENDA_CFE CFE ON (VEN.VENNUM = CFE.VENCFE_NUM)"));
        // Takes sales flagged 1 or 2 that are not yet marked as exported; the next condition
        // leaves out a sale while any of its items still has a blank flag.
        q.addSql(QStringLiteral("WHERE VEN.VENATUFLG IN ('1', '2') AND COALESCE(VEN.VENEXPORTADO, '') = ''"));
        q.addSql(
            QStringLiteral("AND NOT EXISTS (SELECT MOVNUM FROM MOVIMENTO MOV WHERE MOV.MOVNUM = VEN.VENNUM "
                           "AND COALESCE(MOV.MOVATUFLG, '') = '')"));
        q.addSql(QStringLiteral("ORDER BY VEN.VENNUM"));
        q.open();
        // The numbers are copied and the query closed before any posting, because the postings
        // work through the same local module and update the very table being listed.
        for (q.first(); !q.eof(); q.next())
            vendas << q.asInt(QStringLiteral("VENNUM"));
        q.close();
    } catch (const std::exception& e) {
        loga(kPrefixo +
             QStringLiteral("Erro ao realizar pesquisa de pedidos não integrados! Contate o SUPORTE "
                            "TÉCNICO!") +
             kOriginal + mensagemDe(e));
        gravaLog();
        // A local failure: retaguardaFora stays untouched, so the reconnection wait does not
        // apply.
        resumo.interrompido = true;
        return resumo;
    }
    // Counted before the back office is queried, so that a cycle cut short below still reports how
    // many sales are waiting.
    resumo.aguardando = static_cast<int>(vendas.size());
    resumo.naoIntegradas = resumo.aguardando;

    QString tipoBaixa;
    const QString erroModelo =
        kPrefixo + QStringLiteral("Erro ao realizar pesquisa do Modelo do Caixa! Contate o SUPORTE TÉCNICO!");
    try {
        db::Dataset& q = *m_bo->adoqrySelect;
        q.close();
        q.clearSql();
        q.addSql(QStringLiteral("SELECT MODIMPECF FROM PV_CAIXAS "));
        q.addSql(QStringLiteral("WHERE COD_CAIXA = :pCaixa"));
        q.setParam(QStringLiteral("pCaixa"), p.caixa);
        q.open();
        // The back office answered but has no row for this till, so the cycle ends without being
        // treated as a lost connection.
        if (q.isEmpty()) {
            loga(erroModelo);
            gravaLog();
            resumo.interrompido = true;
            return resumo;
        }
        tipoBaixa = TipoBaixa(q.asString(QStringLiteral("MODIMPECF")));
        q.close();
    } catch (const std::exception& e) {
        loga(erroModelo + kOriginal + mensagemDe(e));
        gravaLog();
        Reconecta();
        resumo.interrompido = true;
        // Probes the connection just rebuilt, which tells a statement that failed on its own from
        // a back office that is gone.
        resumo.retaguardaFora = !RetaguardaResponde();
        return resumo;
    }

    if (!m_numeracaoAcertada) {
        // Once per run, before the first posting: a database made anew must
        // not reuse the numbers of the orders this cashier already has.
        try {
            const NumeracaoVenda n = AcertaNumeracaoVenda(*m_local->adoconIntAuto, *m_bo, p.empresa, p.caixa);
            // Set only after success: a failed check is logged, doesn't stop this cycle's postings
            // and is tried again in the next one.
            m_numeracaoAcertada = true;
            if (n.elevada)
                loga(kPrefixo + QStringLiteral("A retaguarda já tem vendas do caixa %1 até o número %2: as "
                                               "novas vendas continuam a partir de %3.")
                                    .arg(p.caixa)
                                    .arg(n.maiorRetaguarda)
                                    .arg(n.maiorRetaguarda + 1));
        } catch (const std::exception& e) {
            loga(kPrefixo + QStringLiteral("Erro ao conferir a numeração das vendas com a retaguarda!") +
                 kOriginal + mensagemDe(e));
        }
        gravaLog();
    }

    // Tested only after the numbering check, which has to run with no sale waiting too: a new
    // local database has none yet.
    if (vendas.isEmpty()) return resumo;

    int tipoMovto = 1;
    try {
        db::Dataset& t = *m_bo->adodtsTipoMovto;
        t.close();
        t.setParam(QStringLiteral("pCOD_EMP"), p.empresa);
        t.setParam(QStringLiteral("pCOD_CAIXA"), p.caixa);
        t.open();
        // A till without a movement type of its own keeps the initial 1.
        if (!t.isEmpty()) tipoMovto = t.asInt(QStringLiteral("COD_TIPO_OP"));
        t.close();
    } catch (const std::exception& e) {
        loga(kPrefixo +
             QStringLiteral("Erro ao realizar pesquisa dos tipos de movimento do caixa! Contate o "
                            "SUPORTE TÉCNICO!") +
             kOriginal + mensagemDe(e));
        gravaLog();
        Reconecta();
        resumo.interrompido = true;
        resumo.retaguardaFora = !RetaguardaResponde();
        return resumo;
    }

    // Drops a flag left by a failure in an earlier cycle, which would cause a needless probe after
    // the first sale.
    m_reconectou = false;
    for (const int venda : vendas) {
        // Writes out what the previous sale logged before a new one begins.
        gravaLog();
        Desfecho d = Desfecho::Pendente;
        try {
            d = IntegraVenda(venda, p, tipoBaixa, tipoMovto);
        } catch (const std::exception& e) {
            // What the posting does not turn into a message (the stock
            // procedure, a dropped connection): this sale waits, the cycle goes on.
            loga(kPrefixo + QStringLiteral("Erro na integração da venda PDV: %1!").arg(venda) + kOriginal +
                 mensagemDe(e));
            Reconecta();
        }
        // With the back office gone the other sales would only fail too,
        // each with a connection attempt of its own: they wait for the next cycle.
        if (std::exchange(m_reconectou, false) && !RetaguardaResponde()) {
            // The failed probe has just set it again through Reconecta.
            m_reconectou = false;
            resumo.interrompido = true;
            resumo.retaguardaFora = true;
            break;
        }
        // Ignored and pending sales change no counter and cause no pause. With five sales waiting
        // and three integrated, naoIntegradas ends at 2.
        if (d != Desfecho::Integrada) continue;
        ++resumo.integradas;
        --resumo.naoIntegradas;
        if (pausa && !pausa()) break;
    }
    return resumo;
}

// Takes one sale through all its steps. The back office order and the local mark are written
// separately, so a run may stop between them; the duplicate check is what makes repeating the sale
// harmless in that case.
IntegracaoAutomatica::Desfecho IntegracaoAutomatica::IntegraVenda(int venda, const ParametrosIntegracao& p,
                                                                  const QString& tipoBaixa, int tipoMovto) {
    const ResultadoEstagio e = EstagiaVenda(venda, *m_local, *m_bo, p, tipoMovto);
    if (e.situacao == ResultadoEstagio::Situacao::NadaAEstagiar) return Desfecho::Ignorada;
    // The staging message is logged as it comes, without the common prefix.
    if (e.situacao == ResultadoEstagio::Situacao::Falhou) {
        loga(e.mensagem);
        Reconecta();
        return Desfecho::Pendente;
    }

    const QString controle = p.Controle(venda);
    int pedido = 0;
    const Duplicidade dup = VerificaPedidoDuplicado(*m_bo, p.empresa, controle, e.data, e.cfe.chave);
    if (dup.situacao == Duplicidade::Situacao::OutraVenda) {
        // Said once per run: every cycle finds it again.
        if (!m_colisoesLogadas.contains(controle)) {
            m_colisoesLogadas.insert(controle);
            const QString formato = QStringLiteral("dd/MM/yyyy");
            // The arg calls bind to the literal alone, so a percent sign in dup.mensagem is left
            // as it is. Each call fills the lowest places still open, which makes their order
            // matter.
            loga(kPrefixo + dup.mensagem +
                 QStringLiteral(". Venda PDV %1 de %2, chave %3; pedido %4 da retaguarda de %5, chave %6. A "
                                "venda fica pendente.")
                     .arg(venda)
                     .arg(e.data.toString(formato),
                          e.cfe.chave.isEmpty() ? QStringLiteral("(sem)") : e.cfe.chave)
                     .arg(dup.pedido)
                     .arg(dup.dataPedido.toString(formato),
                          dup.chavePedido.isEmpty() ? QStringLiteral("(sem)") : dup.chavePedido));
        }
        return Desfecho::Pendente;
    }
    if (dup.situacao == Duplicidade::Situacao::MesmaVenda) {
        // Posted before, but the sale was not marked: mark it now.
        pedido = dup.pedido;
    } else {
        // Works on a copy: wrapping the member's own hook would add another layer with every sale.
        GanchosGravacao g = ganchos;
        // An empty result means no objection, any text is the reason to refuse. A hook set from
        // outside is asked first, and its refusal skips the flag check. The staged sale is
        // captured by reference, so this must not be kept beyond the call.
        g.confirma = [this, venda, &e, extra = ganchos.confirma]() -> QString {
            if (extra) {
                const QString motivo = extra();
                if (!motivo.isEmpty()) return motivo;
            }
            // A sale cancelled while it was being posted is posted again, as
            // cancelled, in the next cycle.
            const QVariant agora = m_local->adoconIntAuto->scalar(
                QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {venda});
            // Compares with the flag seen at staging: a sale staged as 1 that now reads 2 is
            // refused.
            if (agora.toString().trimmed() != e.venAtuFlg)
                return QStringLiteral(
                           "Venda PDV: %1 alterada durante a integração; será integrada no próximo ciclo.")
                    .arg(venda);
            return {};
        };
        const ResultadoGravacao r = GravaPedidoERP(*m_bo, tipoBaixa, e.cfe, p.cliCons, g);
        if (!r.erro.isEmpty()) {
            loga(kPrefixo + r.erro);
            Reconecta();
            return Desfecho::Pendente;
        }
        pedido = r.pedido;
    }

    try {
        db::Dataset& q = *m_local->adoqryAuxiliar;
        q.close();
        q.clearSql();
        q.addSql(QStringLiteral("UPDATE VENDA SET VENEXPORTADO = 'S' WHERE VENNUM = :pVenNum"));
        q.setParam(QStringLiteral("pVenNum"), venda);
        // Exactly one row must change. Zero means the sale is no longer there, and the error
        // thrown is handled by the catch just below.
        if (q.execSql() != 1) throw db::Error(QStringLiteral("Venda %1 não encontrada.").arg(venda));
    } catch (const std::exception& e2) {
        // The order is complete in the back office: the next cycle finds it
        // and marks the sale then.
        loga(kPrefixo +
             QStringLiteral("Erro na atualização da venda na base local! Contate o Suporte Técnico "
                            "URGENTE!") +
             mensagemDe(e2));
        return Desfecho::Pendente;
    }
    loga(kPrefixo +
         QStringLiteral("Integrada Venda PDV: %1 - Pedido: %2 criado no ERP-Kestro.").arg(venda).arg(pedido));
    // Also reached by a sale whose order already existed and only lacked the local mark.
    return Desfecho::Integrada;
}

TThreadIntegracaoAutomatica::TThreadIntegracaoAutomatica(QString pastaPrograma)
    : m_pasta(std::move(pastaPrograma)) {}

// Creates and starts the thread. The object deletes itself once finished, so callers must neither
// delete it nor count on the pointer after that.
TThreadIntegracaoAutomatica* TThreadIntegracaoAutomatica::Inicia(const QString& pastaPrograma) {
    auto* t = new TThreadIntegracaoAutomatica(pastaPrograma);
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    // The process ends by returning from its event loop: the thread is asked
    // to stop there, so it never outlives the objects it logs to.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // With the thread object as context, the connection disappears when it is deleted, so the
        // lambda never sees a dead pointer. The wait at exit is limited to 30 seconds.
        connect(app, &QCoreApplication::aboutToQuit, t, [t] {
            t->requestInterruption();
            t->wait(QDeadlineTimer(30000));
        });
    }
    t->start(QThread::HighestPriority);
    // QThread::start reports no failure itself; a thread that is neither running nor finished did
    // not start. It would never emit finished, so it is deleted by hand.
    if (!t->isRunning() && !t->isFinished()) {
        delete t;
        throw std::runtime_error("Não foi possível iniciar a thread de integração automática.");
    }
    return t;
}

// Sleeps in slices of at most 200 ms so that a stop request is noticed quickly: 450 ms becomes
// about 200, 200 and 50. Returns true when the whole time has passed and false when interrupted;
// zero or a negative time returns at once.
bool TThreadIntegracaoAutomatica::Dorme(qint64 ms) {
    QDeadlineTimer prazo(qMax<qint64>(0, ms));
    while (!isInterruptionRequested()) {
        if (prazo.hasExpired()) return true;
        msleep(static_cast<unsigned long>(qMin<qint64>(200, qMax<qint64>(1, prazo.remainingTime()))));
    }
    return false;
}

void TThreadIntegracaoAutomatica::run() {
    // Connections belong to the thread that opens them: this thread makes its own.
    std::unique_ptr<IntegracaoAutomatica> integracao;
    try {
        integracao = std::make_unique<IntegracaoAutomatica>(m_pasta);
    } catch (const std::exception& e) {
        loga(kPrefixo + QStringLiteral("Erro ao iniciar a integração!") + kOriginal + mensagemDe(e));
        gravaLog();
        // Ends the thread for good; nothing here tries again.
        return;
    }
    while (!isInterruptionRequested()) {
        IntegracaoAutomatica::Resumo resumo;
        try {
            // The pause between sales is read anew each time, and an interruption during it makes
            // Dorme return false, which ends the cycle.
            resumo = integracao->IntegraVendas(
                [this, &integracao] { return Dorme(1000LL * integracao->PausaSegundos()); });
        } catch (const std::exception& e) {
            loga(kPrefixo + QStringLiteral("Erro no ciclo de integração!") + kOriginal + mensagemDe(e));
        } catch (...) {
            // Nothing may escape run(): an exception leaving the thread function would bring down
            // the whole process.
            loga(kPrefixo + QStringLiteral("Erro no ciclo de integração!"));
        }
        gravaLog();
        // Waits after failed cycles as well, so a lasting error doesn't turn into a tight loop.
        if (!Dorme(integracao->EsperaMs(resumo))) break;
    }
}

} // namespace kpdv::integration
