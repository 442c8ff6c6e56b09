#pragma once

#include "platform/core/Decimal.h"

#include <QLineEdit>
#include <optional>

namespace kpdv::widgets {

// A numeric edit in Brazilian notation. While focused it holds the typed text
// ("1234,5678": a comma for decimals, no thousands, at most casasEdicao
// places; the point key types the comma); unfocused it shows the value with
// casasExibicao places and thousands points ("1.234,57"). The value keeps the
// places typed. A value outside the range is brought to the nearest limit
// when editing ends, and foraDaFaixa tells what was typed.
class EditNumerico : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int casasExibicao READ casasExibicao WRITE setCasasExibicao)
    Q_PROPERTY(int casasEdicao READ casasEdicao WRITE setCasasEdicao)
public:
    explicit EditNumerico(QWidget* parent = nullptr);

    int casasExibicao() const { return m_casasExibicao; }
    void setCasasExibicao(int casas);
    int casasEdicao() const { return m_casasEdicao; }
    void setCasasEdicao(int casas);

    // Limits are inclusive; an unset limit does not bound. A negative value
    // can be typed only when the minimum allows it.
    void setFaixa(std::optional<Decimal> minimo, std::optional<Decimal> maximo);
    std::optional<Decimal> minimo() const { return m_minimo; }
    std::optional<Decimal> maximo() const { return m_maximo; }

    Decimal valor() const;
    void setValor(const Decimal& valor);
    void limpa(); // empty: value zero

signals:
    void valorAlterado(const kpdv::Decimal& valor);
    void foraDaFaixa(const kpdv::Decimal& digitado);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void atualizaValidador();
    void confirmaTexto(); // text typed -> value (range applied)
    void exibe();         // value -> text as shown
    Decimal textoComoValor(const QString& texto) const;

    int m_casasExibicao = 2;
    int m_casasEdicao = 2;
    std::optional<Decimal> m_minimo;
    std::optional<Decimal> m_maximo;
    Decimal m_valor;
    bool m_vazio = true;
    bool m_editando = false;
};

} // namespace kpdv::widgets
