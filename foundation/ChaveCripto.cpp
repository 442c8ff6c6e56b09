#include "foundation/ChaveCripto.h"

#include "platform/core/Cp1252.h"
#include "platform/os/Os.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSettings>
#include <optional>

namespace kpdv {

namespace {

const QString kChave = QStringLiteral("Criptografia/Chave");

QMutex g_mutex;
std::optional<QChar> g_chave;

QString missing(const QString& path) {
    return QStringLiteral("Chave de criptografia não configurada em %1").arg(path);
}

// The key in the file, or nothing when the file or the key is absent.
std::optional<QChar> readKey(const QString& iniPath) {
    if (!QFileInfo::exists(iniPath)) return std::nullopt;
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw ChaveCriptoError(QStringLiteral("Arquivo de configuração ilegível: %1").arg(iniPath));
    if (!ini.contains(kChave)) return std::nullopt;
    const QString v = ini.value(kChave).toString();
    if (v.isEmpty()) return std::nullopt;
    // One visible character of the code page: a blank key means "no key" to the cipher.
    if (v.size() != 1 || v.at(0).unicode() <= 0x20 || cp1252Byte(v.at(0).unicode()) < 0)
        throw ChaveCriptoError(
            QStringLiteral("Chave de criptografia inválida em %1: deve ser um único caractere visível")
                .arg(iniPath));
    return v.at(0);
}

} // namespace

QString ArquivoChaveCriptografia() {
    return os::programPath(QStringLiteral("KestroPdv.ini"));
}

QChar ChaveCriptografia() {
    const QMutexLocker lock(&g_mutex);
    if (!g_chave) {
        const QString path = ArquivoChaveCriptografia();
        const std::optional<QChar> k = readKey(path);
        if (!k) throw ChaveCriptoError(missing(path));
        g_chave = k;
    }
    return *g_chave;
}

void CarregaChaveCriptografia(const QString& iniPath) {
    const std::optional<QChar> k = readKey(iniPath);
    if (!k) throw ChaveCriptoError(missing(iniPath));
    const QMutexLocker lock(&g_mutex);
    g_chave = k;
}

QChar GeraChaveCriptografia() {
    static const char16_t kChars[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const int n = int(std::size(kChars)) - 1;
    return QChar(kChars[QRandomGenerator::system()->bounded(n)]);
}

QChar CriaChaveCriptografia(const QString& iniPath) {
    if (const std::optional<QChar> k = readKey(iniPath)) return *k;
    const QChar k = GeraChaveCriptografia();
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue(kChave, QString(k));
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw ChaveCriptoError(
                QStringLiteral("Não foi possível gravar a chave de criptografia em %1").arg(iniPath));
    }
    // Read back: what the file holds is what counts.
    const std::optional<QChar> written = readKey(iniPath);
    if (!written || *written != k)
        throw ChaveCriptoError(
            QStringLiteral("Não foi possível gravar a chave de criptografia em %1").arg(iniPath));
    return k;
}

} // namespace kpdv
