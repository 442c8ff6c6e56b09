#pragma once

#include "fiscal/EmissorFiscal.h"
#include "platform/core/Decimal.h"
#include "sale/Pagamento.h"

#include <QStringList>
#include <functional>

namespace kpdv::test {

// An emitter that answers as told and records what it was asked.
class EmissorFalso : public fiscal::EmissorFiscal {
public:
    int codigo = 6000;
    QString erroRegistro;                   // non-empty: the device accepted but storing failed
    std::function<void(int)> antesDeEmitir; // may throw (an error before the device answered)
    QList<int> emitidas;
    int reimpressoes = 0;
    QStringList cancelamentos;
    QString chaveCancelamento = QStringLiteral("CFe35261212345678000195599000000010000099999999");

    QString EmiteVenda(int vennum) override {
        if (antesDeEmitir) antesDeEmitir(vennum);
        emitidas << vennum;
        return erroRegistro;
    }
    int UltimoCodigoRetorno() const override { return codigo; }
    QString UltimaMensagemRetorno() const override { return {}; }
    QString UltimaChave() const override { return {}; }
    void ImprimeUltimoDocumento() override {}
    int VendaPendente() override { return 0; }
    QString RecuperaPendente() override { return {}; }
    bool VerificaUltimaVenda() override { return true; }
    bool VerificaPastas() override { return true; }
    void ReimprimeUltimaVenda() override { ++reimpressoes; }
    QString CancelaUltimaVenda(const QString& usuario, int pedido, bool) override {
        cancelamentos << QStringLiteral("%1/%2").arg(usuario).arg(pedido);
        return chaveCancelamento;
    }
};

// A card manager that approves or refuses as told.
class CartaoFalso : public sale::CartaoPagamento {
public:
    bool aprova = true;
    QStringList chamadas;
    bool Aprova(int vennum, const Decimal& valor) override {
        chamadas << QStringLiteral("CRT %1 %2").arg(vennum).arg(valor.toString(2));
        return aprova;
    }
    void Confirma() override { chamadas << QStringLiteral("CNF"); }
    void Desfaz() override { chamadas << QStringLiteral("NCN"); }
};

} // namespace kpdv::test
