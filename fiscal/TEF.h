#pragma once

// Card payments through the card-payment manager ("Gerenciador Padrão"),
// which talks to the checkout only through files in its exchange folder:
// requests in REQ/INTPOS.001, its acknowledgement RESP/INTPOS.STS and its
// answer RESP/INTPOS.001, one "nnn-sss = value" field per line.
//
// No widgets here. Every exchange runs on a worker thread while the calling
// thread keeps processing events other than user input (window painting goes
// on, keys and clicks wait), so the same calls serve the sale screen and
// tillfront-admin. Database work stays on the calling thread.
//
// The sale's order of calls:
//   AutorizaCartao  (CRT; an approval is recorded in TRANS_TEF as "A")
//   record the payments in one local transaction
//   ConfirmaCartao  after the commit (CNF; "F")
//   DesfazCartao    when recording failed (NCN; "F")
// An approval is never confirmed for a sale whose payment was not recorded.
// Whatever is left "A" (a crash, a manager that did not acknowledge) is
// settled by ResolvePendencias at start-up and before each new card request:
// confirmed when the sale's card payment is recorded, undone otherwise.
// Leaving the payment step (F6) therefore has no card row to finish: the
// rows are settled here, never marked "F" without reaching the manager.

#include "fiscal/TEFRegistro.h"
#include "platform/core/Decimal.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal::tef {

// ---------------------------------------------------------------------------
// The exchange

struct Config {
    QString pastaTroca;    // holds REQ/ and RESP/
    QString pastaTrabalho; // PENDENTE.TXT and IMPRIME<n>.TXT
    // Passes of one second waiting for the acknowledgement.
    int passos = 7;
    std::chrono::milliseconds intervalo{1000};
    // How often the answer file is looked for once acknowledged.
    std::chrono::milliseconds sondagem{50};
};

// The exchange folder: the environment variable TEF_DIAL, or /var/lib/TEF_DIAL.
QString PastaTroca();
// PastaTroca() and the program folder.
Config ConfigPadrao();

enum Resultado : int { Aprovado = 1, SemResposta = 0, Recusado = -1 };

inline const QString kGerenciadorInativo = QStringLiteral("Gerenciador Padrão não está ativo!");

// The fields of an answer that its CNF or NCN sends back.
struct Transacao {
    QString identificacao; // 001
    QString documento;     // 002
    QString rede;          // 010
    QString nsu;           // 012
    QString controle;      // 027
};

struct RespostaCartao {
    int resultado = SemResposta;
    QString mensagem;    // field 030, or the checkout's own text
    QString comprovante; // the receipt lines (029), each ending in '\n'
    Transacao transacao; // of the answer read (the request's own fields when none)
};

// One card sale request (CRT) with transaction number n. The identification
// is the request time as "hhmmss". On approval the answer is kept as
// RESP/INTPOS<n>.001, the receipt written to IMPRIME<n>.TXT and PENDENTE.TXT
// holds n. Blocks the calling thread; file errors throw std::runtime_error.
RespostaCartao SolicitaCartao(const Config& cfg, const QString& documento, const QString& valorCentavos,
                              int n, const QTime& hora);

// Sends CNF (confirma) or NCN (!confirma) for a transaction and waits for the
// acknowledgement like a request. true when the manager acknowledged it.
bool EnviaDesfecho(const Config& cfg, const Transacao& t, bool confirma);
// The transaction kept in RESP/INTPOS<n>.001 (n = 0: RESP/INTPOS.001);
// false when the file is missing or unreadable.
bool TransacaoSalva(const Config& cfg, int n, Transacao& t);

// The card slips a sale prints after its receipt: the customer's copy and,
// when the manager gave one, the store's. Texts end each line in '\n'.
struct ComprovantesCartao {
    QString cliente;
    QString loja;
    bool vazio() const { return cliente.isEmpty() && loja.isEmpty(); }
    // The copies to print, the customer's first.
    QStringList vias() const {
        QStringList v;
        for (const QString& t : {cliente, loja})
            if (!t.isEmpty()) v << t;
        return v;
    }
};
// The slips of an approved answer: the customer's copy from 713 (or 029
// when the manager sends only that), the store's from 715.
ComprovantesCartao ComprovantesDaResposta(const Registro& resposta);

// ---------------------------------------------------------------------------
// Running off the user-interface thread

// Runs `trabalho` on a worker thread; meanwhile the calling thread processes
// events except user input (when it has an event loop). Exceptions of the
// work are rethrown here.
void ExecutaForaDaInterface(const std::function<void()>& trabalho);

// ---------------------------------------------------------------------------
// The sale's card payment

struct AutorizacaoCartao {
    RespostaCartao resposta;
    qint64 idTransTef = 0; // the TRANS_TEF row of an approval
    bool aprovado() const { return resposta.resultado == Aprovado; }
};

// The card part of a sale's payment. Settles pending transactions first,
// then requests `valor` (> 0, at most two places) for sale `vennum`. An
// approval is recorded in TRANS_TEF as "A" before this returns. The
// manager's operator message has been shown through prompt() (error kind
// when not approved); callers need not show it again. A file error of the
// exchange is shown and refuses the card; an approval that could not be
// kept (its files or its row) is undone at the manager before returning.
AutorizacaoCartao AutorizaCartao(db::Connection& c, int vennum, const Decimal& valor,
                                 const Config& cfg = ConfigPadrao());

// After the payments were committed: CNF, the row "F", PENDENTE.TXT removed.
// false when the manager did not acknowledge (the row stays "A" and is
// confirmed later by ResolvePendencias); the sale goes on either way.
bool ConfirmaCartao(db::Connection& c, const AutorizacaoCartao& a, const Config& cfg = ConfigPadrao());

// When the payments could not be recorded: NCN, the row "F", PENDENTE.TXT
// removed. false when the manager did not acknowledge (stays "A").
bool DesfazCartao(db::Connection& c, const AutorizacaoCartao& a, const Config& cfg = ConfigPadrao());

// The three calls above around one sale's card part, holding its approval
// in between (the payment step's card collaborator).
class CartaoTEF {
public:
    explicit CartaoTEF(db::Connection& c, Config cfg = ConfigPadrao()) : m_c(c), m_cfg(std::move(cfg)) {}
    // AutorizaCartao; true when approved.
    bool Aprova(int vennum, const Decimal& valor);
    // ConfirmaCartao / DesfazCartao of the last approval (nothing without one).
    bool Confirma();
    bool Desfaz();
    const AutorizacaoCartao& autorizacao() const { return m_a; }

private:
    db::Connection& m_c;
    Config m_cfg;
    AutorizacaoCartao m_a;
};

// The slips of sale `vennum`'s card payment, read back from the answer kept
// for its confirmation; empty when the sale paid nothing by card or a later
// approval replaced that answer.
ComprovantesCartao ComprovantesDaVenda(db::Connection& c, int vennum, const Config& cfg = ConfigPadrao());

// Start-up (main menu) and before each card request: every "A" card
// transaction and PENDENTE.TXT is confirmed when its sale's card payment is
// recorded and undone otherwise; each one settled is marked "F". An undone
// one is announced through prompt(). Returns how many stay unsettled.
int ResolvePendencias(db::Connection& c, const Config& cfg = ConfigPadrao());

} // namespace kpdv::fiscal::tef
