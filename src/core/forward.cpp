/*
 * Holds one table of pointers through which subsystems call each other. It starts out pointing at
 * static default objects, so ports() gives usable pointers before anything is installed. Each
 * setter swaps one entry, and null puts that entry's default back; the table never deletes what it
 * is given.
 */
#include "core/forward.h"

#include "core/bid_log.h"
#include "core/text.h"

namespace tamarisk {

void MainViewPort::_notice(const QString& title, const QString& text) {
    QString flat = text;
    // The pair goes first, so a Windows line end becomes one space instead of two.
    flat.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
    log(title + ": " + cut_chars(flat, 120));
}

namespace {

MainViewPort g_view_default;
ServicePort g_service_default;
AccountPort g_account_default;
ScoutLogPort g_scout_default;
SnipePort g_snipe_default;
WatchListPort g_watch_default;
PanePort g_pane_default;
SupervisePort g_supervise_default;
GatePort g_gate_default;

Ports g_ports{&g_view_default,  &g_service_default, &g_account_default,   &g_scout_default, &g_snipe_default,
              &g_watch_default, &g_pane_default,    &g_supervise_default, &g_gate_default};

// The slot is a reference, so the assignment changes g_ports itself. T must match in all three
// arguments, so pairing a port with another type's default does not compile.
template <class T>
void install(T*& slot, T* p, T* def) {
    slot = p ? p : def;
}

}  // namespace

// Callers see the live table, but a pointer copied out of it misses a later install.
const Ports& ports() {
    return g_ports;
}
void set_view_port(MainViewPort* p) {
    install(g_ports.view, p, &g_view_default);
}
void set_service_port(ServicePort* p) {
    install(g_ports.service, p, &g_service_default);
}
void set_account_port(AccountPort* p) {
    install(g_ports.accounts, p, &g_account_default);
}
void set_scout_port(ScoutLogPort* p) {
    install(g_ports.scout, p, &g_scout_default);
}
void set_snipe_port(SnipePort* p) {
    install(g_ports.snipes, p, &g_snipe_default);
}
void set_watch_port(WatchListPort* p) {
    install(g_ports.watch, p, &g_watch_default);
}
void set_pane_port(PanePort* p) {
    install(g_ports.pane, p, &g_pane_default);
}
void set_supervise_port(SupervisePort* p) {
    install(g_ports.supervise, p, &g_supervise_default);
}
void set_gate_port(GatePort* p) {
    install(g_ports.gate, p, &g_gate_default);
}

void reset_ports_for_tests() {
    g_ports =
        Ports{&g_view_default,  &g_service_default, &g_account_default,   &g_scout_default, &g_snipe_default,
              &g_watch_default, &g_pane_default,    &g_supervise_default, &g_gate_default};
}

}  // namespace tamarisk
