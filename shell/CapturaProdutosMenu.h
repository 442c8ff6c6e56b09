#pragma once

namespace kpdv::shell {

class TfrmMenuPrin;

// The product capture import as the main menu runs it: on each timer tick and
// from the sale entry before the sale screen opens. Loads the waiting product
// file of the local data module's parameters, with the progress window, for
// the logged-in user.
void CapturaProdutos(TfrmMenuPrin& menu);

// Plugs CapturaProdutos into the main menu's timer (shell::Extensoes()).
void RegistraCapturaProdutos();

} // namespace kpdv::shell
