#pragma once

// Update packages: version numbers, package names, the archive and its
// detached signature. Shared by the maker's tool, the extractor, the
// installer and the checkout's update window; no widgets, no database.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace kpdv::installer {

class PacoteError : public std::runtime_error {
public:
    explicit PacoteError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A version as one comparable number: the first part as it is, the next three
// filled to five digits ("1_0_6_0" -> 1000000000600000). Accepts "_" or "."
// between the parts; a missing part counts as zero. Nothing for a text with a
// non-digit, more than four parts or a part above 99999 (the number would no
// longer keep version order).
std::optional<qint64> FormatVersao(const QString& versao);

// -1, 0 or 1 as a is older, equal or newer than b; nothing when either is not
// a version.
std::optional<int> ComparaVersoes(const QString& a, const QString& b);

// "V1_0_5_0V1_0_6_0" of a package file name (folder and extension removed).
struct NomePacote {
    QString nome; // V1_0_5_0V1_0_6_0
    QString de;   // 1_0_5_0
    QString para; // 1_0_6_0
};
// Nothing when the name has not that form or either version is invalid.
std::optional<NomePacote> LeNomePacote(const QString& arquivo);
// The package name for two versions written with "." or "_".
QString MontaNomePacote(const QString& de, const QString& para);

// The detached signature kept beside a package.
QString ArquivoAssinatura(const QString& pacote);

// Ed25519 keys kept as one line of hex text.
struct ParChaves {
    QByteArray publica; // 32 bytes
    QByteArray secreta; // 64 bytes
};
ParChaves GeraChaves();
// Reads a hex key file of `bytes` bytes; throws PacoteError.
QByteArray LeChave(const QString& arquivo, int bytes);
// A public key written as hex text (the settings keep it so); empty when invalid.
QByteArray ChavePublicaDeTexto(const QString& hex);

// Signs the file's bytes (Ed25519 over the file's SHA-512, so large packages
// need not fit in memory) and returns the 64-byte signature.
QByteArray AssinaArquivo(const QString& arquivo, const QByteArray& secreta);
// True only for an intact file whose signature file holds a valid signature
// by `publica`; otherwise `motivo` says why (Portuguese).
bool VerificaArquivo(const QString& arquivo, const QString& assinatura, const QByteArray& publica,
                     QString* motivo = nullptr);

// Builds a password-protected ZIP (AES-256) of a folder's tree, keeping the
// files' permission bits. Throws PacoteError.
void CriaZip(const QString& pasta, const QString& destino, const QString& senha);

// Extraction of a password-protected ZIP (AES or the traditional method) into
// a folder. Every entry is checked before anything is written: a path that
// leaves the folder (absolute, drive letter, ".."), a symbolic link or a total
// size above the limit refuses the whole archive. A failure part-way removes
// what was written.
struct Extracao {
    enum class Codigo { Ok = 0, Uso = 1, Arquivo = 2, Senha = 3, Inseguro = 4, Tamanho = 5, Escrita = 6 };
    Codigo codigo = Codigo::Ok;
    QString mensagem;
    QStringList arquivos; // written files, relative
};
Extracao ExtraiZip(const QString& arquivo, const QString& pasta, const QString& senha, qint64 limiteBytes);

// Default size limit of an extracted package.
constexpr qint64 kLimiteExtracao = qint64(2) * 1024 * 1024 * 1024;

} // namespace kpdv::installer
