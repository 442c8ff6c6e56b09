#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db

namespace kpdv::shell {

// The product file the back office drops into PARDIRCAPMONITOR: its name, and
// the name it takes once loaded (one processed copy per folder).
QString ArquivoCapturaProdutos(const QString& pasta, const QString& nomeBase);
QString ArquivoCapturaProcessado(const QString& pasta, const QString& nomeBase);
// The private name a file takes while it loads (found and loaded again after a
// crash), and where a failed file goes when a newer one took its name meanwhile.
QString ArquivoCapturaEmCarga(const QString& pasta, const QString& nomeBase);
QString ArquivoCapturaRecusado(const QString& pasta, const QString& nomeBase);

// A file changed within this interval may still be being written.
inline constexpr std::chrono::milliseconds kIntervaloEstabilidade{500};

struct ResultadoCaptura {
    enum class Situacao {
        SemArquivo,  // nothing waiting (or no parameter row)
        Carregado,   // at least one file loaded
        Falhou,      // a file failed, or a folder/name parameter is wrong
        EmAndamento, // another import is running: nothing done
        Aguardando,  // a file is still being written: left for the next run
    };
    Situacao situacao = Situacao::SemArquivo;
    int produtos = 0;      // rows of the last file loaded
    int descartados = 0;   // records skipped for a bad PROALI/PROREDICM/PROFATOR/PROPE
    QStringList linhasLog; // general log lines this run wrote, in order
};

// Hooks of the window side: the progress window while a file loads, and a
// chance to keep the screen painted during a long load.
struct AcompanhamentoCaptura {
    std::function<void()> inicio;
    std::function<void()> fim;
    std::function<void()> progresso; // called every few thousand lines
};

// Replaces PRODUTOS with the content of the waiting product file. The file is
// first claimed (renamed to its private name), then loaded inside one
// transaction, and only after the commit given its processed name: a kill at
// any moment leaves either the file waiting or the claimed file, which the
// next run loads again. A failed file gets its own name back, the previous
// catalogue stays. A file that changed within the last interval, or while it
// was read, is left for the next run. One import runs at a time: a call made
// while one runs (a timer tick under one of its message boxes, or another
// process loading the same folder) returns EmAndamento at once.
class ImportadorProdutos {
public:
    // `usuario`: the USUNOM recorded with the capture.
    ImportadorProdutos(db::Connection& conexao, QString usuario);

    void setAcompanhamento(AcompanhamentoCaptura a) { m_acompanhamento = std::move(a); }
    void setIntervaloEstabilidade(std::chrono::milliseconds m) { m_intervaloEstabilidade = m; }

    // Reopens `parametros` with "SELECT * FROM PARAMETRO" and loads the file of
    // each row. Per-record refusals are shown through MostraAviso once the
    // file's transaction has ended (never while the write lock is held).
    ResultadoCaptura Executa(db::Dataset& parametros);

    // True while an import runs in this process.
    static bool EmExecucao();

private:
    db::Connection& m_conexao;
    QString m_usuario;
    AcompanhamentoCaptura m_acompanhamento;
    std::chrono::milliseconds m_intervaloEstabilidade = kIntervaloEstabilidade;
};

} // namespace kpdv::shell
