#pragma once

#include "platform/sat/device/FuncaoSAT.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kpdv::sat {

// A command that reached the library and whose answer never came back (time
// limit, crash). Its answer is fetched with ConsultarNumeroSessao.
struct SessaoPendente {
    int numero = 0;
    FuncaoSAT funcao = FuncaoSAT::ConsultarSAT;
    QDateTime inicio;
};

// What the session file holds.
struct ConteudoSessoes {
    QList<int> historico; // oldest first
    std::optional<SessaoPendente> pendente;
};

// Session numbers of the device calls, kept in a small file of the state
// folder ("sessoes-sat.txt"): the last 100 numbers used and the pending
// command. Every change reaches the disk (fsync) before the call it guards.
// Not thread-safe: owned by one device object.
class SessoesSAT {
public:
    static constexpr int kHistorico = 100;
    static constexpr int kMenor = 100000;
    static constexpr int kMaior = 999999;
    static constexpr qint64 kTamanhoMaximo = 64 * 1024;

    explicit SessoesSAT(const QString& pasta);

    QString arquivo() const { return m_arquivo; }

    // Reads the file; a missing file is an empty history. A file that cannot
    // be read as a whole is an error naming the file and what to do: a
    // pending session lost with it could issue a coupon twice.
    bool carrega(QString* erro);

    // The file's text checked as a whole (header, every record and, from
    // version 2, the checksum); nullopt with *detalhe saying what is wrong.
    static std::optional<ConteudoSessoes> interpreta(const QByteArray& dados, QString* detalhe);
    static QByteArray serializa(const ConteudoSessoes& conteudo);

    // Draws a 6-digit number not among the last 100, records it (and, when
    // `pendente`, the command as pending) and syncs the file.
    std::optional<int> nova(FuncaoSAT funcao, bool pendente, QString* erro);
    // The answer of session `numero` arrived: clears the pending record if it is that one.
    bool conclui(int numero, QString* erro);
    bool descartaPendente(QString* erro);

    std::optional<SessaoPendente> pendente() const { return m_pendente; }
    QList<int> historico() const { return m_historico; }

    // For tests: the source of candidate numbers (default: system random).
    void setGerador(std::function<int()> gerador) { m_gerador = std::move(gerador); }

private:
    bool grava(QString* erro) const;

    QString m_arquivo;
    QList<int> m_historico; // oldest first
    std::optional<SessaoPendente> m_pendente;
    std::function<int()> m_gerador;
};

} // namespace kpdv::sat
