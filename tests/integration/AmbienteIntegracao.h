#pragma once

#include "platform/db/Connection.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>
#include <memory>
#include <utility>

namespace kpdv::test {

struct ItemTeste {
    int produto = 1001;
    QString qtd = QStringLiteral("1");
    QString preco = QStringLiteral("10.00");
    QString flag = QStringLiteral("1");     // MOVATUFLG
    QString desconto = QStringLiteral("0"); // MOVDESC, per unit
};

struct VendaTeste {
    int numero = 1;
    QString flag = QStringLiteral("1"); // VENATUFLG
    int cliente = 0;                    // CLICOD
    QString dsc = QStringLiteral("0");
    QString dscInc = QStringLiteral("0");
    QString usuario = QStringLiteral("CAIXA1");
    QDateTime data = QDateTime(QDate(2026, 12, 14), QTime(10, 30));
    QVector<ItemTeste> itens = {ItemTeste{}};
    QVector<std::pair<int, QString>> pagamentos = {{1, QStringLiteral("10.00")}}; // mode, amount
    QString ncfe = QStringLiteral("000123");
    QString destino;
    QString chave; // empty: one is made from the number
};

// A program folder with a migrated local database and a back office in a
// fresh database of the private PostgreSQL cluster (schema, procedures, demo
// rows), linked by KestroPdv.udl and KestroRetaguarda.udl.
class AmbienteIntegracao {
public:
    AmbienteIntegracao();
    ~AmbienteIntegracao();

    QString pasta() const { return m_pasta.path(); }
    QString banco() const { return m_banco; }
    db::Connection& local() { return *m_local; }
    db::Connection& retaguarda();

    // A finished or cancelled sale as the checkout leaves it: VENDA, its items,
    // payments through SP_ERP_INCPDV_TIPOPAGTO, and the CF-e rows through
    // their procedures.
    void CriaVenda(const VendaTeste& v);
    void Parametro(const QString& coluna, const QVariant& valor);

    QVariant bo(const QString& sql, const QVariantList& valores = {});
    QVariant loc(const QString& sql, const QVariantList& valores = {});
    int pedidos() {
        return bo(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO WHERE NUMVENPDV IS NOT NULL")).toInt();
    }
    // How many transactions wrote the rows of an order (its header, items,
    // taxes, CF-e row, receivable, stock movements): 1 when it was posted at once.
    int TransacoesDoPedido(int pedido);
    // Ends every other session of the back-office database.
    void DerrubaConexoes();

private:
    TempDir m_pasta;
    QString m_banco;
    std::unique_ptr<db::Connection> m_local;
    std::unique_ptr<db::Connection> m_bo;
};

} // namespace kpdv::test
