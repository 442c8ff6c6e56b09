#pragma once

namespace kpdv::fiscal {

// The main menu's NFC-e notices (fiscal/AvisosNFCe.h) over the local
// database of the running checkout.
void RegistraAvisosNFCe();

} // namespace kpdv::fiscal
