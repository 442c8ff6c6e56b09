#pragma once

class QLineEdit;

namespace kpdv::widgets {

// Every letter typed into the field shows in upper case, as typed text of
// names and codes is kept.
void ForcaMaiusculas(QLineEdit* campo);

} // namespace kpdv::widgets
