#include "shell/CapturaProdutosMenu.h"

#include "data/DataMod.h"
#include "shell/CapturaMensagem.h"
#include "shell/CapturaProdutos.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h" // MenuPrin.h holds it by QPointer

#include <QApplication>
#include <QPointer>

namespace kpdv::shell {

void CapturaProdutos(TfrmMenuPrin& menu) {
    data::TdmVDA& dm = *data::dmVDA;
    const QString usuario = dm.tblUsuarios->isOpen() && !dm.tblUsuarios->isEmpty()
                                ? dm.tblUsuarios->asString(QStringLiteral("USUNOM"))
                                : menu.UsuarioLogado.trimmed();
    ImportadorProdutos importador(*dm.adoconnVendas, usuario);

    QPointer<TfrmMensagem> janela;
    AcompanhamentoCaptura acompanhamento;
    acompanhamento.inicio = [&janela, &menu] {
        janela = new TfrmMensagem(&menu);
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->Exibe();
    };
    acompanhamento.fim = [&janela] {
        if (janela) janela->close();
    };
    // Keeps the windows painted; a timer tick meanwhile finds the import busy.
    acompanhamento.progresso = [] { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    importador.setAcompanhamento(std::move(acompanhamento));
    importador.Executa(*dm.tblParametro);
}

void RegistraCapturaProdutos() {
    Extensoes().capturaProdutos = [](TfrmMenuPrin& menu) { CapturaProdutos(menu); };
}

} // namespace kpdv::shell
