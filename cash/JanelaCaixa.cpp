/*
 * Gives the cash windows one place to reach the logged-in user, the two database connections and
 * uniformly set up controls. The local base is required and its absence throws, while the back
 * office is optional and its absence is a null pointer.
 */
#include "cash/JanelaCaixa.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "widgets/controls/EditNumerico.h"

#include <QPushButton>
#include <stdexcept>

namespace kpdv::cash {

// Without a main menu the name is empty, so callers get a string in either case.
QString UsuarioLogado() {
    shell::TfrmMenuPrin* menu = shell::frmMenuPrin();
    return menu ? menu->UsuarioLogado : QString();
}

db::Connection& ConexaoLocal() {
    // Callers reach this inside their try blocks, so the text ends up in an error notice.
    if (!data::dmVDA) throw std::runtime_error("Base local não disponível.");
    return *data::dmVDA->adoconnVendas;
}

db::Connection* RetaguardaAberta() {
    return data::dmRetaguarda && data::dmRetaguarda->Disponivel() ? data::dmRetaguarda->adoconRetaguarda.get()
                                                                  : nullptr;
}

QString MotivoSemRetaguarda() {
    return data::dmRetaguarda ? data::dmRetaguarda->UltimoErro()
                              : QStringLiteral("Retaguarda não configurada.");
}

widgets::EditNumerico* CampoMoeda(QWidget* pai, const char* nome, bool editavel) {
    auto* e = new widgets::EditNumerico(pai);
    e->setObjectName(QLatin1String(nome));
    e->setCasasExibicao(2);
    e->setCasasEdicao(2);
    e->setReadOnly(!editavel);
    if (!editavel) e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(Qt::AlignRight);
    e->setMinimumWidth(110);
    return e;
}

QPushButton* Botao(QWidget* pai, const QString& texto, const char* nome) {
    auto* b = new QPushButton(texto, pai);
    b->setObjectName(QLatin1String(nome));
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in a field
    // would then click one.
    b->setAutoDefault(false);
    return b;
}

} // namespace kpdv::cash
