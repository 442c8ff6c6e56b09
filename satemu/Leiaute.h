#pragma once

// The data-entry layout (versions 0.07 and 0.08) as the device checks it
// before reading any value: element order, required and unknown elements,
// repeats, choice groups, the size, pattern and decimal places of every
// field and the tax situation codes each group accepts. The rules are one
// table (Leiaute.cpp); satemu/README.md lists them.

#include "satemu/Venda.h"

#include <QString>

#include <optional>

namespace kpdv::satemu {

// A CFe (sale) or CFeCanc (cancellation) data-entry document. The refusal
// names the element, e.g. "CFe/infCFe/det[2]/prod/CFOP".
std::optional<Rejeicao> validaLeiaute(const QString& xml, int codigoRetorno);

} // namespace kpdv::satemu
