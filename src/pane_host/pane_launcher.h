#pragma once
// Launching the pane (after clearing up what an earlier run left), adopting its front window
// into the right-hand pane, navigating it, rebuilding it, and stopping it at the close.
#include <QObject>
#include <QString>
#include <memory>

#include "pane_host/pane_state.h"
#include "pane_host/pane_sweep.h"

namespace tamarisk {

class PaneLauncher : public QObject {
    Q_OBJECT
public:
    explicit PaneLauncher(PaneState& st);

    void start_pane();
    void _sweep_then_start_web();
    void _start_web_pane();
    bool _child_shown();
    void _try_attach_web();
    void _attach_gave_up(const QString& why);
    void _resize_web();
    void _sweep_orphan_web_panes();
    // The front window exists and answers the window manager (true when it cannot be told).
    bool _web_window_alive();

    // Rebuilds: a hard restart (the old pane ends first), and a start when the pane is gone
    // or its window hangs.
    void _restart_web_pane();
    void _revive_web_pane();
    // The engine cannot start on this computer: nothing is revived any more.
    void stop_reviving() { engine_missing_ = true; }

    void _navigate_web(const QString& url);
    // The table's selection rests on this row: its item page is shown 300 ms later.
    void _on_select(const QString& aid);
    void _do_pending_nav();

    // Close step: write quit:, wait up to 2.5 s, terminate, empty webcmd.txt.
    void quit_pane_for_close();

    // A pane was started or is about to be (its clear-up runs): the close must stop it.
    bool started() const { return started_once_ || sweeping_; }
    bool restarting() const { return restarting_; }
    int launches() const { return launches_; }
    QString web_last_url() const { return web_last_url_; }

private:
    void after_gen(int ms, void (PaneLauncher::*fn)());
    SweepScope sweep_scope() const;
    void on_adopted(quint64 wid);
    void note_unembedded_once();
    void await_dead_then_start(std::shared_ptr<PaneProc> old, int tries);
    // Navigates to the selected item unless a later selection came, waiting while a campaign
    // holds the front window.
    void show_when_free(const QString& aid, int seq);

    PaneState& st_;
    int attach_tries_ = 0;
    bool web_settled_ = false;
    bool attaching_ = false;
    QString web_last_url_;
    QString pending_nav_aid_;
    int nav_seq_ = 0;
    int launches_ = 0;
    bool started_once_ = false;
    bool sweeping_ = false;
    bool unembedded_noted_ = false;
    bool restarting_ = false;
    bool engine_missing_ = false;
};

}  // namespace tamarisk
