/*
 * Collects readings from the running parts into one HealthInputs, turns them into a report and
 * delivers it to the health file, the self-check window or both. The periodic path runs from
 * _health_loop through _write_health_file to write_report. The button path is _self_check, which
 * builds one report and uses it for the file and the window alike. In preview a report can still
 * be built and shown, but the file is not written and the loop does not run. Failures while
 * gathering or writing go to quiet, so they stop neither path.
 */
#include "app/health_wiring.h"

#include <QPushButton>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "pane_host/pane_host.h"
#include "snipe/paid_tracker.h"
#include "snipe/snipe_book.h"
#include "ui/health_dialog.h"
#include "watch/watch_model.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

constexpr qsizetype WEBDIAG_TAIL = 100000;
constexpr qsizetype ERRORS_TAIL = 200000;
const char* const REHEARSAL_LABEL = "調子しらべ";

// The end of a text file; nullopt when it cannot be read.
std::optional<QString> tail_of(const QString& path, qsizetype chars) {
    // The whole file is read and decoded before the cut, so the limit counts QString characters,
    // not bytes, and bounds the text passed on, not the reading. With a limit of 100000, a text of
    // 150000 loses its first 50000 and a shorter one stays whole.
    std::optional<QByteArray> bytes = read_file(path);
    if (!bytes) return std::nullopt;
    return from_utf8_lossy(*bytes).right(chars);
}

}  // namespace

HealthWiring::HealthWiring(HealthLinks links) : l_(links) {}

HealthWiring::~HealthWiring() = default;

void HealthWiring::attach(QWidget* win, QPushButton* health_button) {
    win_ = win;
    if (!health_button) return;
    // timer_ctx_ is the connection's context, so the click handler is cut when this object goes,
    // even if the button lives on.
    QObject::connect(health_button, &QPushButton::clicked, &timer_ctx_,
                     [this] { run_callback([this] { _self_check(); }); });
}

HealthInputs HealthWiring::gather() {
    HealthInputs in;
    in.preview = l_.preview;
    in.now = now_synced_e();
    in.wall_now = time_source().wall();
    // Each input on its own: one that fails leaves its section with nothing to say.
    auto take = [](const char* tag, const std::function<void()>& fn) {
        // What fn stored before it threw stays: if the arm snapshot fails, arm_alive is already
        // set and the three times keep their defaults.
        try {
            fn();
        } catch (...) {
            quiet(QStringLiteral("health:") + QLatin1String(tag), error_from_current());
        }
    };
    take("arm", [&] {
        in.arm_alive = l_.pane._firing_arm_alive();
        const ArmEvidence arm = l_.pane.snapshot().arm;
        in.arm_ok_at = arm.ok_at;
        in.arm_ipc_ok_at = arm.ipc_ok_at;
        in.arm_fail_at = arm.fail_at;
    });
    take("webdiag",
         [&] { in.webdiag = tail_of(data_path(QString::fromLatin1(pane::WEBDIAG)), WEBDIAG_TAIL); });
    // Set to true as the last step of the reading, so that a clock that failed is not taken for
    // one with its default offset.
    in.clock_read = false;
    take("clock", [&] {
        const ClockSnapshot clock = synced_clock().snapshot();
        in.clock_offset = clock.offset;
        in.clock_synced = clock.synced;
        in.clock_read = true;
    });
    take("snipes", [&] {
        for (const Snipe& s : l_.snipes.store().records())
            if (s.is_live()) in.live_ends << s.end_e();
    });
    take("paid", [&] { in.unpaid = l_.tracker.unpaid_count(); });
    take("errors", [&] {
        // An unreadable error log becomes empty text, while webdiag above receives the optional as
        // tail_of returned it.
        in.errors_log = tail_of(data_path(QStringLiteral("errors.log")), ERRORS_TAIL).value_or(QString());
    });
    take("bid_log", [&] { in.bid_log = bid_log().lines(); });
    take("tomb", [&] { in.tomb = l_.watch.tomb()._tomb(); });
    take("awake", [&] { in.keep_awake_trouble = l_.awake.keep_awake_trouble(); });
    return in;
}

HealthReport HealthWiring::_health_report() {
    // The namespace is spelled out to reach the free function; the bare name would find this
    // member first.
    return tamarisk::_health_report(gather());
}

void HealthWiring::_write_health_file() {
    if (l_.preview) return;
    // Covers building the report; write_report catches its own failures.
    try {
        write_report(_health_report());
    } catch (...) {
        quiet(QStringLiteral("health:file"), error_from_current());
    }
}

void HealthWiring::write_report(const HealthReport& r) {
    if (l_.preview) return;
    try {
        QString err;
        // A refused write returns false with its reason in err, which is noted here; the catch
        // below takes what is thrown on the way.
        if (!write_file_atomic(data_path(QString::fromUtf8(HEALTH_FILE)),
                               health_file_text(r.text, now_synced_e()).toUtf8(), &err))
            quiet(QStringLiteral("health:file"), note(QString::fromUtf8(HEALTH_FILE) + ": " + err));
    } catch (...) {
        quiet(QStringLiteral("health:file"), error_from_current());
    }
}

void HealthWiring::_health_loop() {
    if (l_.preview) return;
    _write_health_file();
    // Scheduled after the write has finished, so runs do not overlap and the 600000 ms count from
    // its end. One call starts one endless chain; a second call would start another beside it.
    timers_->after(HEALTH_EVERY_MS, [this] { _health_loop(); });
}

HealthDialog* HealthWiring::_self_check() {
    // Goes before the report is gathered, so that what the rehearsal has left behind by then is
    // among the readings.
    if (!l_.preview && l_.pane.web_mode()) l_.pane.health()._rehearse_arm(QString::fromUtf8(REHEARSAL_LABEL));
    const HealthReport r = _health_report();
    write_report(r);
    AutostartControl& a = l_.autostart;
    // The last three links stay empty without a service. The others hold a reference to the
    // autostart switch, which must outlive the dialog, as must the service.
    HealthDialogLinks links{[&a] { return a.autostart_on(); }, [&a] { a.toggle_autostart(); }, {}, {}, {}};
    if (MakerService* s = l_.service) {
        links.consent = [s](Consent c) { return s->consent(c); };
        links.set_consent = [s](Consent c, bool on) { s->set_consent(c, on); };
        links.open_terms = [s] { s->open_terms(); };
    }
    return show_health_dialog(win_, _parse_health(r.text), std::move(links));
}

}  // namespace tamarisk
