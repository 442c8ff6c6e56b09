#pragma once

// The failure switch: a file "falha.ini" in the state folder that makes the
// emulated device refuse, delay or never answer, per function:
//
//   [EnviarDadosVenda]        ; a function's name, or [*] for all of them
//   atraso=1500               ; wait this many milliseconds, then go on
//   travar=S                  ; block until falha.ini is removed, then go on
//   codigo=06098              ; answer this code instead of running the command
//   mensagem=SAT em processamento. Tente novamente.
//   resposta={sessao}|x|y     ; answer this exact text ({sessao}: the session)
//
// The function's own section wins over [*], key by key.

#include <QHash>
#include <QString>

#include <optional>

namespace kpdv::satemu {

struct Falha {
    int atrasoMs = 0;
    bool travar = false;
    std::optional<int> codigo;
    QString mensagem;
    std::optional<QString> resposta;
    // Every key of the function's section and [*], the own section winning,
    // for switches only one program knows.
    QHash<QString, QString> valores;

    bool vazia() const { return atrasoMs == 0 && !travar && !codigo && !resposta; }
};

QString arquivoFalha(const QString& pastaEstado);
Falha leFalha(const QString& pastaEstado, const QString& funcao);

} // namespace kpdv::satemu
