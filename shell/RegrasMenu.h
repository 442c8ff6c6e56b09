#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

namespace kpdv::shell {

// Who sees an entry of the main menu.
enum class Exibicao {
    Sempre,   // every user
    Oculto,   // nobody: nothing makes it visible
    Gerentes, // managers (USUTIP "G") only
};

// How the menu opens the entry's window.
enum class Abertura {
    Nenhuma,     // no action
    Modal,       // timer stopped, access recorded, modal, timer restarted
    SemBloquear, // created on first use, centred, access recorded, not modal; timer untouched
    Propria,     // the menu's own operation (sale entry, logoff, finish, status)
};

struct EntradaMenu {
    QString objeto;  // the action or menu's object name in the form
    QString legenda; // its caption
    Exibicao exibicao;
    QString rotina; // routine name recorded in the access log; empty: none
    Abertura abertura;
};

// Every entry of the menu bar and the tool bar, in design order.
const QVector<EntradaMenu>& MapaMenu();
const EntradaMenu* EntradaPorObjeto(const QString& objeto);

// Whether an entry shows for a user: its profile rule and whether the window
// it opens is present in this build.
bool EntradaVisivel(const EntradaMenu& entrada, bool gerente, bool disponivel);

// The timer period from PARTIMEOUTCAPMON (seconds). A missing, zero or
// negative setting keeps the design period, so the import never runs in a
// tight loop.
int PeriodoTimerMs(const QVariant& segundos);
inline constexpr int kPeriodoTimerPadraoMs = 60000;
// The notices are read again every minute.
inline constexpr int kPeriodoAvisosMs = 60000;

// The caption with the version suffix, added once.
QString LegendaComVersao(const QString& legenda, const QString& versao);

} // namespace kpdv::shell
