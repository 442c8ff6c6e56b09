#pragma once

#include "platform/sat/device/FuncaoSAT.h"
#include "platform/sat/device/PaginaCodigo.h"
#include "platform/sat/device/RespostaSAT.h"
#include "platform/sat/device/SessoesSAT.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kpdv::sat {

class SatLibrary;

// What the checkout copies from PARAMETROS_SAT, plus where the session file lives.
struct ConfiguracaoSAT {
    int modelo = 0;         // SAT_MODELO: 0 none, 1 and 2 a library
    QString pathDll;        // SAT_PATH_DLL: file, or folder that gets "libsat.so"
    bool utf8 = false;      // SAT_UTF8 = "S"
    int paginaDeCodigo = 0; // CONF_PAGINADECODIGO
    QString arquivoLog;     // SAT_ARQ_LOG: empty for none
    QString pastaEstado;    // folder of "sessoes-sat.txt"
    int tempoLimiteMs = 120000;
};

// One command with its arguments. The activation code is not part of it: it
// is asked from the provider at the moment of the call (except the current
// code typed for TrocarCodigoDeAtivacao).
struct ComandoSAT {
    FuncaoSAT funcao = FuncaoSAT::ConsultarSAT;
    int inteiro = 0; // subComando, opcao or cNumeroDeSessao
    int cUF = 0;
    QString texto1;          // CNPJ, certificado, dadosVenda, chave, dadosConfiguracao, CNPJvalue, novoCodigo
    QString texto2;          // dadosCancelamento, assinaturaCNPJs, confNovoCodigo
    QString codigoInformado; // TrocarCodigoDeAtivacao: the current activation or emergency code

    static ComandoSAT ativarSAT(int subComando, const QString& cnpj, int cUF);
    static ComandoSAT comunicarCertificadoICPBRASIL(const QString& certificado);
    static ComandoSAT enviarDadosVenda(const QString& dadosVenda);
    static ComandoSAT cancelarUltimaVenda(const QString& chave, const QString& dadosCancelamento);
    static ComandoSAT consultarSAT();
    static ComandoSAT testeFimAFim(const QString& dadosVenda);
    static ComandoSAT consultarStatusOperacional();
    static ComandoSAT consultarNumeroSessao(int cNumeroDeSessao);
    static ComandoSAT configurarInterfaceDeRede(const QString& dadosConfiguracao);
    static ComandoSAT associarAssinatura(const QString& cnpjValue, const QString& assinaturaCNPJs);
    static ComandoSAT atualizarSoftwareSAT();
    static ComandoSAT extrairLogs();
    static ComandoSAT bloquearSAT();
    static ComandoSAT desbloquearSAT();
    static ComandoSAT trocarCodigoDeAtivacao(const QString& codigoAtual, int opcao, const QString& novoCodigo,
                                             const QString& confNovoCodigo);
};

// The SAT device as the checkout sees it: the loaded library, session
// numbers, calls off the calling thread with a time limit, the code page and
// the log. Lives in one thread with Qt event dispatch (the user-interface
// thread); every method is called from that thread.
//
// Each call runs on a thread of its own. The synchronous methods wait in a
// local event loop that keeps painting and timers going but holds back user
// input, so nothing re-enters while the device works. A call that outlives the
// time limit is answered with FalhaSAT::TempoEsgotado, its session stays
// pending, and its thread is left to finish on its own: it is never killed in
// the middle of the library. Until it returns every call is refused (Ocupado).
//
// Pending sessions: before a command other than ConsultarNumeroSessao reaches
// the library its session number is written to disk as pending; a parsed
// answer of that session clears it. After a time-out or a crash, recover the
// answer with recuperaPendente() instead of sending again. While a sale or a
// cancellation is pending, a new sale or cancellation is refused.
class SatDevice : public QObject {
    Q_OBJECT
public:
    using ProvedorTexto = std::function<QString()>;
    using SaidaLog = std::function<void(const QString&)>;

    explicit SatDevice(QObject* parent = nullptr);
    ~SatDevice() override;

    // Applies the settings. The model cannot change while initialized; the
    // library path and the state folder take effect at the next inicializa().
    bool configura(const ConfiguracaoSAT& config);
    ConfiguracaoSAT configuracao() const { return m_config; }

    bool inicializa();
    void desinicializa();
    bool inicializado() const { return m_biblioteca != nullptr; }
    QString errorString() const { return m_erro; }

    // Callbacks. The log receives every command, answer, refusal and the
    // (de)initialization, with the activation code masked.
    void setSaidaLog(SaidaLog saida) { m_saidaLog = std::move(saida); }
    void setProvedorCodigoAtivacao(ProvedorTexto provedor) { m_provedorCodigo = std::move(provedor); }
    void setProvedorAssinatura(ProvedorTexto provedor) { m_provedorAssinatura = std::move(provedor); }
    // signAC for the CF-e being built, asked from the provider each time.
    QString assinaturaAC() const { return m_provedorAssinatura ? m_provedorAssinatura() : QString(); }

    // Hold back keyboard and mouse while a synchronous call waits (default true).
    void setExcluiEntradaUsuario(bool exclui) { m_excluiEntrada = exclui; }

    RespostaSAT executa(const ComandoSAT& comando);
    // The same without waiting; the future finishes in this object's thread.
    QFuture<RespostaSAT> executaAsync(const ComandoSAT& comando);
    // True while a thread is inside the library (including an abandoned one).
    bool ocupado() const { return m_emCurso; }

    RespostaSAT AtivarSAT(int subComando, const QString& cnpj, int cUF);
    RespostaSAT ComunicarCertificadoICPBRASIL(const QString& certificado);
    RespostaSAT EnviarDadosVenda(const QString& dadosVenda);
    RespostaSAT CancelarUltimaVenda(const QString& chave, const QString& dadosCancelamento);
    RespostaSAT ConsultarSAT();
    RespostaSAT TesteFimAFim(const QString& dadosVenda);
    RespostaSAT ConsultarStatusOperacional();
    RespostaSAT ConsultarNumeroSessao(int cNumeroDeSessao);
    RespostaSAT ConfigurarInterfaceDeRede(const QString& dadosConfiguracao);
    RespostaSAT AssociarAssinatura(const QString& cnpjValue, const QString& assinaturaCNPJs);
    RespostaSAT AtualizarSoftwareSAT();
    RespostaSAT ExtrairLogs();
    RespostaSAT BloquearSAT();
    RespostaSAT DesbloquearSAT();
    RespostaSAT TrocarCodigoDeAtivacao(const QString& codigoAtual, int opcao, const QString& novoCodigo,
                                       const QString& confNovoCodigo);

    // The command whose answer never came back, if any.
    std::optional<SessaoPendente> sessaoPendente() const;
    // Asks ConsultarNumeroSessao for the pending session. A parsed answer of
    // the original command clears it and is returned as that command's answer;
    // "session does not exist" (11003) also clears it, since the command never
    // reached the device; anything else leaves it pending.
    RespostaSAT recuperaPendente();
    // Forgets the pending session (an operator's decision after checking the device).
    bool descartaPendente();

    // The last answer or failure of any call.
    RespostaSAT ultimaResposta() const { return m_ultima; }

    // Writes one line to the log outputs (also used for the checkout's own SAT lines).
    void log(const QString& linha);

signals:
    void chamadaConcluida();

private:
    struct Chamada;
    struct Canal;

    RespostaSAT concluiSemChamada(const RespostaSAT& r);
    void chamadaRetornou(quint64 id, const QByteArray& bytes);
    void tempoEsgotado(quint64 id);
    void finaliza(const RespostaSAT& r);
    QString mascara(QString texto) const;

    ConfiguracaoSAT m_config;
    PaginaCodigo m_pagina;
    std::shared_ptr<SatLibrary> m_biblioteca;
    std::unique_ptr<SessoesSAT> m_sessoes;
    std::shared_ptr<Canal> m_canal;
    std::unique_ptr<Chamada> m_chamada;
    quint64 m_proximoId = 1;
    bool m_emCurso = false;
    bool m_excluiEntrada = true;
    QString m_erro;
    RespostaSAT m_ultima;
    SaidaLog m_saidaLog;
    ProvedorTexto m_provedorCodigo;
    ProvedorTexto m_provedorAssinatura;
};

} // namespace kpdv::sat
