#include "data/Senha.h"

#include <sodium.h>

#include <QByteArray>
#include <mutex>
#include <stdexcept>

namespace kpdv::data {

namespace {

void iniciaSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium não pôde ser iniciada");
    });
}

QString semBrancosFinais(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

} // namespace

QString CriaVerificador(const QString& senha) {
    iniciaSodium();
    const QByteArray bytes = senha.toUtf8();
    char saida[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(saida, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Memória insuficiente para gerar o verificador de senha");
    return QString::fromLatin1(saida);
}

bool EhVerificador(const QString& armazenado) {
    // crypto_pwhash_str_verify accepts both Argon2 variants.
    return armazenado.startsWith(QLatin1String("$argon2id$")) ||
           armazenado.startsWith(QLatin1String("$argon2i$"));
}

bool ConfereSenha(const QString& armazenado, const QString& digitado, bool* precisaAtualizar) {
    if (precisaAtualizar) *precisaAtualizar = false;
    iniciaSodium();
    const QByteArray typed = digitado.toUtf8();

    if (EhVerificador(armazenado)) {
        const QByteArray hash = armazenado.trimmed().toLatin1();
        if (hash.size() >= crypto_pwhash_STRBYTES) return false;
        if (crypto_pwhash_str_verify(hash.constData(), typed.constData(),
                                     static_cast<unsigned long long>(typed.size())) != 0)
            return false;
        if (precisaAtualizar)
            *precisaAtualizar =
                crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                               crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
        return true;
    }

    // An old clear value (CHAR(15), padded with blanks): accepted once, then replaced.
    const QByteArray legado = semBrancosFinais(armazenado).toUtf8();
    const bool igual = legado.size() == typed.size() && sodium_memcmp(legado.constData(), typed.constData(),
                                                                      static_cast<size_t>(typed.size())) == 0;
    if (igual && precisaAtualizar) *precisaAtualizar = true;
    return igual;
}

QString SenhaOculta(const QString& armazenado) {
    return QString(armazenado.size(), QLatin1Char('*'));
}

} // namespace kpdv::data
