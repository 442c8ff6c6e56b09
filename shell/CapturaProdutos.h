#pragma once

#include <QString>
#include <QStringList>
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

struct ResultadoCaptura {
    enum class Situacao {
        SemArquivo,  // nothing waiting (or no parameter row)
        Carregado,   // at least one file loaded
        Falhou,      // a file failed, or a folder/name parameter is wrong
        EmAndamento, // another import is running: nothing done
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

// Replaces PRODUTOS with the content of the waiting product file. The file
// is loaded inside one transaction: the old catalogue goes only when the new
// one went in whole, and the file is renamed in the same step, so a failed
// file keeps both the previous catalogue and its own name for the next try.
// One import runs at a time in the process: a call made while one runs (a
// timer tick under one of its message boxes) returns EmAndamento at once.
class ImportadorProdutos {
public:
    // `usuario`: the USUNOM recorded with the capture.
    ImportadorProdutos(db::Connection& conexao, QString usuario);

    void setAcompanhamento(AcompanhamentoCaptura a) { m_acompanhamento = std::move(a); }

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
};

} // namespace kpdv::shell
