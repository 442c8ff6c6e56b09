#pragma once

// The SAT component in the checkout: the "S@T" menu, the "Status S@T" panel,
// the SAT log and the XML viewers of the main menu.

#include "fiscal/ComponenteSAT.h"
#include "fiscal/OperacoesSAT.h"

#include <QString>
#include <functional>
#include <optional>

namespace kpdv::fiscal {

// Plugs the SAT component into the main menu (the status query, the start-up
// initialization and the "S@T" menu).
void RegistraSAT();

// The checkout's component, created on first use on the local data module's
// PARAMETROS_SAT dataset; its lines go to the current main menu's SAT log.
ComponenteSAT& Componente();
// Tests: releases the component (another program folder follows).
void LiberaComponenteSAT();

// The menu operations the sale screens call.
void ConfiguraSAT();
void LogSAT(const QString& texto);
// Fills a viewer without showing it: the viewers stay hidden behind the
// menu's logo until an entry of the S@T menu shows one.
void ExibeXML(const QString& xml, const QString& visualizador);

// The sale entry's check: the serial number of the last status query equals
// SAT_NR_SERIE_EQP (blanks trimmed) and the parameter is filled. Throws when
// the parameter cannot be read.
bool NumeroSerieConfere();

// File dialogs of the S@T menu. Tests replace them; the default uses the
// system's file dialog. Filters are written "Name|*.ext|Name|*.ext".
struct SeletorArquivos {
    std::function<std::optional<QString>(const QString& filtro)> abre;
    std::function<std::optional<QString>(const QString& filtro, const QString& nomeProposto)> salva;
};
void setSeletorArquivos(SeletorArquivos seletor);

} // namespace kpdv::fiscal
