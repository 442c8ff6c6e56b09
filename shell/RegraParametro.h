#pragma once

#include "data/Validacao.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db

namespace kpdv::shell {

// The system parameters without widgets: the window and tillfront-admin save
// through the same rules.

// Name under which saved settings are recorded in the audit trail.
inline const QString kRotinaParametro = QStringLiteral("UF_FrmParametro");

// PARSENDSCINC holds a password verifier: stored as such, never shown.
bool ColunaVerificador(const QString& coluna);
// The activation code, the network passwords, the certificate's password and
// the CSC are sealed at rest.
bool ColunaSegredo(const QString& coluna);

// The one-row settings tables, in the order the screen and the audit trail use.
const QStringList& TabelasParametros();

// The columns of a table with their declared types, in table order.
QVector<data::ColunaDeclarada> ColunasDeclaradas(db::Connection& conexao, const QString& tabela);

// A path typed for SAT_PATH_DLL, one of the NFC-e files or one of the folders: empty when the path
// names what the checkout needs there (or the column takes no path), else why
// not. An empty value is accepted: the setting is then simply not made.
QString ProblemaCaminho(const QString& coluna, const QString& valor);

// A value refused, with the table and column it was typed for (the window
// shows the message and focuses that control).
class ErroCampo : public data::ErroValidacao {
public:
    ErroCampo(QString tabela, QString coluna, const QString& mensagem)
        : data::ErroValidacao(mensagem), m_tabela(std::move(tabela)), m_coluna(std::move(coluna)) {}
    const QString& tabela() const noexcept { return m_tabela; }
    const QString& coluna() const noexcept { return m_coluna; }

private:
    QString m_tabela;
    QString m_coluna;
};

// A failure talking to the back office, with the message for the screen.
class ErroRetaguarda : public std::runtime_error {
public:
    explicit ErroRetaguarda(const QString& mensagem)
        : std::runtime_error(mensagem.toStdString()), m_mensagem(mensagem) {}
    const QString& mensagem() const noexcept { return m_mensagem; }

private:
    QString m_mensagem;
};

// The rules across the columns of PARAMETROS_NFCE, on the row as it would be
// saved (column -> text as the screen shows it): with NFCE_EMISSAO "NFCE" the
// certificate and the issuer must be set, and a changed series, environment or
// next number may not go back to a number already issued. Throws ErroCampo.
void ValidaParametrosNFCe(db::Connection& local, const QHash<QString, QString>& antes,
                          const QHash<QString, QString>& depois);

// What the back office's register of cash registers holds for one device, as
// texts for the columns they fill.
struct ConfigCaixaERP {
    QHash<QString, QString> sat;       // PARAMETROS_SAT column -> value
    QHash<QString, QString> parametro; // PARCODCAIXA
};

// Records the program's version on the register of `serie`, then reads that
// register with its branch and company. No register: nullopt. Back-office
// errors throw ErroRetaguarda with the server's message.
std::optional<ConfigCaixaERP> LeConfigCaixaERP(db::Connection& retaguarda, const QString& serie,
                                               const QString& versao);

// One user as the screen lists it. A new user has no original name.
struct UsuarioTela {
    QString nomeOriginal;
    QString nome;
    QString senhaNova; // empty: unchanged
    bool gerente = false;
    bool operator==(const UsuarioTela&) const = default;
};

// One payment kind: only its fiscal name is edited.
struct FormaPagtoTela {
    int codigo = 0;
    QString descricao;
    QString formaEcf;
    bool operator==(const FormaPagtoTela&) const = default;
};

// One card administrator (ADMINISTRADORAS_CARTAO). `rede` is NOME_REDE, the
// network name the card manager answers, by which a payment finds it.
struct AdministradoraCartao {
    QString codigoOriginal; // empty: not stored yet
    QString codigo;         // three digits or capital letters
    QString empresa;
    QString cnpj; // numeric or alphanumeric, check digits verified; may be empty
    bool ativo = true;
    bool padrao = false;
    QString rede;
    bool operator==(const AdministradoraCartao&) const = default;
};
inline const QString kTabelaAdministradoras = QStringLiteral("ADMINISTRADORAS_CARTAO");

// The administrators as stored, by code.
QVector<AdministradoraCartao> LeAdministradoras(db::Connection& local);

// The list as it should end up, checked and normalised (code and network name
// trimmed and in capitals, the CNPJ without punctuation). A code appears once,
// a stored code does not change, a network name names one administrator, one
// administrator at most is the default, and one already used by a payment
// cannot be removed (it can be made inactive). Throws ErroCampo.
QVector<AdministradoraCartao> ValidaAdministradoras(db::Connection& local,
                                                    const QVector<AdministradoraCartao>& lista);

// Saves a validated list, inside the caller's transaction. Returns the audit
// images: before, the rows changed or removed with their old values; after,
// every row. Both empty when nothing changed.
std::pair<QString, QString> GravaAdministradoras(db::Connection& local,
                                                 const QVector<AdministradoraCartao>& lista);

// The whole change for tillfront-admin: validated, saved and audited as the
// parameters window does, in one transaction checked through its commit.
// False when nothing changed.
bool SalvaAdministradoras(db::Connection& local, const QVector<AdministradoraCartao>& lista,
                          const QString& usuario);

// Everything the screen holds while it edits: column -> typed text of the two
// settings rows (secrets in clear; a verifier column's text is a new password,
// empty for unchanged), and the two lists as they should end up.
struct AlteracoesParametros {
    QHash<QString, QString> parametro;
    QHash<QString, QString> sat;
    QHash<QString, QString> nfce;
    QVector<UsuarioTela> usuarios;
    QVector<FormaPagtoTela> formas;
    std::optional<QVector<AdministradoraCartao>> administradoras; // nothing: left as stored
};

// The six datasets of the parameters screen on the local database, and the
// save with its audit records.
class EdicaoParametros {
public:
    explicit EdicaoParametros(db::Connection& local);
    ~EdicaoParametros();
    EdicaoParametros(const EdicaoParametros&) = delete;
    EdicaoParametros& operator=(const EdicaoParametros&) = delete;

    // Opens (or re-reads) the six datasets, keeping each one's current row.
    void Abre();
    void Fecha();
    bool Vazio() const; // all six tables empty

    db::Dataset& Parametro() const { return *m_parametro; }
    db::Dataset& Sat() const { return *m_sat; }
    db::Dataset& Nfce() const { return *m_nfce; }
    db::Dataset& Administradoras() const { return *m_administradoras; }
    db::Dataset& ModPagto() const { return *m_modPagto; }
    db::Dataset& Usuarios() const { return *m_usuarios; }

    // What a column's control shows: secrets opened, a verifier never (empty),
    // numbers in the station's notation.
    static QString TextoParaTela(const db::Dataset& ds, const QString& coluna);
    // The state as read, in the form the screen edits.
    AlteracoesParametros Atuais() const;

    enum class Resultado { Gravado, SemAlteracao };
    // Validates every value, then saves the three settings rows, the
    // administrators' current row, the users and the payment kinds with the
    // three audit records (a fourth when the NFC-e row changed) in one
    // transaction, checked through its commit.
    // A refused value throws ErroCampo; a failed write throws db::Error or
    // std::runtime_error and leaves the database and the datasets as they were.
    // Warnings that do not stop the save go to `avisos`.
    Resultado Salva(const AlteracoesParametros& alteracoes, const QString& usuario,
                    QStringList* avisos = nullptr);

private:
    struct Coluna;
    void aplicaColunas(db::Dataset& ds, const QString& tabela, const QHash<QString, QString>& textos);
    bool gravaUsuarios(const QVector<UsuarioTela>& usuarios);
    bool gravaFormas(const QVector<FormaPagtoTela>& formas);
    void validaUsuarios(const QVector<UsuarioTela>& usuarios) const;

    db::Connection& m_local;
    std::unique_ptr<db::Dataset> m_parametro;
    std::unique_ptr<db::Dataset> m_sat;
    std::unique_ptr<db::Dataset> m_nfce;
    std::unique_ptr<db::Dataset> m_administradoras;
    std::unique_ptr<db::Dataset> m_modPagto;
    std::unique_ptr<db::Dataset> m_usuarios;
};

} // namespace kpdv::shell
