#pragma once

#include "platform/sat/device/FuncaoSAT.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kpdv::sat {

// The 23 fields that follow the five common ones in the answer of
// ConsultarStatusOperacional, with the standard's names.
struct StatusOperacional {
    QString NSERIE, TIPO_LAN, LAN_IP, LAN_MAC, LAN_MASK, LAN_GW, LAN_DNS_1, LAN_DNS_2, STATUS_LAN,
        NIVEL_BATERIA, MT_TOTAL, MT_USADA, DH_ATUAL, VER_SB, VER_LAYOUT, ULTIMO_CFE_SAT, LISTA_INICIAL,
        LISTA_FINAL, DH_CFE, DH_ULTIMA, CERT_EMISSAO, CERT_VENCIMENTO, ESTADO_OPERACAO;
};

// Why a call produced no usable answer.
enum class FalhaSAT {
    Nenhuma,
    NaoInicializado,   // library not loaded / component released
    ArgumentoInvalido, // refused before reaching the device
    SessaoPendente,    // an unanswered sale or cancellation must be recovered first
    Ocupado,           // an earlier call has not returned from the library yet
    TempoEsgotado,     // no answer within the time limit; the session stays pending
    RespostaInvalida,  // the text returned does not follow the standard
    EstadoLocal,       // the session file could not be written: nothing was sent
};

// A device answer split at '|'. Layouts by function (fields counted from 0):
//   all:                 0 numeroSessao, 1 EEEEE, then the function's fields
//   EnviarDadosVenda,
//   CancelarUltimaVenda: 2 CCCC, 3 mensagem, 4 cod, 5 mensagemSEFAZ (6 fields);
//                        success adds 6 arquivoCFeBase64, 7 timeStamp,
//                        8 chaveConsulta, 9 valorTotalCFe, 10 CPFCNPJValue,
//                        11 assinaturaQRCODE (12 fields)
//   the others:          2 mensagem, 3 cod, 4 mensagemSEFAZ (5 fields), plus
//     AtivarSAT            5 CSR (optional)
//     TesteFimAFim         5 arquivoCFeBase64, 6 timeStamp, 7 numDocFiscal,
//                          8 chaveConsulta (9 fields on success)
//     ConsultarStatusOp.   5..27 the StatusOperacional fields (28 on success)
//     ExtrairLogs          5 arquivoLog in Base64 (6 on success)
class RespostaSAT {
public:
    RespostaSAT() = default;

    // Splits and validates `texto` (already decoded from the device's code
    // page) as an answer of `funcao`. Never throws; check ok()/erro().
    static RespostaSAT parse(FuncaoSAT funcao, const QString& texto);
    // A result for a call that produced no answer.
    static RespostaSAT falhou(FuncaoSAT funcao, FalhaSAT falha, const QString& erro, int sessao = 0);

    bool ok() const { return m_falha == FalhaSAT::Nenhuma; }
    FalhaSAT falha() const { return m_falha; }
    QString erro() const { return m_erro; }

    FuncaoSAT funcao() const { return m_funcao; }
    QString textoOriginal() const { return m_texto; }
    QStringList campos() const { return m_campos; }
    // Field i counting from 0, empty when absent.
    QString campo(int i) const { return m_campos.value(i); }

    int numeroSessao() const { return m_sessao; }
    int codigoRetorno() const { return m_codigo; }    // EEEEE as a number: 6000, 10000...
    bool sucesso() const;                             // ok() and the function's success code
    bool emProcessamento() const;                     // xx098: the device is busy, try later
    QString codigoAlerta() const { return m_alerta; } // CCCC (sale and cancellation only)
    QString mensagem() const { return m_mensagem; }
    QString codigoSefaz() const { return m_codSefaz; }
    QString mensagemSefaz() const { return m_msgSefaz; }

    // Decoded Base64 payload: the CF-e XML (sale, cancellation, end-to-end
    // test) or the log (ExtrairLogs).
    QByteArray arquivo() const { return m_arquivo; }
    QString timeStamp() const { return m_timeStamp; }
    QString chaveConsulta() const { return m_chave; }
    QString valorTotalCFe() const { return m_valorTotal; }
    QString cpfCnpjValue() const { return m_cpfCnpj; }
    QString assinaturaQRCODE() const { return m_assinaturaQr; }
    QString numDocFiscal() const { return m_numDocFiscal; }
    QString csr() const { return m_csr; }
    const std::optional<StatusOperacional>& statusOperacional() const { return m_status; }

private:
    bool falhaParse(const QString& erro);

    FuncaoSAT m_funcao = FuncaoSAT::ConsultarSAT;
    FalhaSAT m_falha = FalhaSAT::RespostaInvalida;
    QString m_erro = QStringLiteral("sem resposta");
    QString m_texto;
    QStringList m_campos;
    int m_sessao = 0;
    int m_codigo = 0;
    QString m_alerta, m_mensagem, m_codSefaz, m_msgSefaz;
    QByteArray m_arquivo;
    QString m_timeStamp, m_chave, m_valorTotal, m_cpfCnpj, m_assinaturaQr, m_numDocFiscal, m_csr;
    std::optional<StatusOperacional> m_status;
};

// Strict Base64 (standard alphabet, padding required, line breaks allowed).
std::optional<QByteArray> decodificaBase64Estrito(const QString& texto);

} // namespace kpdv::sat
