#pragma once

// The checkout's update check, without widgets: the server settings, the
// release list, the download with resume and the signature check, and the
// hand-over's command line.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace kpdv::db {
class Connection;
}

namespace kpdv::update {

// The maker's FTP server (TParametros of the back office, deciphered).
struct ServidorFtp {
    QString host; // host or host:port
    QString usuario;
    QString senha;
    QString pasta; // base folder
};
// First row of TParametros; throws db::Error (and ChaveCriptoError without a key).
ServidorFtp LeServidor(db::Connection& retaguarda);

struct Loja {
    QString razaoSocial;
    QString fantasia;
};
// First row of Tempresa; empty names when there is none. Throws db::Error.
Loja LeLoja(db::Connection& retaguarda);
// SAT_NR_SERIE_EQP of the local SAT parameters. Throws db::Error.
QString LeSerieSat(db::Connection& local);

// The package name listed for a store in section EMPRESA of the release list
// (keys compared without case, as Windows ini files are read); "ERRO" when
// the store is not listed.
QString PacoteDaLoja(const QByteArray& listaIni, const QString& fantasia);
// The version a package name brings: the text after its second "V".
QString VersaoAlvo(const QString& nomePacote);

// The installer's command line, after the program name.
QStringList ArgumentosInstalador(const QString& token, const QString& pacote, const QString& versao,
                                 const Loja& loja, const QString& serieSat);

// One FTP transfer of a remote file (path under the base folder) into a local
// file; a file already there is resumed. FTPS is used when the server offers it.
struct Transferencia {
    bool ok = false;
    bool erroConexao = false; // no server, or login refused
    bool naoEncontrado = false;
    QString erro;
};
using Progresso = std::function<void(qint64 recebido, qint64 total)>;
Transferencia BaixaFtp(const ServidorFtp& servidor, const QString& remoto, const QString& local,
                       const Progresso& progresso = {}, const std::atomic_bool* cancelar = nullptr,
                       int tempoLimiteMs = 10000);

// Steps 7 to 11 of the check: release list, version, package and signature.
struct Verificacao {
    enum class Resultado {
        Baixado,      // pacote holds a package whose signature checks out
        NaoListada,   // the store is not in the release list
        JaAtualizado, // the listed version is not newer
        ErroConexao,  // the server could not be reached or refused the login
        ErroDownload, // a transfer failed part-way (what arrived is kept and resumed next time)
        ErroIntegridade,
    };
    Resultado resultado = Resultado::ErroConexao;
    QString nomePacote; // as listed
    QString pacote;     // local path
    QString erro;       // detail for the log
};
struct Etapas {
    std::function<void(const QString& status)> status;
    Progresso progresso;
    const std::atomic_bool* cancelar = nullptr;
};
// The message shown for a result other than Baixado; kind "I" or "E" in `tipo`.
QString MensagemVerificacao(Verificacao::Resultado resultado, QString* tipo = nullptr);

Verificacao VerificaEBaixa(const ServidorFtp& servidor, const QString& fantasia, const QString& versaoAtual,
                           const QString& pastaPrograma, const QByteArray& chavePublica,
                           const Etapas& etapas = {});

} // namespace kpdv::update
