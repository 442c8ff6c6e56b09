// A programmable stand-in for a SAT device library, for the device tests.
//
// SATFAKE_DIR names a folder that drives it:
//   resposta-<Funcao>.txt  the raw answer; "{sessao}" becomes the session number
//   atraso-<Funcao>        milliseconds to wait before answering
//   chamadas.log           appended per call:
//                          Funcao|sessao|noDisco|codigoHex|texto1Hex|texto2Hex|inteiro
// SATFAKE_SESSOES names the caller's session file; noDisco tells whether the
// session number was already in it when the call arrived.
// Answers are remembered per session, as a device does, for ConsultarNumeroSessao.
// Built a second time with SATFAKE_SEM_BLOQUEAR, lacking BloquearSAT.

#include "platform/sat/device/SatFuncoes.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::map<int, std::string> g_respostas;
thread_local std::string t_buffer;

std::string pasta() {
    const char* d = std::getenv("SATFAKE_DIR");
    return d ? std::string(d) : std::string();
}

bool le(const std::string& caminho, std::string& conteudo) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    conteudo = s.str();
    return true;
}

std::string hex(const char* s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
        r += d[*p >> 4];
        r += d[*p & 15];
    }
    return r;
}

bool sessaoNoDisco(int sessao) {
    const char* arq = std::getenv("SATFAKE_SESSOES");
    std::string conteudo;
    if (!arq || !le(arq, conteudo)) return false;
    std::istringstream linhas(conteudo);
    std::string linha;
    const std::string alvo = std::to_string(sessao);
    while (std::getline(linhas, linha)) {
        if (linha == alvo) return true;
    }
    return false;
}

std::string respostaPadrao(const std::string& funcao, int sessao) {
    static const std::map<std::string, std::string> codigos = {{"AtivarSAT", "04000"},
                                                               {"ComunicarCertificadoICPBRASIL", "05000"},
                                                               {"ConsultarSAT", "08000"},
                                                               {"ConfigurarInterfaceDeRede", "12000"},
                                                               {"AssociarAssinatura", "13000"},
                                                               {"AtualizarSoftwareSAT", "14000"},
                                                               {"BloquearSAT", "16000"},
                                                               {"DesbloquearSAT", "17000"},
                                                               {"TrocarCodigoDeAtivacao", "18000"}};
    const auto it = codigos.find(funcao);
    if (it == codigos.end()) return std::to_string(sessao) + "|99999|sem resposta programada||";
    return std::to_string(sessao) + "|" + it->second + "|OK|0000|";
}

char* responde(const char* funcao, int sessao, const char* codigo, const char* t1, const char* t2,
               int inteiro) {
    const std::string dir = pasta();
    const bool noDisco = sessaoNoDisco(sessao);
    {
        std::lock_guard<std::mutex> trava(g_mutex);
        std::ofstream log(dir + "/chamadas.log", std::ios::app | std::ios::binary);
        log << funcao << '|' << sessao << '|' << (noDisco ? 1 : 0) << '|' << hex(codigo) << '|' << hex(t1)
            << '|' << hex(t2) << '|' << inteiro << '\n';
    }
    std::string atraso;
    if (le(dir + "/atraso-" + funcao, atraso))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(atraso.c_str())));

    std::string resposta;
    if (le(dir + "/resposta-" + funcao + ".txt", resposta)) {
        const std::string marca = "{sessao}";
        for (auto p = resposta.find(marca); p != std::string::npos; p = resposta.find(marca))
            resposta.replace(p, marca.size(), std::to_string(sessao));
    } else {
        resposta = respostaPadrao(funcao, sessao);
    }
    {
        std::lock_guard<std::mutex> trava(g_mutex);
        g_respostas[sessao] = resposta;
    }
    t_buffer = resposta;
    return t_buffer.data();
}

} // namespace

extern "C" {

char* AtivarSAT(int numeroSessao, int subComando, char* codigoDeAtivacao, char* CNPJ, int cUF) {
    return responde("AtivarSAT", numeroSessao, codigoDeAtivacao, CNPJ, nullptr, subComando * 100 + cUF);
}
char* ComunicarCertificadoICPBRASIL(int numeroSessao, char* codigoDeAtivacao, char* certificado) {
    return responde("ComunicarCertificadoICPBRASIL", numeroSessao, codigoDeAtivacao, certificado, nullptr, 0);
}
char* EnviarDadosVenda(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda) {
    return responde("EnviarDadosVenda", numeroSessao, codigoDeAtivacao, dadosVenda, nullptr, 0);
}
char* CancelarUltimaVenda(int numeroSessao, char* codigoDeAtivacao, char* chave, char* dadosCancelamento) {
    return responde("CancelarUltimaVenda", numeroSessao, codigoDeAtivacao, chave, dadosCancelamento, 0);
}
char* ConsultarSAT(int numeroSessao) {
    return responde("ConsultarSAT", numeroSessao, nullptr, nullptr, nullptr, 0);
}
char* TesteFimAFim(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda) {
    return responde("TesteFimAFim", numeroSessao, codigoDeAtivacao, dadosVenda, nullptr, 0);
}
char* ConsultarStatusOperacional(int numeroSessao, char* codigoDeAtivacao) {
    return responde("ConsultarStatusOperacional", numeroSessao, codigoDeAtivacao, nullptr, nullptr, 0);
}
char* ConsultarNumeroSessao(int numeroSessao, char* codigoDeAtivacao, int cNumeroDeSessao) {
    std::string guardada;
    {
        std::lock_guard<std::mutex> trava(g_mutex);
        const auto it = g_respostas.find(cNumeroDeSessao);
        if (it != g_respostas.end()) guardada = it->second;
    }
    const bool noDisco = sessaoNoDisco(numeroSessao);
    {
        std::lock_guard<std::mutex> trava(g_mutex);
        std::ofstream log(pasta() + "/chamadas.log", std::ios::app | std::ios::binary);
        log << "ConsultarNumeroSessao|" << numeroSessao << '|' << (noDisco ? 1 : 0) << '|'
            << hex(codigoDeAtivacao) << "|||" << cNumeroDeSessao << '\n';
    }
    t_buffer = guardada.empty() ? std::to_string(numeroSessao) + "|11003|Sessão não existe||" : guardada;
    return t_buffer.data();
}
char* ConfigurarInterfaceDeRede(int numeroSessao, char* codigoDeAtivacao, char* dadosConfiguracao) {
    return responde("ConfigurarInterfaceDeRede", numeroSessao, codigoDeAtivacao, dadosConfiguracao, nullptr,
                    0);
}
char* AssociarAssinatura(int numeroSessao, char* codigoDeAtivacao, char* CNPJvalue, char* assinaturaCNPJs) {
    return responde("AssociarAssinatura", numeroSessao, codigoDeAtivacao, CNPJvalue, assinaturaCNPJs, 0);
}
char* AtualizarSoftwareSAT(int numeroSessao, char* codigoDeAtivacao) {
    return responde("AtualizarSoftwareSAT", numeroSessao, codigoDeAtivacao, nullptr, nullptr, 0);
}
char* ExtrairLogs(int numeroSessao, char* codigoDeAtivacao) {
    return responde("ExtrairLogs", numeroSessao, codigoDeAtivacao, nullptr, nullptr, 0);
}
#ifndef SATFAKE_SEM_BLOQUEAR
char* BloquearSAT(int numeroSessao, char* codigoDeAtivacao) {
    return responde("BloquearSAT", numeroSessao, codigoDeAtivacao, nullptr, nullptr, 0);
}
#endif
char* DesbloquearSAT(int numeroSessao, char* codigoDeAtivacao) {
    return responde("DesbloquearSAT", numeroSessao, codigoDeAtivacao, nullptr, nullptr, 0);
}
char* TrocarCodigoDeAtivacao(int numeroSessao, char* codigoDeAtivacao, int opcao, char* novoCodigo,
                             char* confNovoCodigo) {
    return responde("TrocarCodigoDeAtivacao", numeroSessao, codigoDeAtivacao, novoCodigo, confNovoCodigo,
                    opcao);
}

} // extern "C"
