#pragma once

// The SAT component of the checkout: the device with the settings of
// PARAMETROS_SAT, the documents it holds (the last CF-e issued or loaded, the
// last sale and cancellation data sent) and the network settings last applied.
// No window: the checkout's menu and tillfront-admin both drive it.

#include "fiscal/ParametrosSAT.h"
#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"
#include "platform/sat/device/SatDevice.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::fiscal {

// An error of the component (not initialized, no model, no CF-e loaded, a
// refused call...). Its class name is what the error hook logs.
class ErroSAT : public std::runtime_error {
public:
    explicit ErroSAT(const QString& mensagem) : std::runtime_error(mensagem.toStdString()) {}
};

class ComponenteSAT {
public:
    // `parametros` gives the PARAMETROS_SAT dataset (open, on its row) each
    // time it is needed; `pastaEstado` holds the session file.
    using FonteParametros = std::function<db::Dataset*()>;
    ComponenteSAT(FonteParametros parametros, QString pastaEstado);
    ~ComponenteSAT();

    sat::SatDevice& dispositivo() { return *m_device; }

    // Where the device's lines go (panel, file). When `registraArquivo` is
    // false the SAT_ARQ_LOG file is left to the sink.
    void setSaidaLog(sat::SatDevice::SaidaLog saida, bool registraArquivo);
    void log(const QString& linha) { m_device->log(linha); }

    // Copies the current PARAMETROS_SAT row into the component. Throws ErroSAT
    // when there is no row or it cannot be read.
    void ConfiguraSAT();
    const ParametrosSAT& parametros() const { return m_parametros; }
    // How long a device call may take (applied by the next ConfiguraSAT).
    void setTempoLimiteMs(int ms) { m_tempoLimiteMs = ms; }

    bool Inicializado() const { return m_device->inicializado(); }
    // Loads the library; throws ErroSAT (the component stays released).
    void Inicializar();
    void DesInicializar();

    // A call that must answer its success code: the answer, or ErroSAT with
    // the device's message (the answer is in the log either way).
    sat::RespostaSAT exige(const sat::RespostaSAT& resposta);
    // ConsultarStatusOperacional, its 23 fields; throws ErroSAT.
    sat::StatusOperacional ConsultarStatusOperacional();
    // The fields of an answer of it (the serial number is kept); throws ErroSAT.
    sat::StatusOperacional StatusDe(const sat::RespostaSAT& resposta);

    // Stores a new activation code (sealed) in the current PARAMETROS_SAT row.
    void GravaCodigoAtivacao(const QString& codigo);

    // The serial number of the last status query (empty before one answered).
    QString numeroSerieConsultado;

    // Documents held.
    std::optional<sat::CFe> cfe; // last CF-e issued or loaded
    QString dadosVenda;          // last sale data prepared (sale emission fills it)
    QString dadosCancelamento;   // last cancellation data sent
    RedeSAT rede;                // network settings as last applied or loaded

    // XML folders, from the settings.
    QString pastaVenda() const { return m_parametros.pastaCFeVenda; }
    QString pastaCancelamento() const { return m_parametros.pastaCFeCancelamento; }
    // Writes `conteudo` into `pasta`/`nome` when SAT_SALVAR_CFES is "S"; a
    // failure is logged, never thrown (the device already answered).
    void salvaXml(const QString& pasta, const QString& nome, const QByteArray& conteudo);

private:
    QString codigoAtivacao() const;
    QString assinatura() const;
    db::Dataset* dataset() const;

    FonteParametros m_fonte;
    QString m_pastaEstado;
    bool m_registraArquivo = true;
    int m_tempoLimiteMs = sat::ConfiguracaoSAT{}.tempoLimiteMs;
    ParametrosSAT m_parametros;
    std::unique_ptr<sat::SatDevice> m_device;
};

// The nine texts of the "Status S@T" panel, in the panel's order: Nº Série,
// Últ.Consulta, Versão Layout, Cert.Emissão, Memória U / T, Ver.SW Básico,
// Cert. Vencto., Últ. CFe, Status.
struct CamposStatusSAT {
    QString numeroSerie, ultimaConsulta, versaoLayout, certEmissao, memoria, versaoSB, certVencimento,
        ultimoCFe, status;
};
CamposStatusSAT FormataStatus(const sat::StatusOperacional& s);
// ESTADO_OPERACAO as text: 0 DESBLOQUEADO ... 4 BLOQUEIO_DESATIVACAO; other
// values as they came.
QString TextoEstadoOperacao(const QString& codigo);
// "name: value" lines of every status field, for the command line.
QStringList LinhasStatus(const sat::StatusOperacional& s);

} // namespace kpdv::fiscal
