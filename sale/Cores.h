#pragma once

class QWidget;

namespace kpdv::sale {

// Colours every clickable caption of the window with the PARCORLBL setting.
void ColoreRotulos(QWidget* janela);

} // namespace kpdv::sale
