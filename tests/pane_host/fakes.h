#pragma once
// Stand-ins for the pane host's contacts: a clock and timers that advance only when told, a
// pane process whose life the test decides, a display with one window, and recorders for the
// main window, the snipes and the watch rows.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/forward.h"
#include "pane_host/host_seams.h"
#include "pane_host/pane_proc.h"

namespace tamarisk::test {

// Wall and monotonic time that move only with advance(); timers fire in due order.
class FakeTime : public TimeSource, public Timers {
public:
    explicit FakeTime(double start_wall) : wall_(start_wall) { set_time_source(this); }
    ~FakeTime() override { set_time_source(nullptr); }
    double wall() const override { return wall_; }
    double mono() const override { return wall_ - 1.0e9; }
    void after(int ms, std::function<void()> fn) override {
        q_.emplace(std::make_pair(wall_ + ms / 1000.0, seq_++), std::move(fn));
    }
    // Moves time forward, running every timer that falls due on the way.
    void advance(double seconds) {
        const double end = wall_ + seconds;
        while (!q_.empty() && q_.begin()->first.first <= end + 1e-9) {
            auto it = q_.begin();
            wall_ = std::max(wall_, it->first.first);
            auto fn = std::move(it->second);
            q_.erase(it);
            fn();
        }
        wall_ = end;
    }
    void advance_ms(int ms) { advance(ms / 1000.0); }

private:
    double wall_;
    long seq_ = 0;
    std::multimap<std::pair<double, long>, std::function<void()>> q_;
};

struct FakeProc : PaneProc {
    qint64 pid_;
    bool running_ = true;
    int code_ = 0;
    int terms = 0, kills = 0;
    // Called while the host waits for the end (the close): may end the process.
    std::function<void(FakeProc&)> on_wait;
    explicit FakeProc(qint64 pid) : pid_(pid) {}
    qint64 pid() const override { return pid_; }
    bool running() const override { return running_; }
    int exit_code() const override { return code_; }
    void terminate() override { ++terms; }
    void kill() override {
        ++kills;
        end(9);
    }
    void stop(int) override { ++terms; }
    bool wait_finished(int) override {
        if (on_wait) on_wait(*this);
        return !running_;
    }
    void end(int code) {
        running_ = false;
        code_ = code;
    }
};

struct FakeProcs : PaneProcFactory {
    QList<std::shared_ptr<FakeProc>> started;
    QList<PaneLaunch> launches;
    bool fail = false;
    qint64 next_pid = 40000;
    std::shared_ptr<PaneProc> start(const PaneLaunch& l, QString* err) override {
        if (fail) {
            *err = QStringLiteral("cannot start");
            return nullptr;
        }
        launches << l;
        auto p = std::make_shared<FakeProc>(next_pid++);
        started << p;
        return p;
    }
    FakeProc& last() { return *started.last(); }
};

// A display where the window of a process can appear, be adopted, vanish or freeze.
struct FakeWindows : PaneWindowHost {
    bool embedding = true;
    std::map<qint64, quint64> windows;  // pid → window id, found by title
    QList<quint64> existing;            // windows that still exist
    QList<quint64> frozen;
    QList<quint64> adopted_ids;
    int releases = 0, moves = 0;
    bool available() const override { return embedding; }
    std::optional<quint64> find(qint64 pid) override {
        auto it = windows.find(pid);
        if (it == windows.end() || !existing.contains(it->second)) return std::nullopt;
        return it->second;
    }
    bool alive(quint64 w) override { return existing.contains(w); }
    bool hung(quint64 w) override { return frozen.contains(w); }
    bool adopt(quint64 w) override {
        adopted_ids << w;
        return existing.contains(w);
    }
    void release() override { ++releases; }
    void moved() override { ++moves; }
    void show(qint64 pid, quint64 w) {
        windows[pid] = w;
        existing << w;
    }
};

struct RecordingView : PaneView {
    QStringList titles;
    int bells = 0, reclaims = 0;
    QString lamp_text, lamp_color;
    void show_lamp(const QString& t, const QString& c) override {
        lamp_text = t;
        lamp_color = c;
    }
    void set_alert_title(const QString& m) override { titles << m; }
    void bell() override { ++bells; }
    void reclaim_focus() override { ++reclaims; }
};

struct RecordingBrowser : BrowserOpener {
    QList<QStringList> opened;
    void open_in_chrome(const QStringList& urls) override { opened << urls; }
};

struct RecordingMainView : MainViewPort {
    QStringList statuses;
    QList<QPair<QString, QString>> notices;
    void set_status(const QString& t) override { statuses << t; }
    void _notice(const QString& title, const QString& text) override { notices << qMakePair(title, text); }
};

struct FakeSnipes : SnipePort {
    QList<SnipeBrief> briefs;
    bool campaign = false;
    QStringList rehearsed;
    QList<SnipeBrief> snipe_briefs() override { return briefs; }
    bool any_campaign_active() override { return campaign; }
    void mark_rehearsed(const QString& aid) override {
        rehearsed << aid;
        for (SnipeBrief& b : briefs)
            if (b.aid == aid) b.rehearsed = true;
    }
};

struct FakeWatch : WatchListPort {
    QStringList rows;
    QStringList removed;
    QList<Json> updates;
    QStringList urls;
    int changed_reply = 0;
    int end_reads = 0;
    int apply_quick_updates(const Json& u) override {
        updates << u;
        return changed_reply;
    }
    QStringList watch_row_ids() override { return rows; }
    void remove_gone_rows(const QStringList& ids) override { removed << ids; }
    void pane_url_changed(const QString& url) override { urls << url; }
    void _refresh_end_urgent(const QString&) override { ++end_reads; }
};

}  // namespace tamarisk::test
