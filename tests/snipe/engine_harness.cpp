#include "snipe/engine_harness.h"

#include "core/bid_log.h"
#include "core/paths.h"
#include "core/workers.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::test {

double jst(const char* local) {
    return *parse_iso(QString::fromLatin1(local) + "+09:00");
}

void FakeTimers::after(int ms, std::function<void()> fn) {
    q_.emplace(std::make_pair(clock_.wall() + ms / 1000.0, seq_++), std::move(fn));
}

void FakeTimers::run_until(double until) {
    while (!q_.empty() && q_.begin()->first.first <= until) {
        auto it = q_.begin();
        const double due = it->first.first;
        auto fn = std::move(it->second);
        q_.erase(it);
        clock_.advance_to(due);
        run_callback(fn);
    }
    clock_.advance_to(until);
}

void FakeSite::read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done) {
    reads << Read{aid, urgent, clock_.wall()};
    EndBids r = answer ? answer(aid) : EndBids{};
    // Like a worker handing its result back to the event loop.
    timers_.after(0, [done = std::move(done), r] { done(r); });
}

bool FakePane::_web_cmd(const QString& cmd) {
    commands << Timed{cmd, clock_.wall()};
    pane::PaneCommand pc = pane::parse_command(cmd);
    parsed << pc;
    if (responder)
        if (auto res = responder(pc); res && cmd_ok) answer(pc.token, *res);
    return cmd_ok;
}

void FakePane::answer(const QString& token, const Json& result) {
    answer_raw(token, QString::fromUtf8(dump_compact(result)));
}

void FakePane::answer_raw(const QString& token, const QString& text) {
    pane::_write_bid_out(data_, token, text);
}

Campaign::Campaign(double start, bool preview) {
    clock.set(start);
    set_time_source(&clock);
    synced_clock().reset_for_tests();
    bid_log().load();  // the fresh data folder has none: an empty log
    log_start_ = int(bid_log().lines().size());
    set_service_port(&service);
    set_account_port(&accounts);
    if (preview) set_run_mode(RunMode::Preview);
    engine = std::make_unique<SnipeEngine>(SnipeEngineConfig{preview, env.data()});
    engine->set_timers(&timers);
    engine->set_site(&site);
    engine->set_view(&view);
    engine->set_pane(&pane);
}

Campaign::~Campaign() {
    engine.reset();
    reset_ports_for_tests();
    set_run_mode(RunMode::Main);
    set_time_source(nullptr);
}

QString Campaign::add(const Json& fields) {
    Json j = {{"id", "x1000000001"}, {"title", "Fender Japan ストラトキャスター ST62"},
              {"amount", 30000},     {"lead", 30},
              {"status", "予約"},    {"fired", false},
              {"acct", "main"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = it.value();
    auto s = Snipe::from_json(j);
    engine->store().put(*s);
    return s->id();
}

QStringList Campaign::log_lines() const {
    return bid_log().lines().mid(log_start_);
}

bool Campaign::logged(const QString& part) const {
    for (const QString& l : log_lines())
        if (l.contains(part)) return true;
    return false;
}

QList<FakePane::Timed> Campaign::commands(const char* verb) const {
    QList<FakePane::Timed> out;
    for (const auto& c : pane.commands)
        if (c.what.startsWith(QLatin1String(verb))) out << c;
    return out;
}

}  // namespace tamarisk::test
