#pragma once

// The emulator's own signatures. A device signs the QR code data with the
// private key of its certificate (RSA-2048: 256 bytes, 344 Base64
// characters). The emulator has no certificate: it signs with an Ed25519 key
// of its own and widens the 64-byte signature to 256 bytes with keyed
// BLAKE2b blocks, so the text has the size and alphabet of a device's while
// still being checkable with the emulator's public key. It is not a fiscal
// signature.

#include <QByteArray>

namespace kpdv::satemu {

struct ParDeChaves {
    QByteArray publica; // 32 bytes
    QByteArray secreta; // 64 bytes
};

ParDeChaves novoParDeChaves();

// 256 bytes, Base64: 344 characters.
QByteArray assinaQrCode(const QByteArray& mensagem, const QByteArray& chaveSecreta);
bool confereQrCode(const QByteArray& mensagem, const QByteArray& assinaturaBase64,
                   const QByteArray& chavePublica);

// Activation and emergency codes are kept as salted hashes, never as text.
struct CodigoGuardado {
    QByteArray sal;  // 16 bytes
    QByteArray hash; // 32 bytes
    bool vazio() const { return hash.isEmpty(); }
};

CodigoGuardado guardaCodigo(const QByteArray& codigo);
bool confereCodigo(const QByteArray& codigo, const CodigoGuardado& guardado);

QByteArray bytesAleatorios(int n);
// A random number in [0, limite).
quint32 numeroAleatorio(quint32 limite);

} // namespace kpdv::satemu
