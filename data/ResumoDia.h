#pragma once

// The day summary of a cash register: made in the local database when the
// day closes, sent to the back office, or kept pending until it can be.

#include <QDate>
#include <QString>
#include <QStringList>

namespace kpdv::db {
class Connection;
}

namespace kpdv::data {

struct ChaveResumo {
    int empresa = 0; // PAREMP
    int filial = 0;  // Filial
    int caixa = 0;   // PARCODCAIXA
    QDate dia;
};

// The key of this register's summary of `dia`, from PARAMETRO.
ChaveResumo ChaveResumoDia(db::Connection& local, const QDate& dia);

// PRC_PDV_INSERE_REDZ_SAT: (re)makes the summary row of the day.
void GeraResumoDia(db::Connection& local, const ChaveResumo& chave);

inline const QString kSemResumo = QStringLiteral("Sem Informações para Integração RedZ Retaguarda!");

// PRC_ERP_INSERE_NF_TOTECF with the stored summary row, each value bound.
// Throws db::Error (kSemResumo when the row is missing).
void EnviaResumoDia(db::Connection& local, db::Connection& retaguarda, const ChaveResumo& chave);

// Pending summaries: the days closed while the back office was away.
void MarcaResumoPendente(db::Connection& local, const ChaveResumo& chave);
int ResumosPendentes(db::Connection& local);

struct EnvioResumos {
    int enviados = 0;
    int falhas = 0;
    QStringList mensagens; // one line per day, for the general log
};
// Sends every pending summary; each one sent leaves the pending list. A
// failure keeps it for the next cycle.
EnvioResumos EnviaResumosPendentes(db::Connection& local, db::Connection& retaguarda);

} // namespace kpdv::data
