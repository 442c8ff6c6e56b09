#pragma once

namespace kpdv::integration {

// Lets the main menu start the automatic integration thread.
void RegistraIntegracao();

} // namespace kpdv::integration
