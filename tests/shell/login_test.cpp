// The login's refusals cost what a password check costs, whoever the name.
// Argon2id computations are counted by standing in front of libsodium's.
#include "data/Senha.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "shell/Login.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sodium.h>

namespace {

// Tally of password hashing work since the last reset. Creating a verifier and checking one cost
// the same computation, so total() is what a login attempt paid.
struct Contagem {
    int criados = 0;
    int conferidos = 0;
    QByteArray parametros; // "$argon2id$v=..$m=..,t=..,p=.." of the last check
    int total() const { return criados + conferidos; }
};
// Global because the replacement functions below must keep libsodium's signatures and have no
// other way to report. Whoever measures resets it first.
Contagem g_contagem;

// Cuts a verifier down to its algorithm and cost settings, so those of two users compare equal
// despite different salts. "$a$b$c$d" gives "$a$b$c"; a text with fewer than four '$' comes back
// whole.
QByteArray parametrosDe(const char* verificador) {
    const QByteArray v(verificador);
    // The settings end where the salt begins: the fourth '$'.
    qsizetype pos = -1;
    // Starting at -1 makes the first search begin at 0, so the leading '$' counts as the first.
    for (int i = 0; i < 4; ++i) {
        pos = v.indexOf('$', pos + 1);
        if (pos < 0) return v;
    }
    return v.left(pos);
}

} // namespace

// Defined in the program under libsodium's own name, this is the one the dynamic linker binds
// calls to. It records the check and passes it on unchanged, so logins behave as usual. It works
// only while libsodium is a shared library.
extern "C" int crypto_pwhash_str_verify(const char* str, const char* const passwd,
                                        unsigned long long passwdlen) {
    using Fn = int (*)(const char*, const char*, unsigned long long);
    // RTLD_NEXT looks past this definition to the next one; a plain lookup would find this
    // function again and recurse without end. The static keeps the search to the first call.
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "crypto_pwhash_str_verify"));
    // Counted before the real call, so a check that fails is counted as well.
    ++g_contagem.conferidos;
    g_contagem.parametros = parametrosDe(str);
    return real(str, passwd, passwdlen);
}

// The counterpart for new verifiers. It leaves `parametros` alone, which describes checks only.
extern "C" int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const passwd,
                                 unsigned long long passwdlen, unsigned long long opslimit, size_t memlimit) {
    using Fn = int (*)(char*, const char*, unsigned long long, unsigned long long, size_t);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "crypto_pwhash_str"));
    ++g_contagem.criados;
    return real(out, passwd, passwdlen, opslimit, memlimit);
}

namespace {

using kpdv::shell::ConfereGerente;
using kpdv::shell::ConfereLogin;
using kpdv::shell::ResultadoLogin;

// A throwaway SQLite database with a manager, a cashier and a user whose password is still in
// clear text. SetUp also measures one refused login of a known user, and its settings become the
// reference for the other refusals.
class Login : public ::testing::Test {
protected:
    void SetUp() override {
        kpdv::db::DataLink link;
        link.setValue("Provider", "SQLite");
        link.setValue("Data Source", m_dir.file("local.db"));
        m_db = std::make_unique<kpdv::db::Connection>(link);
        // The temporary folder starts without the file, so opening has to create it.
        m_db->setCreateIfMissing(true);
        m_db->exec(
            "CREATE TABLE USUARIOS (USUNOM VARCHAR(30) PRIMARY KEY, USUSEN VARCHAR(200), USUTIP CHAR(1))");
        m_db->exec("INSERT INTO USUARIOS VALUES (?, ?, 'G')",
                   {"GERENTE", kpdv::data::CriaVerificador("SEGREDO1")});
        m_db->exec("INSERT INTO USUARIOS VALUES (?, ?, 'C')",
                   {"CAIXA1", kpdv::data::CriaVerificador("CX123")});
        // Stored unhashed and padded with blanks; it must still match a typed CLARA.
        m_db->exec("INSERT INTO USUARIOS VALUES ('ANTIGO', 'CLARA          ', 'C')");
        // The real users' settings, as a refused known name shows them.
        kpdv::db::Dataset ds(*m_db);
        // Reset after the seeding, so exactly one check can be expected from the attempt that
        // follows.
        g_contagem = {};
        ASSERT_EQ(ConfereLogin(ds, "GERENTE", "ERRADA"), ResultadoLogin::SenhaIncorreta);
        ASSERT_EQ(g_contagem.conferidos, 1);
        m_parametros = g_contagem.parametros;
        ASSERT_TRUE(m_parametros.startsWith("$argon2id$"));
    }

    // Declared before the connection and so destroyed after it: the database is closed before its
    // folder goes.
    kpdv::test::TempDir m_dir;
    std::unique_ptr<kpdv::db::Connection> m_db;
    QByteArray m_parametros;
};

} // namespace

TEST_F(Login, EveryRefusalCostsOneArgon2idCheckWithTheUsersSettings) {
    kpdv::db::Dataset ds(*m_db);
    // Each attempt returns true when it is refused for the expected reason. The cashier tried as
    // manager gives the right password, so that refusal comes from the user type and must cost the
    // same.
    const struct {
        const char* nome;
        std::function<bool()> tentativa;
    } casos[] = {
        {"nome desconhecido",
         [&] { return ConfereLogin(ds, "NINGUEM", "X") == ResultadoLogin::UsuarioDesconhecido; }},
        {"senha errada", [&] { return ConfereLogin(ds, "CAIXA1", "X") == ResultadoLogin::SenhaIncorreta; }},
        {"senha antiga em claro",
         [&] { return ConfereLogin(ds, "ANTIGO", "X") == ResultadoLogin::SenhaIncorreta; }},
        {"gerente desconhecido", [&] { return !ConfereGerente(ds, "NINGUEM", "X"); }},
        {"caixa como gerente", [&] { return !ConfereGerente(ds, "CAIXA1", "CX123"); }},
    };
    // Twice: the first refusal of an unknown name may make the dummy verifier,
    // which costs the same one computation.
    for (int vez = 0; vez < 2; ++vez) {
        for (const auto& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + (vez ? " (de novo)" : ""));
            // Reset for each attempt, so every case must pay for exactly one computation by
            // itself.
            g_contagem = {};
            EXPECT_TRUE(c.tentativa());
            EXPECT_EQ(g_contagem.total(), 1);
            // By the second round nothing is left to create: each refusal has to be a check, with
            // the same settings as a real user's.
            if (vez == 1) {
                EXPECT_EQ(g_contagem.conferidos, 1);
                EXPECT_EQ(g_contagem.parametros, m_parametros);
            }
        }
    }
}

TEST_F(Login, AcceptedLoginsAreUnchanged) {
    kpdv::db::Dataset ds(*m_db);
    // Blanks around the typed name are ignored.
    EXPECT_EQ(ConfereLogin(ds, QStringLiteral(" CAIXA1 "), "CX123"), ResultadoLogin::Aceito);
    EXPECT_TRUE(ConfereGerente(ds, "GERENTE", "SEGREDO1"));
    // The clear password is accepted once and replaced by its verifier.
    EXPECT_EQ(ConfereLogin(ds, "ANTIGO", "CLARA"), ResultadoLogin::Aceito);
    // Reads the column back: the clear text must be gone after that one login.
    EXPECT_TRUE(kpdv::data::EhVerificador(
        m_db->scalar("SELECT USUSEN FROM USUARIOS WHERE USUNOM = 'ANTIGO'").toString()));
}
