#include "sale/DetalhesPagamento.h"

#include "data/Senha.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "sale/Pagamento.h"
#include "sale/RegrasItem.h"

namespace kpdv::sale {

namespace {

QString doisDecimais(const Decimal& v) {
    return v.toBr(2);
}

} // namespace

CalculoTicket::CalculoTicket(const Decimal& total, const Decimal& desconto)
    : totalVenda(total), descontoTicket(desconto), diferenca(total) {}

bool CalculoTicket::Acrescenta(const Decimal& quantidade, const Decimal& unitario) {
    if (!(quantidade > Decimal()) || !(unitario > Decimal())) return false;
    const Decimal cem = Decimal::fromInt(100);
    const Decimal fator = (cem - descontoTicket).divide(cem, 6, Rounding::HalfUp);
    ultimaLinha = Arredonda(quantidade * unitario * fator, 2);
    acumulado += ultimaLinha;
    linhas << QStringLiteral("Quantidade : %1 X Vlr.Unitário : %2 = %3")
                  .arg(FormataQtde(quantidade), doisDecimais(unitario), doisDecimais(ultimaLinha));
    diferenca = totalVenda - acumulado;
    return true;
}

void CalculoTicket::Limpa() {
    linhas.clear();
    ultimaLinha = Decimal();
    acumulado = Decimal();
    diferenca = Decimal();
}

void AplicaTicket(const CalculoTicket& calculo, Decimal& dinheiro, Decimal& ticket) {
    if (calculo.diferenca > Decimal()) dinheiro = calculo.diferenca;
    if (calculo.acumulado > Decimal()) ticket = calculo.acumulado;
}

std::optional<int> ProximaSequenciaCheque(db::Connection& c, int vennum) {
    const QVariant maior =
        c.scalar(QStringLiteral("SELECT MAX(SEQUENCIA) FROM CHEQUES WHERE VENNUM = ?"), {vennum});
    const int seq = maior.isNull() ? 0 : maior.toInt();
    if (seq >= kMaxCheques) return std::nullopt;
    return seq + 1;
}

FaltaCheque ConfereCheque(const Cheque& ch) {
    struct Campo {
        const QString* texto;
        const char* nome;
        int tamanho; // CHEQUES column size
    };
    const Campo campos[] = {{&ch.banco, "Código Bancário", 10},
                            {&ch.agencia, "Código da Agência", 10},
                            {&ch.conta, "Número da Conta", 20},
                            {&ch.numero, "Número do Cheque", 20}};
    int i = 0;
    for (const Campo& campo : campos) {
        const QString t = campo.texto->trimmed();
        if (t.isEmpty())
            return {i, QStringLiteral("Favor preencher o campo ") + QString::fromUtf8(campo.nome)};
        if (t.size() > campo.tamanho)
            return {i, QString::fromUtf8(campo.nome) +
                           QStringLiteral(" com mais de %1 caracteres").arg(campo.tamanho)};
        ++i;
    }
    if (ch.valor.isZero()) return {4, QStringLiteral("Favor preencher o campo Valor do Cheque")};
    if (ch.valor.isNegative() || ch.valor > kValorMaximoPagamento)
        return {4, QStringLiteral("Valor do Cheque inválido")};
    return {};
}

QString GravaCheque(db::Connection& c, int vennum, const Cheque& ch) {
    if (const FaltaCheque f = ConfereCheque(ch); f.campo >= 0) return f.mensagem;
    db::Transaction t(c);
    const std::optional<int> seq = ProximaSequenciaCheque(c, vennum);
    if (!seq) return QStringLiteral("Já foram inseridos cinco cheques");
    c.exec(QStringLiteral(
               "INSERT INTO CHEQUES (VENNUM, SEQUENCIA, BANCO, AGENCIA, CONTA, NUMCHEQUE, CMC7, VALOR) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
           {vennum, *seq, ch.banco.trimmed(), ch.agencia.trimmed(), ch.conta.trimmed(), ch.numero.trimmed(),
            ch.cmc7.isEmpty() ? QVariant() : QVariant(ch.cmc7.left(40)),
            ch.valor.rounded(2, Rounding::HalfUp).toVariant()});
    t.commit();
    return {};
}

std::optional<Decimal> SomaCheques(db::Connection& c, int vennum) {
    const QVariant soma =
        c.scalar(QStringLiteral("SELECT SUM(VALOR) FROM CHEQUES WHERE VENNUM = ?"), {vennum});
    if (!soma.isValid() || soma.isNull()) return std::nullopt;
    return Decimal::fromVariant(soma);
}

std::optional<Cheque> ChequeDoCMC7(const QString& linha) {
    const std::optional<CMC7> lido = LeCMC7Conferido(linha.trimmed());
    if (!lido) return std::nullopt;
    Cheque ch;
    ch.banco = lido->banco;
    ch.agencia = lido->agencia;
    ch.conta = lido->conta;
    ch.numero = lido->cheque;
    ch.cmc7 = linha.trimmed();
    return ch;
}

RespostaDesconto ConfereDescontoIncondicional(db::Connection& c, const QString& senha, const Decimal& valor,
                                              const Decimal& total) {
    const QString armazenado =
        c.scalar(QStringLiteral("SELECT PARSENDSCINC FROM PARAMETRO LIMIT 1")).toString();
    bool atualizar = false;
    if (armazenado.trimmed().isEmpty() || !data::ConfereSenha(armazenado, senha, &atualizar))
        return {QStringLiteral("Senha incorreta"), true};
    if (atualizar)
        c.exec(QStringLiteral("UPDATE PARAMETRO SET PARSENDSCINC = ?"), {data::CriaVerificador(senha)});
    const Decimal desconto = valor.rounded(2, Rounding::HalfUp), venda = total.rounded(2, Rounding::HalfUp);
    if (desconto > venda) return {QStringLiteral("Valor Desconto superior ao valor da venda"), false};
    // The payment step refuses it too; said here, while it can still be typed again.
    if (desconto == venda) return {kDescontoIgualVenda, false};
    return {};
}

QString PerguntaDescontoAntesDoConvenio(const Decimal& descontos) {
    if (!(descontos > Decimal())) return {};
    return QStringLiteral("O convênio aplica o seu próprio desconto e não soma o desconto de R$ %1 já dado "
                          "nesta venda.\nRetirar esse desconto para seguir com o convênio?")
        .arg(descontos.toBr(2));
}

} // namespace kpdv::sale
