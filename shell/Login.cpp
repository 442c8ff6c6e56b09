#include "shell/Login.h"

#include "data/Senha.h"
#include "data/Validacao.h"
#include "platform/db/Dataset.h"

namespace kpdv::shell {

namespace {

// The same rules as the admin tool; an empty password is left to the
// verifier, as an old clear one may be empty.
bool aceitavel(const QString& nome, const QString& senha) {
    return data::ProblemaNomeUsuario(nome).isEmpty() && (senha.isEmpty() || data::ProblemaSenha(senha).isEmpty());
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

bool confere(db::Dataset& ds, const QString& senha) {
    bool atualizar = false;
    if (!data::ConfereSenha(ds.asString(QStringLiteral("USUSEN")), senha, &atualizar)) return false;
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
    if (usuarios.isEmpty()) return ResultadoLogin::UsuarioDesconhecido;
    return confere(usuarios, s) ? ResultadoLogin::Aceito : ResultadoLogin::SenhaIncorreta;
}

bool ConfereGerente(db::Dataset& consulta, const QString& nome, const QString& senha) {
    const QString n = nome.trimmed();
    const QString s = senha.trimmed();
    if (!aceitavel(n, s)) return false;
    abreUsuario(consulta, n, true);
    return !consulta.isEmpty() && confere(consulta, s);
}

} // namespace kpdv::shell
