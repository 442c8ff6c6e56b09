/*
 * Starts the checkout: the modules register themselves first, then ExecutaTillfront takes over
 * with the raw arguments and its result becomes the exit code. This main creates no QApplication
 * before the registrations, so code added to them can't count on one.
 */
#include "cash/RegistraCaixa.h"
#include "fiscal/AdministracaoSAT.h"
#include "fiscal/MenuNFCe.h"
#include "integration/RegistraExportacao.h"
#include "integration/RegistraIntegracao.h"
#include "platform/os/Os.h"
#include "sale/RegistraVendas.h"
#include "shell/CapturaProdutosMenu.h"
#include "shell/Tillfront.h"
#include "shell/UF_frmParametro.h"
#include "update/UF_frmFRAtualizacao.h"

int main(int argc, char** argv) {
    kpdv::os::restrictNewFilesToOwner();
    kpdv::shell::RegistraCapturaProdutos();
    kpdv::shell::RegistraParametro();
    kpdv::cash::RegistraCaixa();
    kpdv::fiscal::RegistraSAT();
    kpdv::fiscal::RegistraAvisosNFCe();
    kpdv::sale::RegistraVendas();
    kpdv::integration::RegistraIntegracao();
    kpdv::update::RegistraAtualizacao();
    kpdv::integration::RegistraExportacao();
    return kpdv::shell::ExecutaTillfront(argc, argv);
}
