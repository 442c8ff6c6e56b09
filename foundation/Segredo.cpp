#include "foundation/Segredo.h"

#include "platform/os/Os.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <sodium.h>
#include <stdexcept>

namespace kpdv {

namespace {

const QString kPrefixo = QStringLiteral("enc1:");

void iniciaSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium não pôde ser iniciada");
}

QByteArray leChave(const QString& arquivo) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Arquivo de chave não encontrado: " + arquivo).toStdString());
    const QByteArray chave = QByteArray::fromBase64(f.readAll().trimmed());
    if (chave.size() != crypto_secretbox_KEYBYTES)
        throw std::runtime_error(("Arquivo de chave inválido: " + arquivo).toStdString());
    return chave;
}

} // namespace

QString Segredo::arquivoChave() {
    const QByteArray env = qgetenv("KESTROPDV_KEYFILE");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return os::programPath(QStringLiteral("KestroPdv.key"));
}

void Segredo::criaChaveSeFaltar(const QString& arquivo) {
    if (QFile::exists(arquivo)) return;
    iniciaSodium();
    QByteArray chave(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(chave.data()));
    QSaveFile f(arquivo);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error(("Não foi possível criar o arquivo de chave: " + arquivo).toStdString());
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(chave.toBase64() + '\n');
    sodium_memzero(chave.data(), static_cast<size_t>(chave.size()));
    if (!f.commit())
        throw std::runtime_error(("Não foi possível gravar o arquivo de chave: " + arquivo).toStdString());
}

bool Segredo::selado(const QString& guardado) {
    return guardado.startsWith(kPrefixo);
}

QString Segredo::prefixo() {
    return kPrefixo;
}

QString Segredo::sela(const QString& claro, const QString& arquivo) {
    if (claro.isEmpty()) return claro;
    iniciaSodium();
    QByteArray chave = leChave(arquivo);
    const QByteArray msg = claro.toUtf8();
    QByteArray saida(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(saida.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(msg.constData()),
                          static_cast<unsigned long long>(msg.size()), nonce,
                          reinterpret_cast<const unsigned char*>(chave.constData()));
    sodium_memzero(chave.data(), static_cast<size_t>(chave.size()));
    return kPrefixo + QString::fromLatin1(saida.toBase64());
}

QString Segredo::abre(const QString& guardado, const QString& arquivo) {
    if (!selado(guardado)) return guardado;
    iniciaSodium();
    const auto decoded = QByteArray::fromBase64Encoding(guardado.mid(kPrefixo.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw std::runtime_error("Valor cifrado inválido");
    const QByteArray& dados = *decoded;
    if (dados.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        throw std::runtime_error("Valor cifrado inválido");
    QByteArray chave = leChave(arquivo);
    const auto* nonce = reinterpret_cast<const unsigned char*>(dados.constData());
    const int tamCifra = dados.size() - int(crypto_secretbox_NONCEBYTES);
    QByteArray claro(tamCifra - int(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(claro.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              static_cast<unsigned long long>(tamCifra), nonce,
                                              reinterpret_cast<const unsigned char*>(chave.constData()));
    sodium_memzero(chave.data(), static_cast<size_t>(chave.size()));
    if (rc != 0) throw std::runtime_error("Valor cifrado não confere com a chave");
    return QString::fromUtf8(claro);
}

} // namespace kpdv
