#pragma once

namespace kpdv::shell {
class TfrmMenuPrin;
}

namespace kpdv::sale {

// Plugs the sale screen into the main menu (shell::Extensoes()): the
// long-lived "TfrmVendas", the "Vendas" window and the sale entry of the
// "&Vendas" entry and button.
void RegistraVendas();

// The menu's sale entry: SAT serial number, CF-e folders, SAT initialized,
// cash day, product import, then the sale screen on the latest sale.
void EntradaVendas(shell::TfrmMenuPrin& menu);

} // namespace kpdv::sale
