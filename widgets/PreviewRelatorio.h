#pragma once

#include "foundation/Relatorio.h"

class QWidget;

namespace kpdv::widgets {

// The report in a maximized print preview at 100 %, from which it can be
// printed or saved as PDF.
void MostraPreview(const relatorio::Relatorio& r, QWidget* pai);

} // namespace kpdv::widgets
