// The exported entry points of libsatemu.so: the fifteen functions of a SAT
// device library. Each call runs one command of the emulated device under
// one lock (the device handles one command at a time), after the failure
// switch, and keeps its answer for ConsultarNumeroSessao.

#define SATFUNCOES_EXPORT __attribute__((visibility("default")))
#include "platform/sat/device/SatFuncoes.h"

#include "platform/core/Cp1252.h"
#include "satemu/Emulador.h"
#include "satemu/Falha.h"
#include "satemu/Respostas.h"
#include "satemu/Util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace kpdv::satemu;

std::mutex g_dispositivo;

// Each calling thread has its own answer buffer, valid until that thread's
// next call: a busy answer to one thread never overwrites another's.
thread_local std::string t_resposta;

// The lock between programs sharing the device folder. A kernel lock, not a
// lock file's contents: a program killed while holding it (even while
// creating it) frees it at once, where a half-written lock file would keep
// the device "busy" for its stale age.
class TravaDispositivo {
public:
    explicit TravaDispositivo(const QString& arquivo)
        : m_fd(::open(QFile::encodeName(arquivo).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~TravaDispositivo() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TravaDispositivo(const TravaDispositivo&) = delete;
    TravaDispositivo& operator=(const TravaDispositivo&) = delete;

    bool trava(int esperaMs) {
        if (m_fd < 0) return false;
        QElapsedTimer relogio;
        relogio.start();
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (relogio.elapsed() >= esperaMs) return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    int m_fd;
};

QString pastaEstado() {
    QString pasta = qEnvironmentVariable("SATEMU_DIR");
    if (pasta.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        pasta = home.isEmpty() ? QDir::tempPath() + QStringLiteral("/satemu")
                               : home + QStringLiteral("/.local/share/satemu");
    }
    QDir().mkpath(pasta);
    return QDir(pasta).absolutePath();
}

char* devolve(const QString& resposta, bool emUtf8) {
    const QByteArray bytes = emUtf8 ? resposta.toUtf8() : kpdv::toCp1252(resposta);
    t_resposta.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return t_resposta.data();
}

// The line the device logs: the command, its session and the answer's code
// and message; never the data or the activation code.
QString linhaLog(const char* funcao, int sessao, const QString& resposta) {
    const QStringList campos = resposta.split(u'|');
    const int grupo = grupoDaFuncao(QLatin1String(funcao));
    QString codigo = campos.value(1);
    QString mensagem = campos.value(usaAlerta(grupo) ? 3 : 2);
    return QStringLiteral("%1|sessão %2|%3|%4").arg(QLatin1String(funcao)).arg(sessao).arg(codigo, mensagem);
}

// Blocks while the switch file asks this function to hang; the removal of
// the file (or of the key) releases it.
void aguardaLiberacao(const QString& pasta, const char* funcao) {
    while (leFalha(pasta, QLatin1String(funcao)).travar)
        QThread::msleep(50);
}

char* executa(const char* funcao, int sessao, bool emUtf8, const std::function<QString(Emulador&)>& comando) {
    const int grupo = grupoDaFuncao(QLatin1String(funcao));
    std::unique_lock<std::mutex> trava(g_dispositivo, std::try_to_lock);
    if (!trava.owns_lock()) return devolve(respostaPadrao(sessao, grupo * 1000 + 98), emUtf8);

    QString resposta;
    QString pasta;
    bool repetida = false;
    try {
        pasta = pastaEstado();
        Falha falha = leFalha(pasta, QLatin1String(funcao));
        if (falha.travar) {
            aguardaLiberacao(pasta, funcao);
            falha = leFalha(pasta, QLatin1String(funcao));
        }
        if (falha.atrasoMs > 0) QThread::msleep(static_cast<unsigned long>(falha.atrasoMs));

        TravaDispositivo arquivoTrava(pasta + QStringLiteral("/.trava"));
        if (!arquivoTrava.trava(15000)) return devolve(respostaPadrao(sessao, grupo * 1000 + 98), emUtf8);

        Emulador emulador(pasta);
        emulador.concilia();
        if (falha.resposta) {
            resposta = *falha.resposta;
            resposta.replace(QLatin1String("{sessao}"), QString::number(sessao));
        } else if (falha.codigo) {
            resposta = falha.mensagem.isEmpty() ? respostaPadrao(sessao, *falha.codigo)
                       : usaAlerta(grupo)
                           ? respostaComAlerta(sessao, *falha.codigo, QStringLiteral("0000"), falha.mensagem)
                           : kpdv::satemu::resposta(sessao, *falha.codigo, falha.mensagem);
        } else if (sessao < 1 || sessao > 999999) {
            resposta = respostaPadrao(sessao, grupo * 1000 + 99, QStringLiteral("número de sessão inválido"));
        } else if (auto anterior =
                       grupo != 11 ? sessaoRepetida(pasta, sessao, QLatin1String(funcao)) : std::nullopt) {
            repetida = true;
            resposta = *anterior;
        } else {
            resposta = comando(emulador);
        }
        // A query of a past session is not itself a session to recall.
        if (grupo != 11 && !repetida && sessao >= 1 && sessao <= 999999)
            gravaSessao(pasta, sessao, QLatin1String(funcao), resposta.toUtf8());
        registraLog(pasta, emulador.agora(), linhaLog(funcao, sessao, resposta));
    } catch (const std::exception& e) {
        resposta = respostaPadrao(sessao, grupo * 1000 + 99, QString::fromUtf8(e.what()));
    } catch (...) {
        resposta = respostaPadrao(sessao, grupo * 1000 + 99);
    }
    return devolve(resposta, emUtf8);
}

QByteArray bytes(const char* texto) {
    return QByteArray(texto ? texto : "");
}

} // namespace

extern "C" {

char* AtivarSAT(int numeroSessao, int subComando, char* codigoDeAtivacao, char* CNPJ, int cUF) {
    return executa("AtivarSAT", numeroSessao, true, [&](Emulador& e) {
        return e.ativarSAT(numeroSessao, subComando, bytes(codigoDeAtivacao), decodifica(CNPJ), cUF);
    });
}

char* ComunicarCertificadoICPBRASIL(int numeroSessao, char* codigoDeAtivacao, char* certificado) {
    return executa("ComunicarCertificadoICPBRASIL", numeroSessao, true, [&](Emulador& e) {
        return e.comunicarCertificado(numeroSessao, bytes(codigoDeAtivacao), decodifica(certificado));
    });
}

char* EnviarDadosVenda(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda) {
    bool utf8 = true;
    const QString dados = decodifica(dadosVenda, &utf8);
    return executa("EnviarDadosVenda", numeroSessao, utf8, [&](Emulador& e) {
        return e.enviarDadosVenda(numeroSessao, bytes(codigoDeAtivacao), dados);
    });
}

char* CancelarUltimaVenda(int numeroSessao, char* codigoDeAtivacao, char* chave, char* dadosCancelamento) {
    bool utf8 = true;
    const QString dados = decodifica(dadosCancelamento, &utf8);
    return executa("CancelarUltimaVenda", numeroSessao, utf8, [&](Emulador& e) {
        return e.cancelarUltimaVenda(numeroSessao, bytes(codigoDeAtivacao), decodifica(chave), dados);
    });
}

char* ConsultarSAT(int numeroSessao) {
    return executa("ConsultarSAT", numeroSessao, true,
                   [&](Emulador& e) { return e.consultarSAT(numeroSessao); });
}

char* TesteFimAFim(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda) {
    bool utf8 = true;
    const QString dados = decodifica(dadosVenda, &utf8);
    return executa("TesteFimAFim", numeroSessao, utf8,
                   [&](Emulador& e) { return e.testeFimAFim(numeroSessao, bytes(codigoDeAtivacao), dados); });
}

char* ConsultarStatusOperacional(int numeroSessao, char* codigoDeAtivacao) {
    return executa("ConsultarStatusOperacional", numeroSessao, true, [&](Emulador& e) {
        return e.consultarStatusOperacional(numeroSessao, bytes(codigoDeAtivacao));
    });
}

char* ConsultarNumeroSessao(int numeroSessao, char* codigoDeAtivacao, int cNumeroDeSessao) {
    return executa("ConsultarNumeroSessao", numeroSessao, true, [&](Emulador& e) {
        return e.consultarNumeroSessao(numeroSessao, bytes(codigoDeAtivacao), cNumeroDeSessao);
    });
}

char* ConfigurarInterfaceDeRede(int numeroSessao, char* codigoDeAtivacao, char* dadosConfiguracao) {
    return executa("ConfigurarInterfaceDeRede", numeroSessao, true, [&](Emulador& e) {
        return e.configurarInterfaceDeRede(numeroSessao, bytes(codigoDeAtivacao),
                                           decodifica(dadosConfiguracao));
    });
}

char* AssociarAssinatura(int numeroSessao, char* codigoDeAtivacao, char* CNPJvalue, char* assinaturaCNPJs) {
    return executa("AssociarAssinatura", numeroSessao, true, [&](Emulador& e) {
        return e.associarAssinatura(numeroSessao, bytes(codigoDeAtivacao), decodifica(CNPJvalue),
                                    decodifica(assinaturaCNPJs));
    });
}

char* AtualizarSoftwareSAT(int numeroSessao, char* codigoDeAtivacao) {
    return executa("AtualizarSoftwareSAT", numeroSessao, true, [&](Emulador& e) {
        return e.atualizarSoftwareSAT(numeroSessao, bytes(codigoDeAtivacao));
    });
}

char* ExtrairLogs(int numeroSessao, char* codigoDeAtivacao) {
    return executa("ExtrairLogs", numeroSessao, true,
                   [&](Emulador& e) { return e.extrairLogs(numeroSessao, bytes(codigoDeAtivacao)); });
}

char* BloquearSAT(int numeroSessao, char* codigoDeAtivacao) {
    return executa("BloquearSAT", numeroSessao, true,
                   [&](Emulador& e) { return e.bloquearSAT(numeroSessao, bytes(codigoDeAtivacao)); });
}

char* DesbloquearSAT(int numeroSessao, char* codigoDeAtivacao) {
    return executa("DesbloquearSAT", numeroSessao, true,
                   [&](Emulador& e) { return e.desbloquearSAT(numeroSessao, bytes(codigoDeAtivacao)); });
}

char* TrocarCodigoDeAtivacao(int numeroSessao, char* codigoDeAtivacao, int opcao, char* novoCodigo,
                             char* confNovoCodigo) {
    return executa("TrocarCodigoDeAtivacao", numeroSessao, true, [&](Emulador& e) {
        return e.trocarCodigoDeAtivacao(numeroSessao, bytes(codigoDeAtivacao), opcao, bytes(novoCodigo),
                                        bytes(confNovoCodigo));
    });
}

} // extern "C"
