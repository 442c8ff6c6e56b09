/*
 * Turns the row CODIGO = 1 of PARAMETROS_PIX into a checked ParametrosPix and opens the
 * certificate it points to. PixConfigurado is the light question, which looks at the table and the
 * provider address only; LeParametrosPix then reads the whole row, and its result is what
 * AbreCertificadoPix needs. Settings are checked one after another, and the first bad one ends the
 * reading with an exception, so a caller gets a complete set or none.
 */
#include "fiscal/pix/ParametrosPix.h"

#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace kpdv::pix {

namespace {

// Being noreturn, it lets the lambdas of LeParametrosPix use it as their error exit and return a
// value only on the good path.
[[noreturn]] void falta(const QString& coluna, const QString& oQue) {
    throw std::runtime_error(QStringLiteral("Configuração do PIX: %1 (%2).").arg(oQue, coluna).toStdString());
}

// Asks SQLite's own catalogue, so that a database without the table gets a plain answer instead of
// a failing SELECT.
bool temTabela(db::Connection& c) {
    return c
               .scalar(QStringLiteral(
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'PARAMETROS_PIX'"))
               .toInt() > 0;
}

} // namespace

// True does not mean that the other settings are valid: a row with just the address passes here
// and still makes LeParametrosPix throw.
bool PixConfigurado(db::Connection& conexao) {
    if (!temTabela(conexao)) return false;
    return !conexao.scalar(QStringLiteral("SELECT PIX_URL_BASE FROM PARAMETROS_PIX WHERE CODIGO = 1"))
                .toString()
                .trimmed()
                .isEmpty();
}

nfce::CertificadoA1 AbreCertificadoPix(const ParametrosPix& p) {
    QFile f(p.arquivoCertificado);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Certificado do PSP não encontrado: %1").arg(p.arquivoCertificado).toStdString());
    // Wraps the error to add the file's path. The failure to open the file is thrown outside this
    // try, so it is not wrapped twice.
    try {
        return nfce::CertificadoA1::abre(f.readAll(), p.senhaCertificado.toUtf8());
    } catch (const std::exception& e) {
        throw std::runtime_error(QStringLiteral("Certificado do PSP (%1): %2")
                                     .arg(p.arquivoCertificado, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
}

ParametrosPix LeParametrosPix(db::Connection& conexao) {
    if (!temTabela(conexao)) throw std::runtime_error("O banco local não tem a tabela PARAMETROS_PIX.");
    db::Dataset q(conexao, QStringLiteral("SELECT * FROM PARAMETROS_PIX WHERE CODIGO = 1"));
    q.open();
    if (q.isEmpty()) throw std::runtime_error("A tabela PARAMETROS_PIX não tem registro.");
    const auto texto = [&q](const char* coluna) { return q.asString(QLatin1String(coluna)).trimmed(); };
    const auto exige = [&](const char* coluna, const QString& oQue) {
        const QString v = texto(coluna);
        if (v.isEmpty()) falta(QLatin1String(coluna), oQue);
        return v;
    };
    // Both bounds are allowed. Blank or non-numeric text fails through ok, so the defaults in
    // ParametrosPix and ConfigPix never stand in for an empty column.
    const auto inteiro = [&](const char* coluna, int minimo, int maximo, const QString& oQue) {
        bool ok = false;
        const int v = texto(coluna).toInt(&ok);
        if (!ok || v < minimo || v > maximo) falta(QLatin1String(coluna), oQue);
        return v;
    };
    // Reads the column without the trim that texto does, and leaves the opened value as it is,
    // since blanks may belong to a password. The cause of a failed opening is dropped for one
    // fixed message.
    const auto segredo = [&](const char* coluna, const QString& oQue) {
        QString v;
        try {
            v = Segredo::abre(q.asString(QLatin1String(coluna)));
        } catch (const std::exception&) {
            falta(QLatin1String(coluna), QStringLiteral("o valor guardado não abre com a chave deste caixa"));
        }
        if (v.isEmpty()) falta(QLatin1String(coluna), oQue);
        return v;
    };
    const auto https = [&](const char* coluna, const QString& oQue) {
        const QString v = exige(coluna, oQue);
        if (!v.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            falta(QLatin1String(coluna), QStringLiteral("o endereço começa por https://"));
        return v;
    };
    // An absolute path is kept; a relative one goes through os::programPath rather than depending
    // on the working directory.
    const auto relativo = [](const QString& caminho) {
        return QDir::isAbsolutePath(caminho) ? caminho : os::programPath(caminho);
    };

    ParametrosPix p;
    ConfigPix& c = p.cliente;
    c.urlBase = https("PIX_URL_BASE", QStringLiteral("informe o endereço da API Pix do PSP"));
    c.urlToken = https("PIX_URL_TOKEN", QStringLiteral("informe o endereço do token do PSP"));
    c.clientId = exige("PIX_CLIENT_ID", QStringLiteral("informe o client id dado pelo PSP"));
    c.clientSecret = segredo("PIX_CLIENT_SECRET", QStringLiteral("informe o client secret dado pelo PSP"));
    c.bundleAc = relativo(exige("PIX_BUNDLE_AC", QStringLiteral("informe o arquivo das autoridades do PSP")));
    // The column holds seconds and the client wants milliseconds: 10 becomes 10000.
    c.tempoLimiteMs =
        inteiro("PIX_TEMPO_LIMITE", 1, 120, QStringLiteral("o tempo limite vai de 1 a 120 segundos")) * 1000;
    // Upper case comes first because the pattern below takes capitals only. It checks the form, 12
    // letters or digits and then 2 digits, so a CNPJ typed with punctuation is refused.
    p.cnpjPsp = exige("PIX_PSP_CNPJ", QStringLiteral("informe o CNPJ do PSP")).toUpper();
    static const QRegularExpression cnpj(QStringLiteral("^[0-9A-Z]{12}[0-9]{2}$"));
    if (!cnpj.match(p.cnpjPsp).hasMatch())
        falta(QStringLiteral("PIX_PSP_CNPJ"), QStringLiteral("CNPJ inválido"));
    p.arquivoCertificado =
        relativo(exige("PIX_CERTIFICADO", QStringLiteral("informe o certificado (PKCS#12) do PSP")));
    p.senhaCertificado = segredo("PIX_SENHA_CERTIFICADO", QStringLiteral("informe a senha do certificado"));
    p.chave = exige("PIX_CHAVE", QStringLiteral("informe a chave PIX da loja"));
    if (p.chave.size() > 77)
        falta(QStringLiteral("PIX_CHAVE"), QStringLiteral("a chave tem até 77 caracteres"));
    p.expiracaoS =
        inteiro("PIX_EXPIRACAO", 30, 86400, QStringLiteral("a expiração vai de 30 a 86400 segundos"));
    // Already in milliseconds, unlike the two times above, so it is not multiplied.
    p.intervaloMs =
        inteiro("PIX_INTERVALO", 100, 5000, QStringLiteral("o intervalo de consulta vai de 100 a 5000 ms"));
    return p;
}

} // namespace kpdv::pix
