#pragma once

#include "platform/sat/device/SatFuncoes.h"

#include <QString>
#include <QStringList>

namespace kpdv::sat {

// The entry points of a loaded library; all set once it is Carregada.
struct FuncoesSAT {
    FnAtivarSAT AtivarSAT = nullptr;
    FnComunicarCertificadoICPBRASIL ComunicarCertificadoICPBRASIL = nullptr;
    FnEnviarDadosVenda EnviarDadosVenda = nullptr;
    FnCancelarUltimaVenda CancelarUltimaVenda = nullptr;
    FnConsultarSAT ConsultarSAT = nullptr;
    FnTesteFimAFim TesteFimAFim = nullptr;
    FnConsultarStatusOperacional ConsultarStatusOperacional = nullptr;
    FnConsultarNumeroSessao ConsultarNumeroSessao = nullptr;
    FnConfigurarInterfaceDeRede ConfigurarInterfaceDeRede = nullptr;
    FnAssociarAssinatura AssociarAssinatura = nullptr;
    FnAtualizarSoftwareSAT AtualizarSoftwareSAT = nullptr;
    FnExtrairLogs ExtrairLogs = nullptr;
    FnBloquearSAT BloquearSAT = nullptr;
    FnDesbloquearSAT DesbloquearSAT = nullptr;
    FnTrocarCodigoDeAtivacao TrocarCodigoDeAtivacao = nullptr;
};

// The manufacturer's library, loaded with dlopen. Model 0 means "no device"
// and refuses to load; models 1 (C calling convention) and 2 (the Windows
// standard convention) are called the same way on Linux. A library missing
// any of the fifteen functions refuses to load as a whole, naming the missing
// ones in errorString(): a partial library is not a SAT library, and failing
// at initialization is clearer than failing at the first sale.
class SatLibrary {
public:
    enum class Estado { NaoCarregada, Carregada, Erro };

    SatLibrary() = default;
    ~SatLibrary(); // dlclose: the owner must make sure no call is running
    SatLibrary(const SatLibrary&) = delete;
    SatLibrary& operator=(const SatLibrary&) = delete;

    // SAT_PATH_DLL as the library file to open: "libsat.so" appended when it
    // names a folder (ends with '/' or is a directory); made absolute, so the
    // system's library search path never picks another file.
    static QString resolveCaminho(const QString& satPathDll);

    bool carrega(const QString& satPathDll, int modelo);
    void descarrega();

    Estado estado() const { return m_estado; }
    bool carregada() const { return m_estado == Estado::Carregada; }
    QString errorString() const { return m_erro; }
    QString caminho() const { return m_caminho; }
    QStringList funcoesAusentes() const { return m_ausentes; }
    const FuncoesSAT& funcoes() const { return m_funcoes; }

private:
    bool falha(const QString& erro);

    void* m_handle = nullptr;
    Estado m_estado = Estado::NaoCarregada;
    QString m_erro;
    QString m_caminho;
    QStringList m_ausentes;
    FuncoesSAT m_funcoes;
};

} // namespace kpdv::sat
