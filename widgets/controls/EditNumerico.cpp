#include "widgets/controls/EditNumerico.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace kpdv::widgets {

EditNumerico::EditNumerico(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    atualizaValidador();
    connect(this, &QLineEdit::editingFinished, this, [this] {
        confirmaTexto();
        if (m_editando) setText(m_vazio ? QString() : m_valor.toBr(m_casasEdicao, false));
    });
}

void EditNumerico::setCasasExibicao(int casas) {
    m_casasExibicao = qBound(0, casas, 8);
    if (!m_editando) exibe();
}

void EditNumerico::setCasasEdicao(int casas) {
    m_casasEdicao = qBound(0, casas, 8);
    atualizaValidador();
}

void EditNumerico::setFaixa(std::optional<Decimal> minimo, std::optional<Decimal> maximo) {
    m_minimo = minimo;
    m_maximo = maximo;
    atualizaValidador();
}

void EditNumerico::atualizaValidador() {
    const bool negativo = !m_minimo || m_minimo->isNegative();
    const QString decimais =
        m_casasEdicao > 0 ? QStringLiteral("(,\\d{0,%1})?").arg(m_casasEdicao) : QString();
    // 15 integer digits keep every value inside the exact 64-bit range.
    const QString padrao =
        (negativo ? QStringLiteral("-?") : QString()) + QStringLiteral("\\d{0,15}") + decimais;
    auto* v = qobject_cast<QRegularExpressionValidator*>(const_cast<QValidator*>(validator()));
    if (!v) {
        v = new QRegularExpressionValidator(this);
        setValidator(v);
    }
    v->setRegularExpression(QRegularExpression(padrao));
}

Decimal EditNumerico::valor() const {
    if (m_editando) return textoComoValor(text());
    return m_valor;
}

void EditNumerico::setValor(const Decimal& valor) {
    m_valor = valor.scale() > m_casasEdicao ? valor.rounded(m_casasEdicao, Rounding::HalfUp) : valor;
    m_vazio = false;
    if (m_editando)
        setText(m_valor.toBr(m_casasEdicao, false));
    else
        exibe();
    emit valorAlterado(m_valor);
}

void EditNumerico::limpa() {
    m_valor = Decimal();
    m_vazio = true;
    setText(QString());
    emit valorAlterado(m_valor);
}

Decimal EditNumerico::textoComoValor(const QString& texto) const {
    QString t = texto.trimmed();
    if (t.isEmpty() || t == QLatin1String("-")) return Decimal();
    if (t.endsWith(QLatin1Char(','))) t.chop(1);
    if (t.startsWith(QLatin1Char(','))) t.prepend(QLatin1Char('0'));
    if (t.startsWith(QLatin1String("-,"))) t.insert(1, QLatin1Char('0'));
    Decimal d;
    if (!Decimal::tryParseBr(t, d)) return Decimal();
    return d;
}

void EditNumerico::confirmaTexto() {
    const QString t = text().trimmed();
    if (t.isEmpty()) {
        if (!m_vazio) limpa();
        return;
    }
    Decimal v = textoComoValor(t);
    const Decimal digitado = v;
    bool fora = false;
    if (m_minimo && v < *m_minimo) {
        v = *m_minimo;
        fora = true;
    }
    if (m_maximo && v > *m_maximo) {
        v = *m_maximo;
        fora = true;
    }
    const bool mudou = m_vazio || !(v == m_valor);
    m_valor = v;
    m_vazio = false;
    if (fora) emit foraDaFaixa(digitado);
    if (mudou) emit valorAlterado(m_valor);
}

void EditNumerico::exibe() {
    setText(m_vazio ? QString() : m_valor.toBr(m_casasExibicao, true));
}

void EditNumerico::focusInEvent(QFocusEvent* event) {
    m_editando = true;
    setText(m_vazio ? QString() : m_valor.toBr(m_casasEdicao, false));
    QLineEdit::focusInEvent(event);
}

void EditNumerico::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event); // emits editingFinished while still editing
    confirmaTexto();
    m_editando = false;
    exibe();
}

void EditNumerico::keyPressEvent(QKeyEvent* event) {
    // The point of the numeric keypad is the decimal key.
    if (event->text() == QLatin1String(".")) {
        QKeyEvent virgula(event->type(), Qt::Key_Comma, event->modifiers(), QStringLiteral(","));
        QLineEdit::keyPressEvent(&virgula);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace kpdv::widgets
