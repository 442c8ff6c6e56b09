#pragma once

// The installation of one update package, without widgets: the window
// (UF_frmUpdate) shows what these rules report through TelaAtualizacao.

#include "installer/Email.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kpdv::db {
class Connection;
class Transaction;
} // namespace kpdv::db

namespace kpdv::installer {

// The seven arguments the checkout passes (the seventh may be missing).
struct ArgumentosAtualizador {
    QString token;
    QString pacote;
    QString versao;   // installed version, major.minor.release.build
    QString fantasia; // shown as the company
    QString razao;    // shown as the branch
    QString usuario;
    QString serieSat;
};
// Nothing (the program ends silently) for fewer than six arguments or a first
// argument that is not the owner token; an empty configured token accepts none.
std::optional<ArgumentosAtualizador> LeArgumentos(const QStringList& argumentos, const QString& token);

struct ConfiguracaoAtualizador {
    QString token;
    QByteArray chavePublica; // the maker's release key (Ed25519)
    ContaEmail email;
    QString executavel = QStringLiteral("Tillfront");
    QString extrator = QStringLiteral("Qelnet");
    // Pauses of the installation, in milliseconds.
    int pausaInicial = 4000;
    int pausa = 2000;
    int pausaSmtp = 5000;
};
// Reads [Atualizacao] Token, ChavePublica and [EmailAtualizacao] Servidor,
// Porta, Usuario, Senha (sealed or clear), Remetente, Destinatario from the
// settings file of the program folder. Without ChavePublica there, the key is
// the maker's "kestro-pack.pub" beside the settings file.
ConfiguracaoAtualizador LeConfiguracao(const QString& arquivoIni);

// Batches of a script: split at every line break followed by "GO" (any case);
// the text after those two letters continues the next batch. Blank batches
// are left out.
QStringList SeparaLotes(const QString& script);
// True when a script goes to the back-office database: the three characters
// after the first "-" of the upper-cased name (the first three without "-")
// are "RET".
bool ScriptRetaguarda(const QString& nomeArquivo);
// Version folders ("V" + version with "_") among `pastas`, in version order.
QStringList OrdenaPastasVersao(const QStringList& pastas);

class TelaAtualizacao {
public:
    enum class Figura { Ok, Erro, Espera };
    virtual ~TelaAtualizacao() = default;
    virtual void mostraStatus() = 0; // the status lines changed
    virtual void mostraEstado() = 0; // progress, picture, notice, buttons changed
    // Yes/No question (caption "Confirmação do Sistema").
    virtual bool pergunta(const QString& texto, bool padraoSim) = 0;
    virtual void aviso(const QString& texto) = 0; // warning box "Aviso do Sistema"
    // Lets the window work for `ms` milliseconds (0: pending events only).
    virtual void espera(int ms) = 0;
};

class Atualizador {
public:
    enum class Cor { Normal, Erro, Sucesso };
    struct Linha {
        QString texto;
        Cor cor = Cor::Normal;
    };
    enum class Resultado { Parado, Trabalhando, Sucesso, JaAtualizado, Erro, Aguardando, EmOperacao };

    Atualizador(ArgumentosAtualizador argumentos, ConfiguracaoAtualizador configuracao, QString pastaPrograma,
                TelaAtualizacao& tela);
    ~Atualizador();
    Atualizador(const Atualizador&) = delete;
    Atualizador& operator=(const Atualizador&) = delete;

    // The window's header lines and the start of the log.
    void Mostra();
    void Atualizar();
    void TentarNovamente();
    // The closing rule; true when the window may close (open transactions are
    // rolled back then).
    bool PodeFechar();
    void Fecha();

    const QList<Linha>& status() const { return m_status; }
    QString statusTexto() const;
    const QString& log() const { return m_log; }
    int progresso() const { return m_progresso; }
    TelaAtualizacao::Figura figura() const { return m_figura; }
    QString aviso() const { return m_aviso; }
    bool finalizarHabilitado() const { return m_finalizar; }
    bool tentarVisivel() const { return m_tentar; }
    Resultado resultado() const { return m_resultado; }
    bool trabalhando() const { return m_trabalhando; }
    QString arquivoBackup() const;
    QString arquivoFallback() const;

private:
    void executa();
    void adiciona(const QString& texto, Cor cor = Cor::Normal);
    void acrescentaOk();
    void removeUltimas(int n);
    void substituiUltima(const QString& texto);
    void progride(int passo);
    void defineProgresso(int valor);
    void estado();
    void registra(const QString& entrada); // two line breaks + entry
    void falha(const QString& statusErro, const QString& entradaLog, bool email = true);
    void falhaVersao(const QString& entrada);
    void reverteTransacoes();
    bool executaLotes(db::Connection& conexao, std::unique_ptr<db::Transaction>& transacao,
                      const QString& script, const QString& texto);
    void leComandos(db::Connection& conexao, QString& pre, QString& pos);
    bool substituiExecutavel();
    void gravaVersao();
    void GeraLog();
    bool cancelado() const { return m_cancelar; }

    ArgumentosAtualizador m_args;
    ConfiguracaoAtualizador m_cfg;
    QString m_pasta;
    TelaAtualizacao& m_tela;
    QString m_nomePacote, m_de, m_para;
    QList<Linha> m_status;
    QString m_log;
    QString m_scripts;
    int m_progresso = 0;
    TelaAtualizacao::Figura m_figura = TelaAtualizacao::Figura::Ok;
    QString m_aviso;
    bool m_finalizar = true;
    bool m_tentar = false;
    bool m_trabalhando = false;
    bool m_cancelar = false;
    Resultado m_resultado = Resultado::Parado;
    std::unique_ptr<db::Connection> m_local, m_retaguarda;
    std::unique_ptr<db::Transaction> m_trLocal, m_trRetaguarda;
};

} // namespace kpdv::installer
