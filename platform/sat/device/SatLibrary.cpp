#include "platform/sat/device/SatLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace kpdv::sat {

namespace {

template <typename Fn> void resolve(void* handle, const char* nome, Fn& destino, QStringList& ausentes) {
    dlerror();
    void* p = dlsym(handle, nome);
    if (!p) {
        ausentes << QString::fromLatin1(nome);
        return;
    }
    // POSIX guarantees object and function pointers convert both ways.
    destino = reinterpret_cast<Fn>(p);
}

} // namespace

SatLibrary::~SatLibrary() {
    descarrega();
}

QString SatLibrary::resolveCaminho(const QString& satPathDll) {
    QString caminho = satPathDll.trimmed();
    if (caminho.isEmpty() || caminho.endsWith(QLatin1Char('/')) || QFileInfo(caminho).isDir()) {
        if (!caminho.isEmpty() && !caminho.endsWith(QLatin1Char('/'))) caminho += QLatin1Char('/');
        caminho += QStringLiteral("libsat.so");
    }
    return QFileInfo(caminho).absoluteFilePath();
}

bool SatLibrary::falha(const QString& erro) {
    m_erro = erro;
    m_estado = Estado::Erro;
    return false;
}

bool SatLibrary::carrega(const QString& satPathDll, int modelo) {
    descarrega();
    m_erro.clear();
    m_ausentes.clear();
    m_caminho.clear();
    if (modelo == 0) return falha(QStringLiteral("Modelo de SAT não definido (SAT_MODELO = 0)"));
    if (modelo != 1 && modelo != 2)
        return falha(QStringLiteral("Modelo de SAT desconhecido: %1").arg(modelo));

    m_caminho = resolveCaminho(satPathDll);
    if (!QFileInfo(m_caminho).isFile())
        return falha(QStringLiteral("Biblioteca do SAT não encontrada: %1").arg(m_caminho));

    dlerror();
    void* handle = dlopen(QFile::encodeName(m_caminho).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        return falha(
            QStringLiteral("Erro ao carregar a biblioteca do SAT %1: %2")
                .arg(m_caminho, e ? QString::fromLocal8Bit(e) : QStringLiteral("erro desconhecido")));
    }

    FuncoesSAT f;
    QStringList ausentes;
    resolve(handle, "AtivarSAT", f.AtivarSAT, ausentes);
    resolve(handle, "ComunicarCertificadoICPBRASIL", f.ComunicarCertificadoICPBRASIL, ausentes);
    resolve(handle, "EnviarDadosVenda", f.EnviarDadosVenda, ausentes);
    resolve(handle, "CancelarUltimaVenda", f.CancelarUltimaVenda, ausentes);
    resolve(handle, "ConsultarSAT", f.ConsultarSAT, ausentes);
    resolve(handle, "TesteFimAFim", f.TesteFimAFim, ausentes);
    resolve(handle, "ConsultarStatusOperacional", f.ConsultarStatusOperacional, ausentes);
    resolve(handle, "ConsultarNumeroSessao", f.ConsultarNumeroSessao, ausentes);
    resolve(handle, "ConfigurarInterfaceDeRede", f.ConfigurarInterfaceDeRede, ausentes);
    resolve(handle, "AssociarAssinatura", f.AssociarAssinatura, ausentes);
    resolve(handle, "AtualizarSoftwareSAT", f.AtualizarSoftwareSAT, ausentes);
    resolve(handle, "ExtrairLogs", f.ExtrairLogs, ausentes);
    resolve(handle, "BloquearSAT", f.BloquearSAT, ausentes);
    resolve(handle, "DesbloquearSAT", f.DesbloquearSAT, ausentes);
    resolve(handle, "TrocarCodigoDeAtivacao", f.TrocarCodigoDeAtivacao, ausentes);
    if (!ausentes.isEmpty()) {
        dlclose(handle);
        m_ausentes = ausentes;
        return falha(QStringLiteral("Biblioteca do SAT %1 não exporta: %2")
                         .arg(m_caminho, ausentes.join(QStringLiteral(", "))));
    }
    m_handle = handle;
    m_funcoes = f;
    m_estado = Estado::Carregada;
    return true;
}

void SatLibrary::descarrega() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
    m_funcoes = FuncoesSAT{};
    if (m_estado == Estado::Carregada) m_estado = Estado::NaoCarregada;
}

} // namespace kpdv::sat
