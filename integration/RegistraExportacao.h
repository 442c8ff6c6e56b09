#pragma once

namespace kpdv::integration {

// Lets the main menu open the export windows and the layout windows.
void RegistraExportacao();

} // namespace kpdv::integration
