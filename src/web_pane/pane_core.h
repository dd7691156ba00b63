#pragma once
// State shared by the pane's command loop, its start-up watcher and its jobs, and the small
// operations they all use: readiness tests, the safe load, the trail and the error record.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>

#include "core/errors.h"
#include "core/json.h"
#include "web_pane/fetch_claim.h"
#include "web_pane/watch_rules.h"
#include "web_pane/web_window.h"

class QWebEngineProfile;

namespace tamarisk::pane {

class PaneCore {
public:
    explicit PaneCore(const QString& data_folder);

    QString data;  // the data folder
    QString path(const QString& name) const { return data + "/" + name; }

    WebWin* front = nullptr;
    WebWin* fetch = nullptr;  // absent when it could not be created
    QWebEngineProfile* profile = nullptr;

    FetchClaim fetching;
    std::timed_mutex frontlock;  // held by bid jobs for their whole run
    std::mutex delwatch_lock;
    QStringList bid_words;  // extra bid-button labels (already filtered)

    // The quick read's further page; the full read widens it to the pages it visited.
    QuickRot quick_rot();
    void update_quick_rot(const std::function<void(QuickRot&)>& change);

    std::atomic<bool> quitting{false};  // windows are being destroyed on purpose
    std::atomic<bool> stopping{false};  // loops end
    std::atomic<double> loop_t0{0.0};   // computer clock when the command loop started

    // Bursts in flight, by auction id: a second sting: for the same item is not started.
    bool begin_sting(const QString& aid);
    void end_sting(const QString& aid);

    // The last target the safe load sent to each window.
    QString last_load(const WebWin* w);
    void set_last_load(const WebWin* w, const QString& url);

    // Closes the windows and ends the browser loop (set by the process start-up).
    std::function<void()> shutdown;

    // Ends the process at once (after the trail record is written).
    [[noreturn]] void exit_now(int code);

private:
    std::mutex mu_;
    QuickRot quick_rot_;
    QSet<QString> stings_;
    QHash<const WebWin*, QString> last_load_;
};

// Clocks of the pane: the computer clock (epoch seconds) for records and freshness, the
// monotonic clock for waits.
double wall_now();
double mono_now();
// Sleeps up to `seconds`; returns early (false) when the pane is stopping.
bool nap(const PaneCore& c, double seconds);
// Waits up to `timeout` s, checking every `step` s, for the window to be ready.
bool wait_ready(const PaneCore& c, WebWin& w, double timeout, double step = 0.2);

// Readiness without waiting; true when unknown, so the caller simply tries.
bool _engine_ready(const WebWin* w);
bool _window_shown(const WebWin* w);
// Trimmed, cut at the first "#", trailing "/" removed, lower-cased.
QString _norm_url(const QString& u);
// The safe load: passes through about:blank when the target is the page already shown (or the
// window is not ready), so the window never stays without its loaded flag.
void _load(PaneCore& c, WebWin& w, const QString& url, double wait = 1.5);

// One start-up trail record with el = now - t0.
void _diag_note(const PaneCore& c, const QString& ev, double t0, const Json& extra = Json::object());

// The pane's error record. An engine that is gone ends the pane with exit code 3; a missing
// file or a transient window error is not recorded; everything else goes to errors.log once
// per tag per hour.
void pane_quiet(PaneCore& c, const QString& tag, const ErrorInfo& e);
void pane_quiet(PaneCore& c, const QString& tag, const QString& text);
ErrorInfo web_error(const QString& err);

// Writes a bid-job result to both result files; write failures go to pane_quiet.
void write_bid_out(PaneCore& c, const QString& token, const QString& text);

}  // namespace tamarisk::pane
