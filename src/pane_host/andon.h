#pragma once
// The andon lamp: the main window's warning lamp at the right of the status bar. Red (blinking)
// for an alert that needs the user, amber for a warning, green otherwise. An alert is raised by
// cause and is taken back only by the same cause or by the user's click, so a recovery of the
// browser pane never hides a failed bid.
#include <QString>

#include "pane_host/host_seams.h"

namespace tamarisk {

class Andon {
public:
    enum class State { Ok, Warn, Alert };
    static constexpr int BLINK_MS = 700;
    static constexpr int DOM_FAILS_WARN = 3;

    explicit Andon(PaneView* view = nullptr) : view_(view) {}
    void set_view(PaneView* view) { view_ = view; }

    // Red: remembers message and cause, sets the window title, rings, lets the mascot sigh.
    void _andon_alert(const QString& msg, const QString& cause = {});
    // Amber, unless an alert stands.
    void _andon_warn(const QString& msg);
    // The user clicked the lamp.
    void _andon_ack();
    // Clears an alert raised with this same (non-empty) cause; true when it cleared.
    bool _andon_clear(const QString& cause);
    // Page-reading failures in a row: from the third, an amber warning.
    void _andon_dom_fail(const QString& what);
    void _andon_dom_ok();
    // Every 700 ms: refreshes the label (and blinks an alert).
    void _andon_tick();

    State state() const { return state_; }
    QString message() const { return msg_; }
    QString cause() const { return cause_; }
    int dom_fails() const { return dom_fails_; }
    // The label as the next tick shows it.
    QString label_text() const;
    QString label_color() const;

private:
    void back_to_ok();

    PaneView* view_;
    State state_ = State::Ok;
    QString msg_;
    QString cause_;
    int dom_fails_ = 0;
    bool blink_ = false;
};

}  // namespace tamarisk
