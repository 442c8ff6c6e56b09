#pragma once

namespace kpdv::sale {

// The pointer is hidden while the sale screen opens (it is worked from the
// keyboard) and comes back on the first mouse move.
void OcultaCursor();
void RestauraCursor(); // no-op when not hidden
bool CursorOculto();

} // namespace kpdv::sale
