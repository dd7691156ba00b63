// The main window with a big list: 5,000 cached watch rows (data.json) and 1,000 snipe records
// (snipes.json). First the real program on a private Xvfb, a fresh data folder each start and
// every site address a closed local port: the time from its start to the main window mapped,
// its memory 5 s later and its processor share while it idles with the once-a-second refresh.
// Then the window's parts built in this process on the same X server (offscreen without one):
// one refresh pass, one page scrolled and repainted, one full build of the table. Each figure
// is printed beside its goal; nothing is asserted.
//
//   build/bench/window_bench [--starts N] [--idle-s S] [--no-program] [--shot FILE.png]
//
// --starts: how many starts are timed (the first also gives the memory and the idle share);
// --shot: a picture of this process's window after the scrolls, to see what was measured.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_env.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "snipe/snipe_store.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/process_helpers.h"
#include "support/process_tree.h"
#include "support/test_env.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/watch_table.h"
#include "watch/watch_model.h"

extern char** environ;

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int ROWS = 5000;
constexpr int SNIPES = 1000;  // on every fifth row
constexpr int SCREEN_W = 1920, SCREEN_H = 1200;
constexpr int WIN_W = 1600, WIN_H = 1000;
constexpr int REFRESH_PASSES = 200;
constexpr int PAGE_SCROLLS = 100;
constexpr int REBUILDS = 10;

// Goals.
constexpr double SHOWN_GOAL_MS = 2000;
constexpr double RSS_GOAL_MB = 250;
constexpr double IDLE_CPU_GOAL_PCT = 5;
constexpr double REFRESH_GOAL_MS = 5;
constexpr double SCROLL_GOAL_MS = 16;

// Where the program looks for thumbnails: the closed port the endpoints point at, so that not
// even a thumbnail read leaves the machine.
const char* const IMG_BASE = "http://127.0.0.1:9/img/";
const char* const TITLE_MARK = "タマリスク";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const {
        if (v.empty()) return -1;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double worst() const { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
};

const char* verdict(double value, double goal) {
    return value < 0 ? "not measured" : value <= goal ? "within" : "OVER";
}

// Repeated timings: the median judged, and the worst beside it.
const char* verdict(const Figures& f, double goal) {
    if (f.v.empty()) return "not measured";
    if (f.median() > goal) return "OVER";
    return f.worst() <= goal ? "within (worst too)" : "within (worst OVER)";
}

// --- The list ---------------------------------------------------------------------------------

// Titles as sellers write them: brand, model, then selling points until about 40 characters.
constexpr const char* BRANDS[] = {"フェンダー", "ギブソン", "ヤマハ", "アイバニーズ", "エピフォン",
                                  "グレコ",     "トーカイ", "ESP",    "グレッチ",     "フェルナンデス"};
constexpr const char* MODELS[] = {"ストラトキャスター", "テレキャスター",     "レスポール スタンダード",
                                  "ジャズベース",       "プレシジョンベース", "SG スペシャル",
                                  "ES-335 セミアコ",    "ジャガー",           "ムスタング"};
constexpr const char* POINTS[] = {"Made in Japan", "1990年代",         "美品",         "ハードケース付き",
                                  "動作確認済み",  "1円スタート",      "サンバースト", "送料無料",
                                  "希少",          "国産ヴィンテージ", "改造あり",     "ネック反りなし"};

std::string aid(int i) {
    return "x" + std::to_string(1'100'000'000LL + int64_t(i) * 173'171);
}

std::string title(std::mt19937& rng) {
    auto pick = [&rng](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    QString t = QString::fromStdString(pick(BRANDS) + " " + pick(MODELS));
    while (t.size() < 38) {
        const QString point = QString::fromStdString(pick(POINTS));
        if (!t.contains(point)) t += " " + point;
    }
    return t.left(40).trimmed().toStdString();
}

std::string remain_text(double secs) {
    if (secs >= 86400) return std::to_string(int(secs / 86400)) + "日";
    if (secs >= 3600) return std::to_string(int(secs / 3600)) + "時間";
    return std::to_string(std::max(1, int(secs / 60))) + "分";
}

// ROWS watch rows ending from first_end_s to just under 8 days after now, and SNIPES records
// on every fifth row: leads of 30–120 s, budgets above the price except every 40th, which the
// price has passed.
struct BigList {
    Json rows = Json::array();
    Json snipes = Json::array();
};

BigList make_list(double now, double first_end_s) {
    std::mt19937 rng(20250804);
    std::uniform_real_distribution<double> ends(first_end_s, 7.9 * 86400.0);
    // In the order of their ends, as the watch list is read and shown.
    std::vector<double> end_at(ROWS);
    for (double& e : end_at) e = now + ends(rng);
    std::sort(end_at.begin(), end_at.end());
    BigList l;
    for (int i = 0; i < ROWS; ++i) {
        const double end = end_at[size_t(i)];
        const int64_t price = 1000 + int64_t(rng() % 1500) * 100;
        Json r = {{"id", aid(i)},
                  {"title", title(rng)},
                  {"price", price},
                  {"bids", int(rng() % 40)},
                  {"img", IMG_BASE + std::to_string(i) + ".jpg"},
                  {"rem", remain_text(end - now)},
                  {"end_iso", iso_jst(end).toStdString()},
                  {"end_checked_e", now - 60},
                  {"seller", "seller_" + std::to_string(rng() % 900)}};
        if (i % 2 == 0) {
            r["seller_pct"] = 90.0 + double(rng() % 101) / 10.0;
            r["seller_count"] = int(rng() % 3000);
        }
        l.rows.push_back(r);
    }
    for (int k = 0; k < SNIPES; ++k) {
        const Json& r = l.rows[size_t(k) * 5];
        const int64_t price = r["price"].get<int64_t>();
        const int64_t amount = k % 40 == 7 ? price - 500 : price + 1000 + int64_t(rng() % 500) * 100;
        l.snipes.push_back(Json{{"id", r["id"]},
                                {"title", r["title"]},
                                {"amount", amount},
                                {"lead", 30 + int(rng() % 91)},
                                {"status", "予約"},
                                {"acct", "main"},
                                {"end_iso", r["end_iso"]},
                                {"added_at", iso_jst(now - 86400.0 * (rng() % 10)).toStdString()}});
    }
    return l;
}

// --- A private X server -----------------------------------------------------------------------

// Xvfb picks a free display and writes its number to a pipe; DISPLAY points at it.
pid_t start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    return pid;
}

// Sees top-level windows being mapped on the X server, as they happen: the main window is the
// one whose name holds the program's name. A name set only after the map is caught too.
class MapWatch {
public:
    bool open() {
        c_ = xcb_connect(nullptr, nullptr);
        if (!c_ || xcb_connection_has_error(c_)) return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        net_wm_name_ = atom("_NET_WM_NAME");
        utf8_ = atom("UTF8_STRING");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        return !xcb_connection_has_error(c_);
    }
    ~MapWatch() {
        if (c_) xcb_disconnect(c_);
    }

    // The moment the main window was mapped; nullopt when the time ran out or gone() said so.
    std::optional<Clock::time_point> wait_main(int timeout_ms, const std::function<bool()>& gone) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (Clock::now() < deadline && !xcb_connection_has_error(c_)) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
                const Clock::time_point at = Clock::now();
                xcb_window_t w = 0;
                bool check = false;
                const uint8_t type = ev->response_type & 0x7f;
                if (type == XCB_MAP_NOTIFY) {
                    w = reinterpret_cast<xcb_map_notify_event_t*>(ev)->window;
                    check = true;
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
                    mapped_.push_back(w);
                } else if (type == XCB_UNMAP_NOTIFY) {
                    w = reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window;
                    mapped_.erase(std::remove(mapped_.begin(), mapped_.end(), w), mapped_.end());
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    auto* pe = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                    w = pe->window;
                    check = (pe->atom == XCB_ATOM_WM_NAME || pe->atom == net_wm_name_) &&
                            std::find(mapped_.begin(), mapped_.end(), w) != mapped_.end();
                }
                std::free(ev);
                if (check && name_of(w).contains(QString::fromUtf8(TITLE_MARK))) return at;
            }
            if (gone()) return std::nullopt;
            ::poll(&p, 1, 5);
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    QString property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, 1024), nullptr);
        QString out;
        if (r && xcb_get_property_value_length(r) > 0)
            out = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                    xcb_get_property_value_length(r));
        std::free(r);
        return out;
    }
    QString name_of(xcb_window_t w) {
        const QString net = property(w, net_wm_name_, utf8_);
        return net.isEmpty() ? property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) : net;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t net_wm_name_ = 0, utf8_ = 0;
    std::vector<xcb_window_t> mapped_;
};

// --- The real program -------------------------------------------------------------------------

std::string read_proc(pid_t pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// VmRSS in MB; -1 when the process is gone.
double rss_mb(pid_t pid) {
    const std::string s = read_proc(pid, "status");
    const size_t at = s.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtod(s.c_str() + at + 6, nullptr) / 1024.0;
}

// utime + stime in clock ticks; -1 when the process is gone.
long long cpu_ticks(pid_t pid) {
    const std::string s = read_proc(pid, "stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    unsigned long long ut = 0, st = 0;
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
    if (std::sscanf(s.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut,
                    &st) != 2)
        return -1;
    return (long long)(ut + st);
}

struct ProgramRun {
    double shown_ms = -1;
    double rss = -1;
    double pane_rss = -1;
    double cpu_pct = -1;
    QString trouble;
};

// One start of the program in a fresh data folder with the big list. measure: after the window
// is shown, the memory 5 s later and the processor share over idle_s seconds.
ProgramRun run_program(DescendantSweep& sweep, bool measure, int idle_s) {
    ProgramRun out;
    TempEnv env;
    use_unreachable_endpoints(env.root());
    // An hour at least: nothing ends, and no snipe fires, while the program is measured.
    const BigList list = make_list(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 3600.0);
    if (!_save_json(env.file(QString::fromLatin1(WATCH_CACHE_FILE)), Json{{"rows", list.rows}}) ||
        !_save_json(env.file(QString::fromLatin1(SNIPES_FILE)), list.snipes)) {
        out.trouble = "the data folder could not be written";
        return out;
    }
    MapWatch maps;
    if (!maps.open()) {
        out.trouble = "no X connection";
        return out;
    }

    const QByteArray exe = QFile::encodeName(tamarisk_exe());
    const QByteArray log = QFile::encodeName(env.root() + "/tamarisk.log");
    const char* argv[] = {exe.constData(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const Clock::time_point t0 = Clock::now();
    const int rc = posix_spawn(&pid, exe.constData(), &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        out.trouble = "could not start " + QString::fromLocal8Bit(exe);
        return out;
    }

    bool ended = false;
    auto gone = [&] {
        if (!ended && ::waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
        return ended;
    };
    if (auto shown = maps.wait_main(30000, gone)) {
        out.shown_ms = std::chrono::duration<double, std::milli>(*shown - t0).count();
        if (measure) {
            QThread::sleep(5);
            out.rss = rss_mb(pid);
            for (pid_t d : descendants()) {
                const auto args = cmdline(d);
                if (std::find(args.begin(), args.end(), "--web-pane") != args.end()) out.pane_rss = rss_mb(d);
            }
            const long long before = cpu_ticks(pid);
            const Clock::time_point w0 = Clock::now();
            QThread::sleep(unsigned(idle_s));
            const long long after = cpu_ticks(pid);
            const double wall_s = ms_since(w0) / 1000.0;
            if (before >= 0 && after >= before)
                out.cpu_pct = 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / wall_s;
        }
    } else {
        out.trouble = ended ? "the program ended before its window was shown (see its log)"
                            : "no main window within 30 s";
    }

    // The orderly close, as on a termination signal; then whatever it left behind.
    if (!gone()) {
        ::kill(pid, SIGTERM);
        const Clock::time_point k0 = Clock::now();
        while (!gone() && ms_since(k0) < 20000) QThread::msleep(50);
        if (!gone()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    sweep.kill_new();
    if (!out.trouble.isEmpty()) {
        QFile f(env.root() + "/tamarisk.log");
        const QString tail =
            f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(600)).trimmed() : "";
        if (!tail.isEmpty()) out.trouble += "\n    log: " + QString(tail).replace('\n', "\n    log: ");
    }
    return out;
}

// --- The window in this process ---------------------------------------------------------------

const double NOW = jst("2025-08-04T12:00:00");

// A main window with the list over a real watch model, fake time, fake snipe records and a
// fake pane; thumbnails come at once (a small picture for each).
struct WindowRig {
    WindowRig() : model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo}) {
        model.set_timers(&time);
        model.hooks().worker = [](std::function<void()> fn) { fn(); };
        model.hooks().sleep = [](double) {};
        model.hooks().cooling = [] { return false; };
        model.hooks().fetch_thumb = [](const QString&) -> std::optional<QImage> {
            QImage img(120, 90, QImage::Format_RGB32);
            img.fill(QColor(0x8a, 0x6d, 0x4b));
            return img;
        };
        table = std::make_unique<WatchTable>(win, TableLinks{model, snipes, nullptr, {}, {}, {}, {}, false}, ui,
                                             [] {});
        model.set_view(table.get());
        table->set_now([this] { return time.wall(); });
    }
    ~WindowRig() { model.set_view(nullptr); }

    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    TempEnv env;
    FakeTime time{NOW};
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    WatchModel model;
    MainWindow win;
    Json ui = Json::object();
    std::unique_ptr<WatchTable> table;
};

struct WindowFigures {
    double first_build = -1;
    Figures builds, refresh, refresh_painted, scroll;
    int page_rows = 0, visible = 0, viewport_h = 0;
    QString trouble;
};

WindowFigures measure_window(const QString& shot) {
    WindowFigures f;
    WindowRig r;
    // The first rows end within minutes, so their remaining time changes while the passes run
    // (none ends before the last pass).
    const BigList list = make_list(NOW, REFRESH_PASSES + 60.0);
    for (const Json& s : list.snipes) r.snipes.add(s);
    r.model.replace_rows_from_scan(list.rows);

    r.win.resize(WIN_W, WIN_H);
    r.win.move(0, 0);
    r.win.show();
    const Clock::time_point e0 = Clock::now();
    while (!(r.win.windowHandle() && r.win.windowHandle()->isExposed()) && ms_since(e0) < 10000) r.settle();
    r.settle();

    Clock::time_point t0 = Clock::now();
    r.table->rebuild();
    f.first_build = ms_since(t0);
    r.settle();
    for (int i = 0; i < REBUILDS; ++i) {
        t0 = Clock::now();
        r.table->rebuild();
        f.builds.add(ms_since(t0));
        r.settle();
    }
    GridView* view = r.table->view();
    QScrollBar* bar = view->verticalScrollBar();
    f.page_rows = r.table->model()->rowCount();
    f.viewport_h = view->viewport()->height();
    f.visible = int(view->visible_ids().size());
    if (f.page_rows == 0) {
        f.trouble = "the table holds no rows";
        return f;
    }

    // Thumbnails for the whole page, as after the user has looked through it once.
    for (int v = 0;; v += f.viewport_h) {
        bar->setValue(std::min(v, bar->maximum()));
        r.table->load_images();
        r.settle();
        if (v >= bar->maximum()) break;
    }
    bar->setValue(0);
    r.settle();

    // The once-a-second refresh, the clock one second on each pass.
    for (int i = 0; i < REFRESH_PASSES; ++i) {
        r.time.advance_to(r.time.wall() + 1.0);
        t0 = Clock::now();
        r.table->refresh_snipe_status();
        r.table->refresh_time_cells();
        r.table->_update_war_panel();
        f.refresh.add(ms_since(t0));
        r.settle();  // the cells it changed are painted here
        f.refresh_painted.add(ms_since(t0));
    }

    // One page down at a time, back to the top after the last.
    for (int i = 0; i < PAGE_SCROLLS; ++i) {
        const int v = bar->value();
        const int next = v >= bar->maximum() ? 0 : std::min(v + view->viewport()->height(), bar->maximum());
        t0 = Clock::now();
        bar->setValue(next);
        view->viewport()->repaint();
        f.scroll.add(ms_since(t0));
        r.settle();
    }
    if (!shot.isEmpty()) r.win.grab().save(shot);
    return f;
}

// --- Report -----------------------------------------------------------------------------------

void line(const char* what, const QString& value, const QString& goal, const char* v) {
    std::printf("  %-36s %-42s %-16s %s\n", what, qPrintable(value), qPrintable(goal), v);
}

QString ms_text(double ms) {
    return QString::number(ms, 'f', ms < 10 ? 2 : ms < 100 ? 1 : 0) + " ms";
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    int starts = 3, idle_s = 20;
    bool program = true;
    QString shot;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--starts") && i + 1 < argc)
            starts = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--idle-s") && i + 1 < argc)
            idle_s = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-program"))
            program = false;
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
    }

    const pid_t xvfb = start_xvfb();
    qputenv("QT_QPA_PLATFORM", xvfb > 0 ? "xcb" : "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    qputenv("NO_AT_BRIDGE", "1");
    {
        // Gone before the X server is: a connection that breaks under it would abort us.
        QApplication app(argc, argv);
        bench::build_tree_programs();
        DescendantSweep sweep;  // after the X server: it stays; the program's children do not

        std::printf("window_bench: %d watch rows (data.json), %d snipe records (snipes.json)\n", ROWS,
                    SNIPES);
        std::printf("X server: %s\n\n",
                    xvfb > 0 ? qPrintable("private Xvfb " + qEnvironmentVariable("DISPLAY") +
                                          QStringLiteral(" (%1x%2)").arg(SCREEN_W).arg(SCREEN_H))
                             : "none (Xvfb did not start): the program is not measured, "
                               "the window runs offscreen");
        std::fflush(stdout);

        if (program && xvfb > 0) {
            std::printf("the program (%s), a fresh data folder each start, every site address unreachable:\n",
                        qPrintable(QDir::cleanPath(tamarisk_exe())));
            Figures shown;
            ProgramRun measured;
            QStringList each;
            for (int i = 0; i < starts; ++i) {
                ProgramRun run = run_program(sweep, i == 0, idle_s);
                if (!run.trouble.isEmpty()) std::printf("  start %d: %s\n", i + 1, qPrintable(run.trouble));
                if (run.shown_ms >= 0) {
                    shown.add(run.shown_ms);
                    each << QString::number(run.shown_ms, 'f', 0);
                }
                if (i == 0) measured = run;
            }
            line("start to main window shown",
                 shown.v.empty() ? QStringLiteral("—")
                                 : ms_text(shown.median()) + " median (" + each.join(", ") + ")",
                 "goal <= 2000 ms", verdict(shown, SHOWN_GOAL_MS));
            line("main-process RSS 5 s after shown",
                 measured.rss < 0 ? QStringLiteral("—") : QString::number(measured.rss, 'f', 0) + " MB",
                 "goal <= 250 MB", verdict(measured.rss, RSS_GOAL_MB));
            line(qPrintable(QStringLiteral("idle CPU of the main process, %1 s").arg(idle_s)),
                 measured.cpu_pct < 0 ? QStringLiteral("—")
                                      : QString::number(measured.cpu_pct, 'f', 2) + " % of one core",
                 "goal <= 5 %", verdict(measured.cpu_pct, IDLE_CPU_GOAL_PCT));
            if (measured.pane_rss >= 0)
                std::printf("  (the browser pane, a child process, not counted: RSS %.0f MB)\n",
                            measured.pane_rss);
            std::printf("\n");
            std::fflush(stdout);
        }

        const WindowFigures w = measure_window(shot);
        std::printf(
            "the window in this process (%dx%d; the page holds %d of the rows, %d on screen, viewport "
            "%d px):\n",
            WIN_W, WIN_H, w.page_rows, w.visible, w.viewport_h);
        if (!w.trouble.isEmpty()) std::printf("  %s\n", qPrintable(w.trouble));
        auto spread = [](const Figures& f) {
            return ms_text(f.median()) + " median, " + ms_text(f.worst()) + " worst (" +
                   QString::number(f.v.size()) + ")";
        };
        line("one refresh pass", spread(w.refresh), "goal <= 5 ms", verdict(w.refresh, REFRESH_GOAL_MS));
        line("  the same with its repaint", spread(w.refresh_painted), "", "for information");
        line("scroll by one page, repainted", spread(w.scroll), "goal <= 16 ms",
             verdict(w.scroll, SCROLL_GOAL_MS));
        line("full table build (rebuild)", ms_text(w.first_build) + " first; " + spread(w.builds), "",
             "for information");
        std::printf("\nrepeated timings: the verdict judges the median and says where the worst stands.\n");
        std::fflush(stdout);
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
