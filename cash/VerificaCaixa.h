#pragma once

namespace kpdv::cash {

// Gate run before a sale may start (menu's sale entry and the sale screen).
// Reads the latest cash day and the local server's clock through data::dmVDA;
// shows its own message and returns false when sales are blocked. Database
// errors pass to the caller (db::Error).
bool VerificaCaixa();

} // namespace kpdv::cash
