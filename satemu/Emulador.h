#pragma once

// The commands of the emulated device. One object per call: it loads the
// state folder, runs one command and writes the state back when it changed.

#include "satemu/Estado.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kpdv::satemu {

class Emulador {
public:
    explicit Emulador(const QString& pasta); // throws std::runtime_error

    QString ativarSAT(int s, int subComando, const QByteArray& codigo, const QString& cnpj, int cUF);
    QString comunicarCertificado(int s, const QByteArray& codigo, const QString& certificado);
    QString enviarDadosVenda(int s, const QByteArray& codigo, const QString& dados);
    QString cancelarUltimaVenda(int s, const QByteArray& codigo, const QString& chave, const QString& dados);
    QString consultarSAT(int s);
    QString testeFimAFim(int s, const QByteArray& codigo, const QString& dados);
    QString consultarStatusOperacional(int s, const QByteArray& codigo);
    QString consultarNumeroSessao(int s, const QByteArray& codigo, int consultada);
    QString configurarInterfaceDeRede(int s, const QByteArray& codigo, const QString& dados);
    QString associarAssinatura(int s, const QByteArray& codigo, const QString& cnpjValue,
                               const QString& assinatura);
    QString atualizarSoftwareSAT(int s, const QByteArray& codigo);
    QString extrairLogs(int s, const QByteArray& codigo);
    QString bloquearSAT(int s, const QByteArray& codigo);
    QString desbloquearSAT(int s, const QByteArray& codigo);
    QString trocarCodigoDeAtivacao(int s, const QByteArray& codigo, int opcao, const QByteArray& novo,
                                   const QByteArray& confirmacao);

    const QDateTime& agora() const { return m_agora; }

    // Completes what a killed call left behind: the session record and the
    // document file of the last sale or cancellation, whose state was saved.
    void concilia();

private:
    // The refusal of a command whose activation code does not pass, or empty.
    QString confereAtivacao(int s, int grupo, const QByteArray& codigo) const;
    QString confereBloqueio(int s, int grupo) const;
    void salva();
    // Saves the state with the command's answer, then writes the document.
    QString emite(int s, const QString& funcao, const QString& resposta, const QString& arquivo,
                  const QByteArray& documento);
    // The issued document with the device's XML signature.
    QByteArray assina(const QString& xml) const;

    QString m_pasta;
    Estado m_estado;
    QDateTime m_agora;
};

// Answers kept per session for ConsultarNumeroSessao, and the device log.
// The last 100 session numbers are also kept with their function: a number
// used again gets the earlier answer of the same function (nothing runs a
// second time) or, for another function, a refusal.
void gravaSessao(const QString& pasta, int sessao, const QString& funcao, const QByteArray& resposta);
QByteArray leSessao(const QString& pasta, int sessao); // empty: none
std::optional<QString> sessaoRepetida(const QString& pasta, int sessao, const QString& funcao);
void registraLog(const QString& pasta, const QDateTime& quando, const QString& linha);

} // namespace kpdv::satemu
