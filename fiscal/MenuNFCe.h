#pragma once

namespace kpdv::fiscal {

// The main menu's NFC-e notices (fiscal/AvisosNFCe.h) over the local
// database of the running checkout; and the offline queue sent to the state
// in the background as the notices refresh when `transmiteFila` (the checkout
// itself; a test of the notices starts no thread).
void RegistraAvisosNFCe(bool transmiteFila = false);

} // namespace kpdv::fiscal
