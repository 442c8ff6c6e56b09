/*
 * Takes card payments by exchanging files of numbered fields with a payment manager, and keeps an
 * approval open until the sale confirms or undoes it. AutorizaCartao settles what is still open,
 * sends a CRT request and records an approval in a saved answer, PENDENTE.TXT and a TRANS_TEF row
 * with SITUACAO 'A'. A later CNF or NCN closes it: once the manager acknowledges, the row becomes
 * 'F' and PENDENTE.TXT goes. After a stop in between, ResolvePendencias finds the approval through
 * the row or the file and chooses by whether the sale's payment was recorded.
 */
#include "fiscal/TEF.h"

#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <QElapsedTimer>

#include <algorithm>
#include <stdexcept>

namespace kpdv::fiscal::tef {

// ---------------------------------------------------------------------------
// Files

QString PastaTroca() {
    const QString v = qEnvironmentVariable("TEF_DIAL");
    return v.isEmpty() ? QStringLiteral("/var/lib/TEF_DIAL") : v;
}

Config ConfigPadrao() {
    Config c;
    c.pastaTroca = PastaTroca();
    c.pastaTrabalho = os::programFolder();
    return c;
}

namespace {

struct Caminhos {
    QString requisicao, status, resposta, pendente, tefTxt;
    explicit Caminhos(const Config& cfg)
        : requisicao(cfg.pastaTroca + QStringLiteral("/REQ/INTPOS.001")),
          status(cfg.pastaTroca + QStringLiteral("/RESP/INTPOS.STS")),
          resposta(cfg.pastaTroca + QStringLiteral("/RESP/INTPOS.001")),
          pendente(cfg.pastaTrabalho + QStringLiteral("/PENDENTE.TXT")),
          tefTxt(cfg.pastaTrabalho + QStringLiteral("/TEF.TXT")) {}
    // Number 0 is the manager's own answer file, which enviaEEspera deletes before each request.
    // Number 1 gives INTPOS1.001, which that cleanup leaves alone, so the sale's approval can
    // still be read later.
    static QString salva(const Config& cfg, int n) {
        return cfg.pastaTroca +
               (n == 0 ? QStringLiteral("/RESP/INTPOS.001") : QStringLiteral("/RESP/INTPOS%1.001").arg(n));
    }
    static QString imprime(const Config& cfg, int n) {
        return cfg.pastaTrabalho + QStringLiteral("/IMPRIME%1.TXT").arg(n);
    }
};

[[noreturn]] void falha(const QString& texto) {
    throw std::runtime_error(texto.toStdString());
}

// A file that is not there counts as deleted. One that cannot be removed throws, because a stale
// status or answer could be taken for the next one.
void apaga(const QString& caminho) {
    QFile f(caminho);
    if (f.exists() && !f.remove())
        falha(QStringLiteral("Não foi possível apagar %1: %2").arg(caminho, f.errorString()));
}

// Written beside its target and renamed over it: the manager never reads a
// file that is still being written.
void gravaAtomico(const QString& caminho, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        falha(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, f.errorString()));
}

enum class Estado { Ausente, Grande, Lido };

Estado leLimitado(const QString& caminho, QByteArray& bytes) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return Estado::Ausente; // not there (or renamed away meanwhile)
    if (f.size() > kTamanhoMaximoResposta) return Estado::Grande;
    // One byte more than the limit is asked for, so a file that grew after the size check is seen
    // as too large instead of being cut off and parsed.
    bytes = f.read(kTamanhoMaximoResposta + 1);
    return bytes.size() > kTamanhoMaximoResposta ? Estado::Grande : Estado::Lido;
}

void dorme(std::chrono::milliseconds ms) {
    QThread::msleep(static_cast<unsigned long>(ms.count()));
}

Registro pedido(const QString& cabecalho, const Transacao& t, bool comValor = false,
                const QString& valor = {}) {
    // The network, NSU and control fields go in when known: a CRT has none yet, while a CNF or NCN
    // repeats those of the approval.
    Registro r;
    r.campos = {{0, 0, cabecalho}, {1, 0, t.identificacao}, {2, 0, t.documento}};
    if (comValor) r.campos.append({3, 0, valor});
    if (!t.rede.isEmpty()) r.campos.append({10, 0, t.rede});
    if (!t.nsu.isEmpty()) r.campos.append({12, 0, t.nsu});
    if (!t.controle.isEmpty()) r.campos.append({27, 0, t.controle});
    r.campos.append({999, 999, QStringLiteral("0")});
    return r;
}

// Follows the member order of Transacao: identification, document, network, NSU, control.
// ResolvePendencias fills it from its query in the same order.
Transacao transacaoDe(const Registro& r) {
    return {r.valor(1), r.valor(2), r.valor(10), r.valor(12), r.valor(27)};
}

// The manager took the request: INTPOS.STS exists and, when it names an
// identification, it is this request's.
bool reconhecido(const Caminhos& p, const QString& identificacao) {
    // An oversized status counts as taken, because its existence already shows that the manager
    // reacted. One that names another identification is ignored and the wait goes on.
    QByteArray bytes;
    const Estado e = leLimitado(p.status, bytes);
    if (e == Estado::Ausente) return false;
    if (e == Estado::Grande) return true;
    const Leitura l = LeRegistro(bytes);
    return !l.registro.tem(1) || l.registro.valor(1) == identificacao;
}

// Sends a request and waits about `passos` seconds for its acknowledgement;
// an unacknowledged request is taken back.
bool enviaEEspera(const Config& cfg, const Caminhos& p, const Registro& r, const QString& identificacao) {
    // Leftovers of an earlier exchange must not pass for this one's.
    apaga(p.status);
    apaga(p.resposta);
    gravaAtomico(p.requisicao, EscreveRegistro(r));
    // An interval of 1 s and 7 steps would give a limit of 7 s. The status is tested before the
    // clock, so an acknowledgement that arrives during the last sleep still counts.
    const auto limite = cfg.intervalo * cfg.passos;
    QElapsedTimer relogio;
    relogio.start();
    for (;;) {
        if (reconhecido(p, identificacao)) return true;
        if (std::chrono::milliseconds(relogio.elapsed()) >= limite) break;
        dorme(std::min(cfg.sondagem, cfg.intervalo));
    }
    // Withdrawn so that a manager starting later does not act on a request already reported as
    // unanswered.
    apaga(p.requisicao);
    return false;
}

// Removes one outer pair and keeps the blanks inside it. Text without an opening quote is returned
// unchanged, and a missing closing quote is tolerated.
QString textoComprovante(const QString& v) {
    // Receipt lines come between double quotes.
    QString t = v;
    if (t.startsWith(QLatin1Char('"'))) {
        t.remove(0, 1);
        if (t.endsWith(QLatin1Char('"'))) t.chop(1);
    }
    return t;
}

// The lines of field `linha`, as many as field `quantidade` says (all of
// them when it is absent), each ending in '\n'.
QString linhasComprovante(const Registro& r, int quantidade, int linha) {
    // With a count of 2 and three lines present, two are returned; a count of 0 gives none. A
    // count that does not parse is treated like an absent one.
    bool ok = false;
    const int linhas = r.valor(quantidade).trimmed().toInt(&ok);
    QString texto;
    int lidas = 0;
    for (const Campo& c : r.campos) {
        if (c.campo != linha) continue;
        if (ok && lidas >= linhas) break;
        texto += textoComprovante(c.valor) + QLatin1Char('\n');
        ++lidas;
    }
    return texto;
}

} // namespace

// Prefers the separate copies, 712/713 for the customer and 714/715 for the store. The fallback to
// the single receipt in 28/29 serves the customer's copy alone, so such an answer leaves `loja`
// empty.
ComprovantesCartao ComprovantesDaResposta(const Registro& resposta) {
    ComprovantesCartao c;
    c.cliente = linhasComprovante(resposta, 712, 713);
    if (c.cliente.isEmpty()) c.cliente = linhasComprovante(resposta, 28, 29);
    c.loja = linhasComprovante(resposta, 714, 715);
    return c;
}

// Runs one CRT request from start to end and blocks until the answer comes, which is why
// AutorizaCartao calls it on a worker thread. The time becomes the identification, 14:32:05 giving
// "143205", and ties the status and the answer to this request. Silence and refusals are returned
// as results; a file error throws.
RespostaCartao SolicitaCartao(const Config& cfg, const QString& documento, const QString& valorCentavos,
                              int n, const QTime& hora) {
    const Caminhos p(cfg);
    RespostaCartao r;
    r.transacao.identificacao = hora.toString(QStringLiteral("hhmmss"));
    r.transacao.documento = documento;
    const QString imprime = Caminhos::imprime(cfg, n);
    // Removed before the request, so that after a refusal or failure the previous receipt cannot
    // pass for this one's.
    apaga(imprime);

    if (!enviaEEspera(cfg, p, pedido(QStringLiteral("CRT"), r.transacao, true, valorCentavos),
                      r.transacao.identificacao)) {
        r.resultado = SemResposta;
        r.mensagem = kGerenciadorInativo;
        return r;
    }

    // Acknowledged: the cashier is at the card terminal now, so the answer
    // is awaited without a time limit. Answers of other requests are skipped.
    Registro resposta;
    QByteArray bytes;
    QString invalida;
    for (;;) {
        const Estado e = leLimitado(p.resposta, bytes);
        if (e == Estado::Grande) {
            invalida = QStringLiteral("arquivo maior que %1 bytes").arg(kTamanhoMaximoResposta);
            break;
        }
        if (e == Estado::Lido) {
            const Leitura l = LeRegistro(bytes);
            if (!l.bemFormado) {
                invalida = l.erro;
                break;
            }
            // Incomplete (still being written) or another request's: wait.
            if (l.completo && l.registro.valor(1) == r.transacao.identificacao) {
                resposta = l.registro;
                if (!resposta.tem(9)) invalida = QStringLiteral("sem a situação (009)");
                break;
            }
        }
        dorme(cfg.sondagem);
    }

    // No network, NSU or control number is known at this point, so the NCN names the transaction
    // by identification and document alone.
    if (!invalida.isEmpty()) {
        // Whatever the manager meant, the transaction must not stand: undo it.
        EnviaDesfecho(cfg, r.transacao, false);
        apaga(p.status);
        apaga(p.resposta);
        r.resultado = Recusado;
        r.mensagem = QStringLiteral("Resposta inválida do Gerenciador Padrão (%1).").arg(invalida);
        return r;
    }

    r.mensagem = resposta.valor(30);
    if (resposta.valor(9) == QLatin1String("0")) {
        r.resultado = Aprovado;
        // Taken from the answer because the CNF or NCN must repeat the network, NSU and control
        // number found there.
        r.transacao = transacaoDe(resposta);
        r.comprovante = linhasComprovante(resposta, 28, 29);
        // PENDENTE.TXT is written last: it holds just the transaction number, so the answer that
        // TransacaoSalva will look for must already be on disk.
        try {
            // Kept for the confirmation, also when the answer has no receipt.
            gravaAtomico(Caminhos::salva(cfg, n), bytes);
            if (!r.comprovante.isEmpty()) gravaAtomico(imprime, r.comprovante.toUtf8());
            gravaAtomico(p.pendente, QByteArray::number(n) + "\r\n");
        } catch (const std::exception&) {
            // An approval the checkout cannot keep track of must not stand.
            EnviaDesfecho(cfg, r.transacao, false);
            throw;
        }
    } else {
        r.resultado = Recusado;
        if (r.mensagem.isEmpty())
            r.mensagem = QStringLiteral("Transação não aprovada pelo Gerenciador Padrão.");
        apaga(p.requisicao);
    }
    // Deleted after the approval has been copied; until then the manager's file is the only record
    // of it on disk.
    apaga(p.status);
    apaga(p.resposta);
    return r;
}

// Reuses the approval's identification, which the status must then match. No answer file is
// awaited, just the acknowledgement: false means none came in time, and a file error throws.
// PENDENTE.TXT is left to the caller, which deletes it after closing the row.
bool EnviaDesfecho(const Config& cfg, const Transacao& t, bool confirma) {
    const Caminhos p(cfg);
    const bool ok = enviaEEspera(cfg, p, pedido(confirma ? QStringLiteral("CNF") : QStringLiteral("NCN"), t),
                                 t.identificacao);
    apaga(p.status);
    apaga(p.tefTxt);
    return ok;
}

// `t` changes only on success. An absent, oversized or invalid file gives false, and so does one
// without identification, since it could not be named to the manager.
bool TransacaoSalva(const Config& cfg, int n, Transacao& t) {
    QByteArray bytes;
    if (leLimitado(Caminhos::salva(cfg, n), bytes) != Estado::Lido) return false;
    const Leitura l = LeRegistro(bytes);
    if (!l.valido() || l.registro.valor(1).isEmpty()) return false;
    t = transacaoDe(l.registro);
    return true;
}

// ---------------------------------------------------------------------------
// Off the user-interface thread

void ExecutaForaDaInterface(const std::function<void()>& trabalho) {
    if (!QCoreApplication::instance()) {
        trabalho();
        return;
    }
    // Written by the worker and read after wait(), so the two threads do not touch it at once.
    // Exceptions must be carried over this way: one escaping the thread would end the program.
    std::exception_ptr erro;
    QEventLoop espera;
    std::unique_ptr<QThread> t(QThread::create([&] {
        try {
            trabalho();
        } catch (...) {
            erro = std::current_exception();
        }
    }));
    // Queued to this thread, so the quit arrives inside exec() even when the
    // work is over first.
    QObject::connect(t.get(), &QThread::finished, &espera, &QEventLoop::quit, Qt::QueuedConnection);
    t->start();
    // Paint and timer events still run, but clicks and keys are held back, so the cashier cannot
    // start a second operation while this one waits.
    espera.exec(QEventLoop::ExcludeUserInputEvents);
    t->wait();
    if (erro) std::rethrow_exception(erro);
}

// ---------------------------------------------------------------------------
// The sale's card payment

namespace {

// Stored in DESC_PAGTO by AutorizaCartao and used to find the rows again; with another text, open
// rows already stored would no longer be found.
const QString kCartao = QStringLiteral("CARTÃO");
constexpr int kTransacaoVenda = 1; // the sale screen's transaction number

// A file error counts as no acknowledgement: the transaction stays open and
// is settled later, and the sale goes on.
bool enviaForaDaInterface(const Config& cfg, const Transacao& t, bool confirma) {
    bool ok = false;
    QString motivo = kGerenciadorInativo;
    try {
        ExecutaForaDaInterface([&] { ok = EnviaDesfecho(cfg, t, confirma); });
    } catch (const std::exception& e) {
        motivo = QString::fromUtf8(e.what());
    }
    if (!ok)
        AdicionaLogGeral(false,
                         QStringLiteral("TEF - %1 da transação %2 (venda %3) pendente: %4")
                             .arg(confirma ? QStringLiteral("Confirmação") : QStringLiteral("Desfazimento"),
                                  t.identificacao, t.documento, motivo));
    return ok;
}

void finaliza(db::Connection& c, qint64 id) {
    if (id > 0) c.exec(QStringLiteral("UPDATE TRANS_TEF SET SITUACAO = 'F' WHERE ID = ?"), {id});
}

// The sale's card payment is recorded: the approval belongs to a sale.
bool pagamentoGravado(db::Connection& c, int vennum) {
    // ResolvePendencias chooses between CNF and NCN by this count.
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA WHERE VENNUM = ? AND COD_MODPAGTO = 5"),
                    {vennum})
               .toInt() > 0;
}

struct Pendencia {
    qint64 id = 0; // 0: known from PENDENTE.TXT only
    int vennum = 0;
    Transacao t;
};

// The order matters: the manager is told first, then the row is closed, then PENDENTE.TXT goes.
// After a stop before the row is closed it is still 'A', and ResolvePendencias sends a message
// again; after a stop before the file is deleted, the 'F' row shows that the file is settled.
// Without an approval there is nothing to do and the result is true.
bool desfecho(db::Connection& c, const AutorizacaoCartao& a, const Config& cfg, bool confirma) {
    if (!a.aprovado()) return true;
    if (!enviaForaDaInterface(cfg, a.resposta.transacao, confirma)) return false;
    finaliza(c, a.idTransTef);
    apaga(Caminhos(cfg).pendente);
    return true;
}

} // namespace

AutorizacaoCartao AutorizaCartao(db::Connection& c, int vennum, const Decimal& valor, const Config& cfg) {
    AutorizacaoCartao a;
    auto recusa = [&a](int resultado, const QString& mensagem) {
        a.resposta.resultado = resultado;
        a.resposta.mensagem = mensagem;
        MostraAviso(mensagem, QStringLiteral("E"));
        return a;
    };
    // The amount is sent in whole cents, so 10.005 is refused, not rounded; zero and negative
    // values are refused too.
    if (valor <= Decimal() || valor.rounded(2, Rounding::HalfUp) != valor)
        return recusa(Recusado, QStringLiteral("Valor do cartão inválido: %1").arg(valor.toString()));

    // Settled first, so that at most one approval is open at a time.
    if (ResolvePendencias(c, cfg) > 0) return recusa(SemResposta, kGerenciadorInativo);

    // 12.50 becomes "1250"; 0.05 becomes "005" and then "5". The loop leaves at least one digit.
    QString centavos = valor.toString(2).remove(QLatin1Char('.'));
    while (centavos.size() > 1 && centavos.startsWith(QLatin1Char('0')))
        centavos.remove(0, 1);
    try {
        ExecutaForaDaInterface([&] {
            // The identification is the time to the second; two requests in one
            // second would share it, so a new one waits for the next second.
            static QString ultima;
            QTime hora = QTime::currentTime();
            while (hora.toString(QStringLiteral("hhmmss")) == ultima) {
                QThread::msleep(50);
                hora = QTime::currentTime();
            }
            ultima = hora.toString(QStringLiteral("hhmmss"));
            a.resposta = SolicitaCartao(cfg, QString::number(vennum), centavos, kTransacaoVenda, hora);
        });
    } catch (const std::exception& e) {
        a = {};
        return recusa(Recusado, QStringLiteral("Erro na troca de arquivos com o Gerenciador Padrão: %1")
                                    .arg(QString::fromUtf8(e.what())));
    }

    if (a.aprovado()) {
        const Transacao& t = a.resposta.transacao;
        try {
            // The row is stored as 'A' before the caller learns of the approval, so a stop while
            // the sale is being recorded leaves something for ResolvePendencias to find.
            db::Transaction tr(c);
            c.exec(QStringLiteral(
                       "INSERT INTO TRANS_TEF (VENNUM, DATA, DESC_PAGTO, VALOR, IDENTIFICACAO, "
                       "DOCUMENTO, REDE, NSU, CONTROLE, SITUACAO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
                   {vennum, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                    kCartao, valor.toVariant(), t.identificacao, t.documento, t.rede, t.nsu, t.controle});
            a.idTransTef = c.scalar(QStringLiteral("SELECT MAX(ID) FROM TRANS_TEF")).toLongLong();
            tr.commit();
        } catch (const std::exception& e) {
            // An approval that cannot be recorded is undone at once; when even
            // that fails, PENDENTE.TXT still names it for the next start.
            if (enviaForaDaInterface(cfg, t, false)) apaga(Caminhos(cfg).pendente);
            a.idTransTef = 0;
            return recusa(Recusado,
                          QStringLiteral("Não foi possível registrar a transação do cartão; ela foi "
                                         "desfeita.\rMsg.Original: %1")
                              .arg(QString::fromUtf8(e.what())));
        }
        if (!a.resposta.mensagem.isEmpty()) MostraAviso(a.resposta.mensagem, QStringLiteral("I"));
    } else {
        // Refusals made through `recusa` have already been shown and returned, so this covers the
        // manager's own refusal or its silence.
        MostraAviso(a.resposta.mensagem, QStringLiteral("E"));
    }
    return a;
}

// Call it once the sale's payment is in PAGTO_VENDA. On false the row stays 'A', and
// ResolvePendencias repeats the confirmation because it finds the payment; if it found none, it
// would undo the approval.
bool ConfirmaCartao(db::Connection& c, const AutorizacaoCartao& a, const Config& cfg) {
    return desfecho(c, a, cfg, true);
}

// Needs the opposite state: with a card payment still stored for the sale, a retry by
// ResolvePendencias would confirm the approval.
bool DesfazCartao(db::Connection& c, const AutorizacaoCartao& a, const Config& cfg) {
    return desfecho(c, a, cfg, false);
}

bool CartaoTEF::Aprova(int vennum, const Decimal& valor) {
    m_a = AutorizaCartao(m_c, vennum, valor, m_cfg);
    return m_a.aprovado();
}

// The authorisation is dropped even when the result is false. From then on the open TRANS_TEF row
// stands for it, and ResolvePendencias makes the next attempt.
bool CartaoTEF::Confirma() {
    const bool ok = ConfirmaCartao(m_c, m_a, m_cfg);
    m_a = {};
    return ok;
}

bool CartaoTEF::Desfaz() {
    const bool ok = DesfazCartao(m_c, m_a, m_cfg);
    m_a = {};
    return ok;
}

// Rebuilds the receipts from the saved answer of a sale whose card payment is recorded. Sales
// share one saved file, INTPOS1.001, which the next approval overwrites, so an earlier sale gets
// empty receipts.
ComprovantesCartao ComprovantesDaVenda(db::Connection& c, int vennum, const Config& cfg) {
    if (vennum <= 0 || !pagamentoGravado(c, vennum)) return {};
    QString identificacao, documento;
    {
        QSqlQuery q(c.database());
        q.prepare(QStringLiteral("SELECT IDENTIFICACAO, DOCUMENTO FROM TRANS_TEF WHERE VENNUM = ? AND "
                                 "DESC_PAGTO = ? ORDER BY ID DESC LIMIT 1"));
        q.addBindValue(vennum);
        q.addBindValue(kCartao);
        if (!q.exec()) throw db::Error(q.lastError().text());
        if (!q.next()) return {};
        identificacao = q.value(0).toString();
        documento = q.value(1).toString();
    }
    QByteArray bytes;
    if (identificacao.isEmpty() || leLimitado(Caminhos::salva(cfg, kTransacaoVenda), bytes) != Estado::Lido)
        return {};
    // The document is compared as well as the identification, because the latter is just a time of
    // day and can recur on another date.
    const Leitura l = LeRegistro(bytes);
    // Only this sale's own approval: the kept answer may be a later one's.
    if (!l.valido() || l.registro.valor(1) != identificacao || l.registro.valor(2) != documento ||
        l.registro.valor(9) != QLatin1String("0"))
        return {};
    return ComprovantesDaResposta(l.registro);
}

// Returns how many approvals the manager did not acknowledge; AutorizaCartao refuses a new card
// while this is above 0. Open rows are handled first, oldest first, then an approval known from
// PENDENTE.TXT alone. A stored payment for the sale leads to a CNF, its absence to an NCN.
int ResolvePendencias(db::Connection& c, const Config& cfg) {
    QList<Pendencia> lista;
    {
        QSqlQuery q(c.database());
        q.prepare(
            QStringLiteral("SELECT ID, VENNUM, IDENTIFICACAO, DOCUMENTO, REDE, NSU, CONTROLE FROM TRANS_TEF "
                           "WHERE SITUACAO = 'A' AND DESC_PAGTO = ? ORDER BY ID"));
        q.addBindValue(kCartao);
        if (!q.exec()) throw db::Error(q.lastError().text());
        while (q.next()) {
            Pendencia p;
            p.id = q.value(0).toLongLong();
            p.vennum = q.value(1).toInt();
            p.t = {q.value(2).toString(), q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                   q.value(6).toString()};
            // AutorizaCartao sends the sale number as the document, so it can replace a missing
            // one.
            if (p.t.documento.isEmpty()) p.t.documento = QString::number(p.vennum);
            lista.append(p);
        }
    }

    // PENDENTE.TXT names an approval the checkout may not have recorded
    // (a stop right after the answer).
    const Caminhos caminhos(cfg);
    // Turns false when the file names an approval that has no row. An unreadable number or invalid
    // saved answer leaves it true: there is nothing to name to the manager, and the file may go at
    // the end.
    bool pendenteResolvido = true;
    Transacao salva;
    {
        QFile f(caminhos.pendente);
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int n = QString::fromLatin1(f.readLine(32)).trimmed().toInt(&ok);
            f.close();
            if (ok && TransacaoSalva(cfg, n, salva)) {
                // An approval already listed is settled through its row, and an 'F' row means the
                // stop came between closing it and deleting the file. Adding either to the list
                // would repeat the message.
                const bool jaListada = std::any_of(lista.begin(), lista.end(), [&](const Pendencia& p) {
                    return p.t.identificacao == salva.identificacao && p.t.documento == salva.documento;
                });
                const bool finalizada =
                    c.scalar(QStringLiteral("SELECT COUNT(*) FROM TRANS_TEF WHERE SITUACAO = 'F' AND "
                                            "IDENTIFICACAO = ? AND DOCUMENTO = ?"),
                             {salva.identificacao, salva.documento})
                        .toInt() > 0;
                if (!jaListada && !finalizada) {
                    pendenteResolvido = false;
                    // With no row, the id is 0 and the sale number is recovered from the document.
                    lista.append({0, salva.documento.toInt(), salva});
                }
            }
        }
    }

    int restantes = 0;
    for (const Pendencia& p : lista) {
        const bool pago = pagamentoGravado(c, p.vennum);
        // A row without its identification cannot be named to the manager.
        const bool alcancavel = !p.t.identificacao.isEmpty();
        // An unreachable row counts as settled and is closed without a message; otherwise it would
        // keep card payments refused.
        const bool ok = !alcancavel || enviaForaDaInterface(cfg, p.t, pago);
        // The cashier is told of the cancelled sale even when the NCN went unanswered; the extra
        // line then reports that.
        if (!pago) {
            QString texto = QStringLiteral("Ocorreu um erro na venda utilizando a forma de pagamento Cartão\r"
                                           "A última venda será cancelada");
            if (!ok) texto += QLatin1Char('\r') + kGerenciadorInativo;
            MostraAviso(texto, QStringLiteral("E"));
        }
        if (!ok) {
            ++restantes;
            continue;
        }
        finaliza(c, p.id);
        if (p.id == 0) pendenteResolvido = true;
    }
    // With two open approvals and one unanswered, the result is 1 and the file stays for the next
    // call.
    if (pendenteResolvido && restantes == 0) apaga(caminhos.pendente);
    return restantes;
}

} // namespace kpdv::fiscal::tef
