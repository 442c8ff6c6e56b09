#include "satemu/Assinatura.h"

#include <sodium.h>

#include <stdexcept>

namespace kpdv::satemu {

namespace {

void iniciaSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium não inicializou");
}

const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
unsigned char* u(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

// Bytes 64..255: three keyed BLAKE2b-512 blocks over the block number and
// the message, keyed with the Ed25519 signature.
QByteArray alarga(const QByteArray& assinatura64, const QByteArray& mensagem) {
    QByteArray saida = assinatura64;
    for (unsigned char bloco = 1; bloco <= 3; ++bloco) {
        QByteArray entrada;
        entrada.append(static_cast<char>(bloco));
        entrada.append(mensagem);
        QByteArray h(64, '\0');
        crypto_generichash(u(h), 64, u(entrada), static_cast<unsigned long long>(entrada.size()),
                           u(assinatura64), 64);
        saida.append(h);
    }
    return saida;
}

} // namespace

ParDeChaves novoParDeChaves() {
    iniciaSodium();
    ParDeChaves par{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'),
                    QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(u(par.publica), u(par.secreta));
    return par;
}

QByteArray assinaQrCode(const QByteArray& mensagem, const QByteArray& chaveSecreta) {
    iniciaSodium();
    if (chaveSecreta.size() != crypto_sign_SECRETKEYBYTES)
        throw std::runtime_error("chave de assinatura do emulador inválida");
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(u(sig), nullptr, u(mensagem), static_cast<unsigned long long>(mensagem.size()),
                         u(chaveSecreta));
    return alarga(sig, mensagem).toBase64();
}

bool confereQrCode(const QByteArray& mensagem, const QByteArray& assinaturaBase64,
                   const QByteArray& chavePublica) {
    iniciaSodium();
    const auto decodificada =
        QByteArray::fromBase64Encoding(assinaturaBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificada || decodificada.decoded.size() != 256 ||
        chavePublica.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    const QByteArray sig = decodificada.decoded.left(crypto_sign_BYTES);
    if (crypto_sign_verify_detached(u(sig), u(mensagem), static_cast<unsigned long long>(mensagem.size()),
                                    u(chavePublica)) != 0)
        return false;
    return alarga(sig, mensagem) == decodificada.decoded;
}

QByteArray bytesAleatorios(int n) {
    iniciaSodium();
    QByteArray b(n, '\0');
    randombytes_buf(b.data(), static_cast<size_t>(n));
    return b;
}

quint32 numeroAleatorio(quint32 limite) {
    iniciaSodium();
    return randombytes_uniform(limite);
}

CodigoGuardado guardaCodigo(const QByteArray& codigo) {
    CodigoGuardado g{bytesAleatorios(16), QByteArray(32, '\0')};
    crypto_generichash(u(g.hash), 32, u(codigo), static_cast<unsigned long long>(codigo.size()), u(g.sal),
                       static_cast<size_t>(g.sal.size()));
    return g;
}

bool confereCodigo(const QByteArray& codigo, const CodigoGuardado& guardado) {
    if (guardado.vazio() || guardado.hash.size() != 32 || guardado.sal.size() != 16) return false;
    iniciaSodium();
    QByteArray h(32, '\0');
    crypto_generichash(u(h), 32, u(codigo), static_cast<unsigned long long>(codigo.size()), u(guardado.sal),
                       static_cast<size_t>(guardado.sal.size()));
    return sodium_memcmp(h.constData(), guardado.hash.constData(), 32) == 0;
}

} // namespace kpdv::satemu
