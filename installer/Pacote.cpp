/*
 * Names, compares, signs, packs and unpacks update packages, with libsodium for the signatures and
 * libzip for the archive. FormatVersao carries the naming side: ComparaVersoes and LeNomePacote
 * accept only versions it can turn into a number. Signing and verification stream the file through
 * the same helper, so both hash the bytes in the same way. ExtraiZip checks no signature itself,
 * so a caller that needs one has to run VerificaArquivo first. Packing and signing failures are
 * thrown as PacoteError, while extraction reports through the code and message in Extracao.
 */
#include "installer/Pacote.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

namespace kpdv::installer {

namespace {

// Can run before each operation: sodium_init returns 1 when the library is already initialised,
// and only a negative result is a failure.
void iniciaSodium() {
    if (sodium_init() < 0) throw PacoteError(QStringLiteral("libsodium não pôde ser iniciada"));
}

} // namespace

// Builds the number as base-100000 digits, one per part. "1.0.6" goes 1, then 100000, then
// 10000000006, and the missing fourth part shifts it to 1000000000600000, the same as "1_0_6_0".
std::optional<qint64> FormatVersao(const QString& versao) {
    QString texto = versao.trimmed();
    texto.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QStringList partes = texto.split(QLatin1Char('_'));
    if (partes.size() > 4 || partes.first().isEmpty()) return std::nullopt;
    qint64 numero = 0;
    for (int i = 0; i < 4; ++i) {
        const QString p = i < partes.size() ? partes[i] : QString();
        // An empty part still has to shift the number, or the later parts would land in the wrong
        // position. This covers parts missing at the end as well as a gap, so "1__6" equals
        // "1_0_6".
        if (i > 0 && p.isEmpty()) {
            numero *= 100000;
            continue;
        }
        bool ok = false;
        const qint64 v = p.toLongLong(&ok);
        // toLongLong accepts a leading sign, so "+5" and "-0" would otherwise pass as numbers.
        if (!ok || v < 0 || p.contains(QLatin1Char('+')) || p.contains(QLatin1Char('-'))) return std::nullopt;
        if (i == 0) {
            if (v > 90000) return std::nullopt; // keeps the number inside 64 bits
            numero = v;
        } else {
            // A sixth digit would carry into the part before it: 1_0_0_100000 would give the same
            // number as 1_0_1_0.
            if (v > 99999) return std::nullopt;
            numero = numero * 100000 + v;
        }
    }
    return numero;
}

// Compares by value and not as text, so "1.0.10" is newer than "1.0.9" and "1.0.6" equals
// "1_0_6_0". Callers must test for an empty result before reading it, since 0 means equal and not
// unknown.
std::optional<int> ComparaVersoes(const QString& a, const QString& b) {
    const auto va = FormatVersao(a), vb = FormatVersao(b);
    if (!va || !vb) return std::nullopt;
    return *va < *vb ? -1 : (*va > *vb ? 1 : 0);
}

// Drops the folder and only the last extension, then matches the whole remaining name. The pattern
// alone would let through something like five parts or a leading "_", so both captures also go
// through FormatVersao.
std::optional<NomePacote> LeNomePacote(const QString& arquivo) {
    QString nome = QFileInfo(arquivo).fileName();
    const int ponto = nome.lastIndexOf(QLatin1Char('.'));
    if (ponto > 0) nome.truncate(ponto);
    static const QRegularExpression forma(QStringLiteral("^V([0-9_]+)V([0-9_]+)$"));
    const auto m = forma.match(nome);
    if (!m.hasMatch() || !FormatVersao(m.captured(1)) || !FormatVersao(m.captured(2))) return std::nullopt;
    return NomePacote{nome, m.captured(1), m.captured(2)};
}

// Checks nothing: an invalid version gives a name that LeNomePacote later rejects.
QString MontaNomePacote(const QString& de, const QString& para) {
    auto sublinha = [](QString v) { return v.trimmed().replace(QLatin1Char('.'), QLatin1Char('_')); };
    return QLatin1Char('V') + sublinha(de) + QLatin1Char('V') + sublinha(para);
}

// The suffix follows the whole name, extension included. For "V1_0V1_1.zip.sig", LeNomePacote
// strips ".sig", is left with "V1_0V1_1.zip" and refuses it, so a signature is not taken for a
// package.
QString ArquivoAssinatura(const QString& pacote) {
    return pacote + QStringLiteral(".sig");
}

// Returns raw bytes, whereas LeChave and ChavePublicaDeTexto read hex, so the keys must be
// hex-encoded before they are stored for those two.
ParChaves GeraChaves() {
    iniciaSodium();
    ParChaves par;
    // libsodium writes through bare pointers without knowing the buffer sizes, so both arrays need
    // their full length first.
    par.publica.resize(crypto_sign_PUBLICKEYBYTES);
    par.secreta.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(par.publica.data()),
                        reinterpret_cast<unsigned char*>(par.secreta.data()));
    return par;
}

QByteArray LeChave(const QString& arquivo, int bytes) {
    QFile f(arquivo);
    if (f.size() > 4096 || !f.open(QIODevice::ReadOnly))
        throw PacoteError(QStringLiteral("Chave %1 não pode ser lida").arg(arquivo));
    // fromHex skips characters that are not hex digits instead of failing, so the decoded length
    // is what decides validity. A 32-byte key needs 64 digits.
    const QByteArray chave = QByteArray::fromHex(f.readAll().trimmed());
    if (chave.size() != bytes) throw PacoteError(QStringLiteral("Chave %1 inválida").arg(arquivo));
    return chave;
}

QByteArray ChavePublicaDeTexto(const QString& hex) {
    const QByteArray chave = QByteArray::fromHex(hex.trimmed().toLatin1());
    return chave.size() == int(crypto_sign_PUBLICKEYBYTES) ? chave : QByteArray();
}

namespace {

// Feeds the file's bytes into a prehashed Ed25519 state.
bool alimenta(crypto_sign_state& estado, const QString& arquivo) {
    // Reads in 64 KiB blocks, so memory use does not grow with the file. After a false return the
    // state covers only part of the file, or was not even initialised, and must not be finalised.
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) return false;
    crypto_sign_init(&estado);
    QByteArray bloco(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(bloco.data(), bloco.size());
        if (n < 0) return false;
        if (n == 0) break;
        crypto_sign_update(&estado, reinterpret_cast<const unsigned char*>(bloco.constData()),
                           static_cast<unsigned long long>(n));
    }
    return true;
}

} // namespace

// Uses the multi-part libsodium interface, whose signatures do not match those of the one-shot
// crypto_sign_detached. VerificaArquivo must therefore stay on the same interface.
QByteArray AssinaArquivo(const QString& arquivo, const QByteArray& secreta) {
    iniciaSodium();
    if (secreta.size() != int(crypto_sign_SECRETKEYBYTES))
        throw PacoteError(QStringLiteral("Chave secreta inválida"));
    crypto_sign_state estado;
    if (!alimenta(estado, arquivo)) throw PacoteError(QStringLiteral("%1 não pode ser lido").arg(arquivo));
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&estado, reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(secreta.constData()));
    return sig;
}

// Every refusal goes through falha, which fills motivo when given and returns false. A libsodium
// start failure is the exception: it throws PacoteError instead.
bool VerificaArquivo(const QString& arquivo, const QString& assinatura, const QByteArray& publica,
                     QString* motivo) {
    auto falha = [motivo](const QString& m) {
        if (motivo) *motivo = m;
        return false;
    };
    iniciaSodium();
    if (publica.size() != int(crypto_sign_PUBLICKEYBYTES))
        return falha(QStringLiteral("Chave pública de verificação não configurada ou inválida"));
    QFile s(assinatura);
    if (!s.exists()) return falha(QStringLiteral("Assinatura %1 não encontrada").arg(assinatura));
    // The verify call takes the signature as a bare pointer and reads crypto_sign_BYTES from it,
    // so a file of another length has to be refused beforehand.
    if (s.size() != crypto_sign_BYTES || !s.open(QIODevice::ReadOnly))
        return falha(QStringLiteral("Assinatura %1 inválida").arg(assinatura));
    const QByteArray sig = s.readAll();
    crypto_sign_state estado;
    if (!alimenta(estado, arquivo)) return falha(QStringLiteral("%1 não pode ser lido").arg(arquivo));
    if (crypto_sign_final_verify(&estado, reinterpret_cast<const unsigned char*>(sig.constData()),
                                 reinterpret_cast<const unsigned char*>(publica.constData())) != 0)
        return falha(QStringLiteral("Assinatura não confere com o pacote %1").arg(arquivo));
    return true;
}

namespace {

// Frees the archive without writing pending changes, so a PacoteError thrown midway through
// CriaZip leaves no half-built package behind.
struct ZipFecha {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipFecha>;

QString erroZip(zip_t* z) {
    return QString::fromUtf8(zip_strerror(z));
}

} // namespace

// Collects the tree, adds each entry to the libzip archive and writes everything at zip_close.
// zip_source_file reads lazily, so the source files must stay in place and unchanged until then.
void CriaZip(const QString& pasta, const QString& destino, const QString& senha) {
    int erro = 0;
    zip_t* bruto = zip_open(QFile::encodeName(destino).constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!bruto) throw PacoteError(QStringLiteral("%1 não pode ser criado").arg(destino));
    ZipPtr z(bruto);
    const QByteArray senhaBytes = senha.toUtf8();
    const QDir raiz(pasta);
    QDirIterator it(pasta, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList entradas;
    while (it.hasNext())
        entradas << it.next();
    // Directory iteration has no fixed order; sorting gives a repeatable one and puts a folder
    // before its contents.
    entradas.sort();
    for (const QString& caminho : entradas) {
        const QFileInfo info(caminho);
        // Must come before the isDir test, which follows links and would add a linked folder as a
        // real one.
        if (info.isSymLink())
            throw PacoteError(QStringLiteral("Links simbólicos não são aceitos: %1").arg(caminho));
        const QByteArray nome = raiz.relativeFilePath(caminho).toUtf8();
        zip_int64_t idx;
        if (info.isDir()) {
            idx = zip_dir_add(z.get(), nome.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* fonte = zip_source_file(z.get(), QFile::encodeName(caminho).constData(), 0, -1);
            if (!fonte) throw PacoteError(erroZip(z.get()));
            idx = zip_file_add(z.get(), nome.constData(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx < 0) {
                // The archive takes over the source only when zip_file_add succeeds, so after a
                // failure it has to be freed here.
                zip_source_free(fonte);
                throw PacoteError(erroZip(z.get()));
            }
            if (zip_file_set_encryption(z.get(), zip_uint64_t(idx), ZIP_EM_AES_256, senhaBytes.constData()) !=
                0)
                throw PacoteError(erroZip(z.get()));
        }
        if (idx < 0) throw PacoteError(erroZip(z.get()));
        struct stat st {};
        if (::stat(QFile::encodeName(caminho).constData(), &st) == 0)
            zip_file_set_external_attributes(z.get(), zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(st.st_mode) << 16);
    }
    if (zip_close(z.get()) != 0) throw PacoteError(QStringLiteral("%1: %2").arg(destino, erroZip(z.get())));
    // A successful zip_close has already freed the handle, so the pointer must let go of it. After
    // a failed close the handle is still valid and ZipFecha discards it.
    z.release();
}

namespace {

// The entry's path inside the target folder, or empty when it would leave it.
QString caminhoSeguro(const QString& nome) {
    // Backslashes are converted first, so the later tests see one separator. "dir\sub//./x.txt"
    // becomes "dir/sub/x.txt", while "a/../b" is refused even though it would stay inside. A name
    // such as "./" ends up empty and is refused by the caller too.
    QString n = nome;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.isEmpty() || n.startsWith(QLatin1Char('/'))) return {};
    if (n.size() >= 2 && n[1] == QLatin1Char(':')) return {};
    QStringList partes;
    for (const QString& p : n.split(QLatin1Char('/'))) {
        if (p == QStringLiteral("..")) return {};
        if (p.isEmpty() || p == QStringLiteral(".")) continue;
        partes << p;
    }
    return partes.join(QLatin1Char('/'));
}

} // namespace

// Works in two passes: the first checks all entries and records them, the second creates folders
// and writes files from that record. The list of written files reaches the result only on full
// success.
Extracao ExtraiZip(const QString& arquivo, const QString& pasta, const QString& senha, qint64 limiteBytes) {
    using C = Extracao::Codigo;
    Extracao r;
    auto falha = [&r](C codigo, const QString& mensagem) {
        r.codigo = codigo;
        r.mensagem = mensagem;
        return r;
    };
    int erro = 0;
    zip_t* bruto = zip_open(QFile::encodeName(arquivo).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &erro);
    if (!bruto) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, erro);
        const QString m = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return falha(C::Arquivo, QStringLiteral("%1: arquivo inválido (%2)").arg(arquivo, m));
    }
    ZipPtr z(bruto);
    const QByteArray senhaBytes = senha.toUtf8();
    zip_set_default_password(z.get(), senhaBytes.constData());

    // Holds the already checked path and mode, so the writing pass never goes back to the raw name
    // in the archive.
    struct Entrada {
        zip_uint64_t indice;
        QString caminho;
        bool pasta;
        mode_t modo;
    };
    QList<Entrada> entradas;
    qint64 total = 0;
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0)
            return falha(C::Arquivo, QStringLiteral("%1: %2").arg(arquivo, erroZip(z.get())));
        const QString nome = QString::fromUtf8(st.name);
        const QString caminho = caminhoSeguro(nome);
        if (caminho.isEmpty())
            return falha(C::Inseguro,
                         QStringLiteral("Entrada fora da pasta de destino recusada: %1").arg(nome));
        zip_uint8_t so = 0;
        zip_uint32_t atributos = 0;
        mode_t modo = 0;
        if (zip_file_get_external_attributes(z.get(), zip_uint64_t(i), 0, &so, &atributos) == 0 &&
            so == ZIP_OPSYS_UNIX) {
            modo = mode_t(atributos >> 16);
            if (S_ISLNK(modo))
                return falha(C::Inseguro, QStringLiteral("Link simbólico recusado: %1").arg(nome));
        }
        const bool ehPasta = nome.endsWith(QLatin1Char('/')) || nome.endsWith(QLatin1Char('\\'));
        if (!ehPasta) {
            // The single-entry test comes first so that the cast and the sum cannot overflow. With
            // a 2 GiB limit, entries declaring 1.5 and 1 GiB are refused at the second, when total
            // reaches 2.5 GiB. These are the sizes declared in the archive.
            if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(limiteBytes) ||
                (total += qint64(st.size)) > limiteBytes)
                return falha(C::Tamanho,
                             QStringLiteral("Pacote maior que o limite de %1 bytes").arg(limiteBytes));
        }
        entradas.append({zip_uint64_t(i), caminho, ehPasta, modo});
    }

    QDir destino(pasta);
    if (!destino.mkpath(QStringLiteral(".")))
        return falha(C::Escrita, QStringLiteral("Pasta %1 não pode ser criada").arg(pasta));
    // Taken after mkpath, because canonicalFilePath returns an empty string for a path that does
    // not exist.
    const QString raiz = QFileInfo(destino.absolutePath()).canonicalFilePath();
    QStringList escritos;
    // Removes files only; folders created on the way stay.
    auto desfaz = [&]() {
        for (const QString& f : escritos)
            QFile::remove(destino.filePath(f));
    };
    QByteArray bloco(1 << 16, Qt::Uninitialized);
    for (const Entrada& e : entradas) {
        const QString alvo = destino.filePath(e.caminho);
        const QString pai = e.pasta ? alvo : QFileInfo(alvo).absolutePath();
        if (!QDir().mkpath(pai)) {
            desfaz();
            return falha(C::Escrita, QStringLiteral("Pasta %1 não pode ser criada").arg(pai));
        }
        // A link already in the target folder could lead the write elsewhere.
        const QString paiReal = QFileInfo(pai).canonicalFilePath();
        // The added slash matters: with the root /opt/app, a plain prefix test would also accept
        // /opt/app2.
        if (paiReal != raiz && !paiReal.startsWith(raiz + QLatin1Char('/'))) {
            desfaz();
            return falha(C::Inseguro,
                         QStringLiteral("Entrada fora da pasta de destino recusada: %1").arg(e.caminho));
        }
        if (e.pasta) continue;
        zip_file_t* zf = zip_fopen_index(z.get(), e.indice, 0);
        if (!zf) {
            // The code is read before desfaz and decides the result: a missing or wrong password
            // becomes Senha, any other open failure Arquivo.
            const int codigo = zip_error_code_zip(zip_get_error(z.get()));
            desfaz();
            if (codigo == ZIP_ER_WRONGPASSWD || codigo == ZIP_ER_NOPASSWD)
                return falha(C::Senha, QStringLiteral("Senha incorreta para o pacote %1").arg(arquivo));
            return falha(C::Arquivo, QStringLiteral("%1: %2").arg(e.caminho, erroZip(z.get())));
        }
        // Keeps at most rwxr-xr-x, dropping setuid, setgid, sticky and group or other write:
        // 0100775 becomes 0755. Entries without a Unix mode get 0644.
        const mode_t permissao = e.modo ? (e.modo & 0755) : 0644;
        // O_NOFOLLOW makes the open fail when the file name itself is a link; the folder check
        // above covers only the parent.
        const int fd =
            ::open(QFile::encodeName(alvo).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   permissao ? permissao : 0644);
        if (fd < 0) {
            zip_fclose(zf);
            desfaz();
            return falha(C::Escrita, QStringLiteral("%1 não pode ser gravado").arg(alvo));
        }
        // Recorded before the first byte is written, so desfaz also removes a file left
        // incomplete.
        escritos << e.caminho;
        bool ok = true;
        QString motivo;
        C codigo = C::Arquivo;
        for (;;) {
            const zip_int64_t lidos = zip_fread(zf, bloco.data(), zip_uint64_t(bloco.size()));
            if (lidos < 0) {
                const int ze = zip_error_code_zip(zip_file_get_error(zf));
                codigo = ze == ZIP_ER_WRONGPASSWD ? C::Senha : C::Arquivo;
                motivo =
                    ze == ZIP_ER_WRONGPASSWD
                        ? QStringLiteral("Senha incorreta para o pacote %1").arg(arquivo)
                        : QStringLiteral("%1: %2").arg(e.caminho, QString::fromUtf8(zip_file_strerror(zf)));
                ok = false;
                break;
            }
            if (lidos == 0) break;
            const char* p = bloco.constData();
            zip_int64_t resta = lidos;
            // write may accept fewer bytes than asked, so the rest is sent again from where it
            // stopped. The break leaves only this loop; the ok test after it ends the reading
            // loop.
            while (resta > 0) {
                const ssize_t w = ::write(fd, p, size_t(resta));
                if (w <= 0) {
                    ok = false;
                    codigo = C::Escrita;
                    motivo = QStringLiteral("%1 não pode ser gravado").arg(alvo);
                    break;
                }
                p += w;
                resta -= w;
            }
            if (!ok) break;
        }
        zip_fclose(zf);
        // The file is synced even after an error, but a sync failure is reported only if nothing
        // failed earlier, so the first cause is kept.
        if (::fsync(fd) != 0 && ok) {
            ok = false;
            codigo = C::Escrita;
            motivo = QStringLiteral("%1 não pode ser gravado").arg(alvo);
        }
        ::close(fd);
        if (!ok) {
            desfaz();
            return falha(codigo, motivo);
        }
        ::chmod(QFile::encodeName(alvo).constData(), permissao);
    }
    r.arquivos = escritos;
    return r;
}

} // namespace kpdv::installer
