#pragma once

// The answer lines: fields separated by '|', the session first, then the
// five-digit return code. Sales and cancellations carry an alert code before
// the message (numeroSessao|EEEEE|CCCC|mensagem|cod|mensagemSEFAZ|...); the
// other commands do not (numeroSessao|EEEEE|mensagem|cod|mensagemSEFAZ|...).

#include <QString>
#include <QStringList>

namespace kpdv::satemu {

// 4 for AtivarSAT (04xxx) ... 18 for TrocarCodigoDeAtivacao.
int grupoDaFuncao(const QString& funcao);
bool usaAlerta(int grupo);

// The device's standard message for a return code.
QString mensagemPadrao(int codigo);

QString resposta(int sessao, int codigo, const QString& mensagem, const QStringList& extras = {});
QString respostaComAlerta(int sessao, int codigo, const QString& alerta, const QString& mensagem,
                          const QStringList& extras = {});
// The code with its standard message (and "0000" alert where the format has one).
QString respostaPadrao(int sessao, int codigo, const QString& detalhe = {});

} // namespace kpdv::satemu
