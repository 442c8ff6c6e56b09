#include "satemu/Util.h"

#include "platform/core/Cp1252.h"
#include "platform/core/DigitoVerificador.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdlib>

namespace kpdv::satemu {

bool soDigitos(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

namespace {

bool todosIguais(const QString& s) {
    return s.count(s.at(0)) == s.size();
}

} // namespace

bool cnpjValido(const QString& cnpj) {
    if (cnpj.size() != 14 || !soDigitos(cnpj) || todosIguais(cnpj)) return false;
    const int d1 = DigitoModulo11(cnpj.left(12), 9);
    const int d2 = DigitoModulo11(cnpj.left(13), 9);
    return d1 == cnpj.at(12).digitValue() && d2 == cnpj.at(13).digitValue();
}

bool cpfValido(const QString& cpf) {
    if (cpf.size() != 11 || !soDigitos(cpf) || todosIguais(cpf)) return false;
    // CPF weights run 2..10 and 2..11: no cycling within its length.
    const int d1 = DigitoModulo11(cpf.left(9), 11);
    const int d2 = DigitoModulo11(cpf.left(10), 11);
    return d1 == cpf.at(9).digitValue() && d2 == cpf.at(10).digitValue();
}

bool cufValido(int cUF) {
    static const int ufs[] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27,
                              28, 29, 31, 32, 33, 35, 41, 42, 43, 50, 51, 52, 53};
    for (int uf : ufs)
        if (uf == cUF) return true;
    return false;
}

int digitoVerificador(const QString& chave43) {
    return DigitoModulo11(chave43, 9);
}

QString montaChave(int cUF, const QDate& emissao, const QString& cnpj, const QString& nserie, int nCFe,
                   int cNF) {
    const QString base = QStringLiteral("%1%2%3%4%5%6%7")
                             .arg(cUF, 2, 10, QLatin1Char('0'))
                             .arg(emissao.toString(QStringLiteral("yyMM")))
                             .arg(cnpj)
                             .arg(QStringLiteral("59"))
                             .arg(nserie.rightJustified(9, u'0'))
                             .arg(nCFe, 6, 10, QLatin1Char('0'))
                             .arg(cNF, 6, 10, QLatin1Char('0'));
    return base + QString::number(digitoVerificador(base));
}

QDateTime agora(const QString& pastaEstado) {
    QString texto = qEnvironmentVariable("SATEMU_NOW").trimmed();
    if (texto.isEmpty()) {
        QFile f(pastaEstado + QStringLiteral("/agora.txt"));
        if (f.open(QIODevice::ReadOnly)) texto = QString::fromUtf8(f.readLine()).trimmed();
    }
    if (!texto.isEmpty()) {
        const QDateTime dt = QDateTime::fromString(texto, Qt::ISODate);
        if (dt.isValid()) return dt.toLocalTime();
    }
    return QDateTime::currentDateTime();
}

QString decodifica(const char* texto, bool* eraUtf8) {
    const QByteArray bytes(texto ? texto : "");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(bytes);
    const bool ok = !utf8.hasError();
    if (eraUtf8) *eraUtf8 = ok;
    return ok ? s : fromCp1252(bytes);
}

} // namespace kpdv::satemu
