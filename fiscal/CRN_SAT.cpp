#include "fiscal/CRN_SAT.h"

#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QFileInfo>

namespace kpdv::fiscal {

namespace {

constexpr int kAceito = 6000;

// Codes stored as text or number; null and blanks count as 0.
int codigoRetorno(const QVariant& v) {
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

bool VerificaUltimaVenda(db::Connection& conexao) {
    db::Dataset q(conexao, QStringLiteral("SELECT VENNUM, VENDAT, VENUSU, VENCFE_COD_RET_SAT, VENCFE_MSG_RET_SAT "
                                          "FROM VENDA WHERE VENATUFLG <> '2' ORDER BY VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) return true;
    const int codigo = codigoRetorno(q.value(QStringLiteral("VENCFE_COD_RET_SAT")));
    if (codigo == kAceito) return true;
    MostraAviso(QStringLiteral("Últ.Venda nº ") + FormataNumero(q.asInt(QStringLiteral("VENNUM")), 6, 0) +
                    QStringLiteral(" não foi aceita pelo SEFAZ.\rMotivo ") + QString::number(codigo) +
                    QStringLiteral(": ") + q.asString(QStringLiteral("VENCFE_MSG_RET_SAT")) +
                    QStringLiteral(".\rRealize os devidos ajustes para liberação do Caixa.\rOperação cancelada!"),
                QStringLiteral("I"));
    return false;
}

bool VerificaPastasCFe(db::Dataset& parametrosSAT) {
    if (!parametrosSAT.isOpen()) {
        parametrosSAT.setSql(QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        parametrosSAT.open();
    }
    const auto existe = [&](const char* campo) {
        const QString pasta =
            parametrosSAT.isEmpty() ? QString() : parametrosSAT.asString(QLatin1String(campo)).trimmed();
        return !pasta.isEmpty() && QFileInfo(pasta).isDir();
    };
    if (!existe("SAT_PATH_CFE_VENDA")) {
        MostraAviso(QStringLiteral("Diretório para armazenamento dos XML de CFE Venda não existe. Operação Cancelada!"),
                    QStringLiteral("I"));
        return false;
    }
    if (!existe("SAT_PATH_CFE_CANCELAMENTO")) {
        MostraAviso(
            QStringLiteral("Diretório para armazenamento dos XML de CFE Cancelamento não existe! Operação Cancelada!"),
            QStringLiteral("I"));
        return false;
    }
    return true;
}

} // namespace kpdv::fiscal
