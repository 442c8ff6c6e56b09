#include "shell/Login.h"

#include "data/Senha.h"
#include "data/Validacao.h"
#include "platform/db/Dataset.h"

#include <QRandomGenerator>

#include <mutex>

namespace kpdv::shell {

namespace {

// The same rules as the admin tool; an empty password is left to the
// verifier, as an old clear one may be empty.
bool aceitavel(const QString& nome, const QString& senha) {
    return data::ProblemaNomeUsuario(nome).isEmpty() &&
           (senha.isEmpty() || data::ProblemaSenha(senha).isEmpty());
}

// The name is bound, never written into the statement.
void abreUsuario(db::Dataset& ds, const QString& nome, bool soGerente) {
    ds.close();
    ds.setSql(soGerente ? QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = :nome AND USUTIP = 'G'")
                        : QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = :nome"));
    ds.setParam(QStringLiteral("nome"), nome);
    ds.setUpdateTable(QStringLiteral("USUARIOS"), {QStringLiteral("USUNOM")});
    ds.open();
}

// Unknown names, and users still on an old clear password, cost one Argon2id
// computation with today's settings too, so the time a refusal takes does not
// tell which names exist. The first call makes the dummy verifier (one
// computation), later calls check against it.
void gastaComoVerificacao(const QString& senha) {
    static std::mutex trava;
    static QString ficticio;
    std::lock_guard<std::mutex> guarda(trava);
    if (ficticio.isEmpty()) {
        QByteArray aleatorio(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(aleatorio.data()),
                                              aleatorio.size() / 4);
        ficticio = data::CriaVerificador(QString::fromLatin1(aleatorio.toBase64()));
        return;
    }
    data::ConfereSenha(ficticio, senha);
}

bool confere(db::Dataset& ds, const QString& senha) {
    bool atualizar = false;
    const QString armazenado = ds.asString(QStringLiteral("USUSEN"));
    if (!data::EhVerificador(armazenado)) gastaComoVerificacao(senha);
    if (!data::ConfereSenha(armazenado, senha, &atualizar)) return false;
    if (atualizar) {
        // A clear password from before becomes a verifier on its first use;
        // the login goes on even if that write fails.
        try {
            ds.edit();
            ds.setValue(QStringLiteral("USUSEN"), data::CriaVerificador(senha));
            ds.post();
        } catch (const std::exception&) {
            if (ds.state() != db::Dataset::State::Browse) ds.cancel();
        }
    }
    return true;
}

} // namespace

ResultadoLogin ConfereLogin(db::Dataset& usuarios, const QString& nome, const QString& senha) {
    const QString n = nome.trimmed();
    const QString s = senha.trimmed();
    if (!aceitavel(n, s)) return ResultadoLogin::UsuarioDesconhecido;
    abreUsuario(usuarios, n, false);
    if (usuarios.isEmpty()) {
        gastaComoVerificacao(s);
        return ResultadoLogin::UsuarioDesconhecido;
    }
    return confere(usuarios, s) ? ResultadoLogin::Aceito : ResultadoLogin::SenhaIncorreta;
}

bool ConfereGerente(db::Dataset& consulta, const QString& nome, const QString& senha) {
    const QString n = nome.trimmed();
    const QString s = senha.trimmed();
    if (!aceitavel(n, s)) return false;
    abreUsuario(consulta, n, true);
    if (consulta.isEmpty()) {
        gastaComoVerificacao(s);
        return false;
    }
    return confere(consulta, s);
}

} // namespace kpdv::shell
