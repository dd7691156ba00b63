/*
 * Sets up the engine's replaceable parts and holds one campaign state per auction id, with helpers
 * the scheduler and settlement call. Saving, outcome reports and the won hook do nothing in
 * preview, while changes to records in memory still happen there.
 */
#include "snipe/snipe_engine.h"

#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"

namespace tamarisk {

// The raw pointers can start at the built-in objects because the header declares ctx_ and the
// owned objects before them.
SnipeEngine::SnipeEngine(SnipeEngineConfig cfg, SnipeLinks links)
    : cfg_(std::move(cfg)),
      links_(links),
      own_timers_(std::make_unique<QtTimers>(&ctx_)),
      own_site_(std::make_unique<SiteAccess>()),
      own_settlement_(std::make_unique<SnipeSettlement>()),
      timers_(own_timers_.get()),
      site_(own_site_.get()),
      view_(&links_.view),
      settlement_(own_settlement_.get()) {
    own_site_->set_context(&ctx_);
}

SnipeEngine::~SnipeEngine() = default;

void SnipeEngine::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

void SnipeEngine::set_site(SiteAccess* s) {
    site_ = s ? s : own_site_.get();
    // A replacement reader gets this engine's context too, as the built-in one did at
    // construction.
    site_->set_context(&ctx_);
}

void SnipeEngine::set_settlement(SnipeSettlement* s) {
    settlement_ = s ? s : own_settlement_.get();
}

QString SnipeEngine::data_file(const QString& name) const {
    return (cfg_.data_dir.isEmpty() ? data_dir() : cfg_.data_dir) + "/" + name;
}

bool SnipeEngine::save_snipes() {
    if (cfg_.preview) return false;
    return store().save();
}

// Creates an idle campaign when the id has none, unlike camp_of, which returns nullptr. Don't keep
// the reference while adding other ids, as that may invalidate it.
Camp& SnipeEngine::_camp(const QString& aid) {
    return camps_[aid];
}

const Camp* SnipeEngine::camp_of(const QString& aid) const {
    auto it = camps_.constFind(aid);
    return it == camps_.constEnd() ? nullptr : &it.value();
}

QString SnipeEngine::title_of(const Snipe& s, int n) const {
    const QString t = s.title();
    return cut_chars(t.isEmpty() ? s.id() : t, n);
}

void SnipeEngine::report_outcome(Snipe& s, const QString& outcome) {
    if (cfg_.preview) return;
    const bool had = s.has("demand_result");
    QString reported = s.demand_result();
    links_.reports._send_result(&reported, s.id(), s.amount(), s.final_price(), outcome);
    // The earlier result goes into the call and may come back changed. It is stored only when
    // non-empty and new, which leaves an absent field absent; saving is up to the caller.
    if (!reported.isEmpty() && (!had || reported != s.demand_result())) s.set_demand_result(reported);
}

void SnipeEngine::record_won(const Snipe& s) {
    if (cfg_.preview) return;
    if (const auto& fn = record_won_fn()) fn(s);
}

SnipeBrief snipe_brief(const Snipe& s) {
    SnipeBrief b;
    b.aid = s.id();
    b.title = s.title();
    b.end_iso = s.end_iso();
    // Clamping to 0..86400 first makes the narrowing to int lossless, even for a damaged record.
    b.lead = int(clamp_lead(s.lead()));
    b.amount = s.amount();
    b.live = s.is_live();
    b.rehearsed = s.rehearsed();
    return b;
}

QList<SnipeBrief> SnipeEngine::snipe_briefs() {
    QList<SnipeBrief> out;
    for (const Snipe& s : store().records()) out << snipe_brief(s);
    return out;
}

bool SnipeEngine::any_campaign_active() {
    for (const Camp& c : camps_)
        if (c.active) return true;
    return false;
}

void SnipeEngine::mark_rehearsed(const QString& aid) {
    if (Snipe* s = store().find(aid)) {
        s->set_rehearsed(true);
        save_snipes();
    }
}

}  // namespace tamarisk
