#pragma once

namespace kpdv::cash {

// Plugs the cash windows into the main menu (shell::Extensoes()).
void RegistraCaixa();

} // namespace kpdv::cash
