/*
 * Puts a fake clock in as the global time source, starts with an empty bid log and builds the
 * engine on the fakes; the destructor puts the run mode and time source back for the next test.
 * Records go in through the JSON reader, and the log queries count from the line where the
 * campaign began.
 */
#include "snipe/engine_harness.h"

#include "core/bid_log.h"
#include "core/paths.h"

namespace tamarisk::test {

Campaign::Campaign(double start, bool preview) {
    clock.set(start);
    set_time_source(&clock);
    synced_clock().reset_for_tests();
    bid_log().load();  // the fresh data folder has none: an empty log
    log_start_ = int(bid_log().lines().size());
    if (preview) set_run_mode(RunMode::Preview);
    engine = std::make_unique<SnipeEngine>(SnipeEngineConfig{preview, env.data()},
                                           SnipeLinks{pane, view, service, accounts});
    engine->set_timers(&timers);
    engine->set_site(&site);
}

Campaign::~Campaign() {
    // The engine goes while the fake clock is still the time source; plain member destruction
    // would come only after this body.
    engine.reset();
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
