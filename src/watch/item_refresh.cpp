/*
 * Keeps auction end times, bids, prices and seller ratings fresh by reading item pages in small,
 * spaced batches. A pass fills rows that lack an end, two self-renewing timers re-read visible
 * rows and auctions close to their end, and a separate run completes snipes that have no watch
 * row. Both timers go through one read per id, guarded by a shared in-flight set, whose answer
 * updates the row and the snipe record together. The pass and the fill are chains: each callback
 * schedules the next step, so errors are caught at every step to keep the chain alive or end it
 * properly. Ends are compared with the synced clock, gaps between reads with the PC clock.
 */
#include "watch/item_refresh.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/clock.h"
#include "core/errors.h"
#include "core/workers.h"
#include "site/item_images.h"
#include "snipe/snipe_engine.h"

namespace tamarisk {

namespace {

// The views whose rows come from snipe records: a changed end can move a row between them.
const char* const VIEW_WON = "落札";
const char* const VIEW_ENDED = "終了";

// Finds the first number standing directly before the unit, with optional spaces between. -1 means
// the unit does not occur, which the caller must tell apart from a real 0.
int64_t number_before(const QString& text, const char* unit) {
    // Nine digits at most: a longer run is no remaining time the site would show.
    const QRegularExpression re(QStringLiteral("(\\d{1,9})\\s*") + QString::fromUtf8(unit));
    auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

double pc_now() {
    return time_source().wall();
}

// Empty both for a missing end and for one that does not parse, so callers treat the two alike.
std::optional<double> end_of(const Json& obj) {
    const QString iso = jstr(obj, "end_iso");
    if (iso.isEmpty()) return std::nullopt;
    return parse_iso(iso);
}

// A read that failed counts as one that found nothing.
EndBids or_empty(EndBids r) {
    return r.err.failed() ? EndBids{} : r;
}

}  // namespace

// Turns the page's rough remaining time into a sort key: 1日 2時間 gives 1440 + 120 = 1560. The two
// phrases without digits, "soon" and "today", count as 0 and sort first. Text with none of the
// units gives REM_UNKNOWN, and a known time is capped one below it so that it still sorts ahead of
// the unknown ones.
int64_t rem_minutes(const QString& rem) {
    if (rem.contains(QString::fromUtf8("まもなく")) || rem.contains(QString::fromUtf8("本日"))) return 0;
    const int64_t d = number_before(rem, "日");
    const int64_t h = number_before(rem, "時間");
    const int64_t m = number_before(rem, "分");
    if (d < 0 && h < 0 && m < 0) return REM_UNKNOWN;
    const int64_t total =
        std::max<int64_t>(d, 0) * 1440 + std::max<int64_t>(h, 0) * 60 + std::max<int64_t>(m, 0);
    return std::min(total, REM_UNKNOWN - 1);
}

// Seconds that must pass between two reads of an auction with this many seconds left. Upper bounds
// are inclusive: 600 left gives 70, 601 gives 300. Zero or less is an auction past its end, still
// waiting for a confirming read.
double endsoon_interval(double left) {
    if (left <= 0) return 20.0;
    if (left <= 120) return 25.0;
    if (left <= 600) return 70.0;
    return 300.0;
}

// Fetches on a worker and hands the picture back on the loop. The context pointer is copied first
// so the worker does not need this object; once the context is gone, done is not called.
void ThumbReader::read_thumb(const QString& url, std::function<void(std::optional<QImage>)> done) {
    QPointer<QObject> ctx = ctx_;
    run_on_worker([url, ctx, done = std::move(done)] {
        std::optional<QImage> img = fetch_thumb(url);
        if (ctx) post_to_loop(ctx.data(), [done, img] { done(img); });
    });
}

ItemRefresh::ItemRefresh(bool preview, ItemRefreshRows& rows, SnipeEngine& engine)
    : preview_(preview),
      rows_(rows),
      engine_(engine),
      own_timers_(std::make_unique<QtTimers>(&ctx_)),
      own_site_(std::make_unique<SiteAccess>()),
      own_reader_(std::make_unique<ItemReader>()),
      own_thumbs_(std::make_unique<ThumbReader>()),
      timers_(own_timers_.get()),
      site_(own_site_.get()),
      reader_(own_reader_.get()),
      thumbs_(own_thumbs_.get()) {
    own_site_->set_context(&ctx_);
    own_reader_->set_context(&ctx_);
    own_thumbs_->set_context(&ctx_);
}

ItemRefresh::~ItemRefresh() = default;

// Stored as a bare pointer, as in the setters below: the caller keeps ownership and must keep the
// object alive while it is set. Null goes back to the built-in one.
void ItemRefresh::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

void ItemRefresh::set_site(SiteAccess* s) {
    site_ = s ? s : own_site_.get();
    site_->set_context(&ctx_);
}

void ItemRefresh::set_reader(ItemReader* r) {
    reader_ = r ? r : own_reader_.get();
    reader_->set_context(&ctx_);
}

void ItemRefresh::set_thumbs(ThumbReader* t) {
    thumbs_ = t ? t : own_thumbs_.get();
    thumbs_->set_context(&ctx_);
}

// --- End-time pass -------------------------------------------------------------------------

void ItemRefresh::_load_times() {
    if (preview_) return;
    try {
        // Rows lacking an end time, soonest first by the page's rough remaining time, so that the
        // auctions that matter next get their exact end first.
        std::vector<std::pair<int64_t, QString>> order;
        for (const QString& id : rows_.page_ids()) {
            const Json* r = rows_.row(id);
            if (r && jstr(*r, "end_iso").isEmpty()) order.emplace_back(rem_minutes(jstr(*r, "rem")), id);
        }
        // Stable, so rows with the same rough time keep their page order.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList targets;
        for (const auto& [mins, id] : order) {
            if (targets.size() >= TIMES_PER_PASS) break;
            targets << id;
        }
        if (targets.isEmpty()) return;
        // Raising the generation makes a pass that is still running stop at its next step. With no
        // targets the line is not reached and the older pass goes on.
        pass_step(++pass_gen_, targets, 0, 0);
    } catch (...) {
        quiet(QStringLiteral("_load_times"), error_from_current());
    }
}

// Reads one target, then schedules itself for the one after it. `next` is the position in targets,
// `reads` counts only the reads made, since skipped ids do not advance it.
void ItemRefresh::pass_step(int gen, QStringList targets, int next, int reads) {
    try {
        // A newer pass has its own targets: this one ends here.
        if (gen != pass_gen_) return pass_finish();
        // Checked again at each step because time has passed since the targets were chosen: the
        // row may be gone, may have gained an end, or may be being read by _fetch_one_end.
        while (next < targets.size()) {
            const QString& id = targets[next];
            const Json* r = rows_.row(id);
            if (r && jstr(*r, "end_iso").isEmpty() && !in_flight_.contains(id)) break;
            ++next;
        }
        if (next >= targets.size()) return pass_finish();
        const QString id = targets[next];
        site_->read_endbids(id, false, [this, gen, targets, next, reads, id](EndBids r) {
            try {
                pass_apply(id, or_empty(std::move(r)));
                if ((reads + 1) % TIMES_REDRAW_EVERY == 0) rows_._refresh_time_cells();
            } catch (...) {
                quiet(QStringLiteral("_load_times:apply"), error_from_current());
            }
            // Placed after the try block so that an answer that fails to apply costs one row and
            // not the rest of the pass.
            timers_->after(TIMES_PASS_GAP_MS, [this, gen, targets, next, reads] {
                pass_step(gen, targets, next + 1, reads + 1);
            });
        });
    } catch (...) {
        quiet(QStringLiteral("_load_times:step"), error_from_current());
        pass_finish();
    }
}

// Writes only what the page really gave: a usable end with its bids, a positive price, a seller if
// present. Other values in the row stay as they were. The row is looked up anew because it may
// have gone during the read.
void ItemRefresh::pass_apply(const QString& aid, const EndBids& r) {
    Json* row = rows_.row(aid);
    if (!row) return;  // removed while the page was read
    if (!r.end_iso.isEmpty() && parse_iso(r.end_iso)) {
        (*row)["end_iso"] = to_json(r.end_iso);
        (*row)["bids"] = r.bids;
    }
    if (r.price > 0) (*row)["price"] = r.price;
    if (r.seller) {
        (*row)["seller_pct"] = r.seller->pct;
        (*row)["seller_count"] = r.seller->count;
    }
}

// Also runs for a pass that was overtaken or failed, so the ends it had already read are saved.
void ItemRefresh::pass_finish() {
    try {
        rows_._save_cache();
        rows_._refresh_time_cells();
    } catch (...) {
        quiet(QStringLiteral("_load_times:save"), error_from_current());
    }
}

// --- Visible rows ending within 30 minutes --------------------------------------------------

void ItemRefresh::_refresh_visible() {
    // In preview the timer at the bottom is not set either, so the cycle never starts. Otherwise
    // each outside call starts a cycle of its own.
    if (preview_) return;
    try {
        const double now = now_synced_e();
        const double pc = pc_now();
        int started = 0;
        for (const QString& id : rows_.visible_ids()) {
            if (started >= VISIBLE_PER_RUN) break;
            const Json* r = rows_.row(id);
            if (!r) continue;
            auto end = end_of(*r);
            if (!end || *end - now <= 0 || *end - now > VISIBLE_WITHIN_S) continue;
            auto last = visible_last_.constFind(id);
            if (last != visible_last_.constEnd() && pc - *last < VISIBLE_GAP_S) continue;
            // Stamped before the read, so a failed read also waits out VISIBLE_GAP_S before the
            // row is tried again.
            visible_last_[id] = pc;
            _fetch_one_end(id, false);
            ++started;
        }
    } catch (...) {
        quiet(QStringLiteral("_refresh_visible"), error_from_current());
    }
    // Outside the try block: an error in one run must not end the cycle.
    timers_->after(VISIBLE_EVERY_MS, [this] { _refresh_visible(); });
}

// --- Auctions about to end ------------------------------------------------------------------

std::vector<ItemRefresh::Candidate> ItemRefresh::endsoon_due(double now_e, double pc) {
    struct Entry {
        QString id;
        std::optional<double> end;
        bool snipe;
    };
    std::vector<Entry> entries;
    QSet<QString> seen;
    // Snipes are entered before rows, so an id that is both is handled as a snipe. A closed record
    // is skipped without being marked as seen, which lets its watch row come in below as a plain
    // row.
    for (const Snipe& s : engine_.store().records()) {
        if (s.is_terminal() || seen.contains(s.id())) continue;
        seen.insert(s.id());
        // The snipe's own end wins: the engine keeps it up to date near the end.
        auto end = end_of(s.json());
        if (!end) {
            if (const Json* r = rows_.row(s.id())) end = end_of(*r);
        }
        entries.push_back({s.id(), end, true});
    }
    for (const QString& id : rows_.row_ids()) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        const Json* r = rows_.row(id);
        if (r) entries.push_back({id, end_of(*r), false});
    }

    std::vector<Candidate> due;
    for (const Entry& e : entries) {
        if (!e.end) continue;
        const double left = *e.end - now_e;
        if (left > ENDSOON_WITHIN_S) continue;
        if (left <= 0) {
            // An ended snipe is the engine's to check; an ended row only until its end is
            // confirmed by a read made after it, and not for long.
            if (e.snipe || now_e - *e.end >= ENDSOON_AFTER_END_S) continue;
            // one_end_apply stamps end_checked_e with the synced time of the read. For an end at
            // 1000, a read at 990 leaves the row due, while one at 1010 settles it. If a read
            // brings a later end, the row counts as running again.
            const Json* r = rows_.row(e.id);
            if (r && jnum(*r, "end_checked_e") >= *e.end) continue;
        }
        auto last = endsoon_last_.constFind(e.id);
        if (last != endsoon_last_.constEnd() && pc - *last < endsoon_interval(left)) continue;
        due.push_back({e.id, left, e.snipe});
    }
    // A snipe goes before a row that ends at the same moment.
    std::stable_sort(due.begin(), due.end(), [](const Candidate& a, const Candidate& b) {
        // The snipe's key is one second smaller: a snipe with 60 s left gets 59 and precedes a row
        // with 59.5. On equal keys the snipe still wins, because the sort is stable and snipes
        // were entered first.
        return a.left - (a.snipe ? 1 : 0) < b.left - (b.snipe ? 1 : 0);
    });
    // Cuts from the back, so the auctions with the most time left wait for a later run.
    if (due.size() > size_t(ENDSOON_PER_RUN)) due.resize(ENDSOON_PER_RUN);
    return due;
}

// Starts reads for the due auctions and renews its own timer. Rows share a limited number of reads
// in flight; snipes are read urgently and ignore that limit.
void ItemRefresh::_refresh_endsoon() {
    if (preview_) return;
    try {
        const double pc = pc_now();
        int room = std::max(0, ENDSOON_ROWS_IN_FLIGHT - in_flight_count());
        for (const Candidate& c : endsoon_due(now_synced_e(), pc)) {
            if (c.snipe) {
                _fetch_one_end(c.id, true);
            } else if (room > 0) {
                --room;
                _fetch_one_end(c.id, false);
            } else {
                // Left without a stamp, so a row that found no room is still due at the next run.
                continue;
            }
            endsoon_last_[c.id] = pc;
        }
    } catch (...) {
        quiet(QStringLiteral("_refresh_endsoon"), error_from_current());
    }
    timers_->after(ENDSOON_EVERY_MS, [this] { _refresh_endsoon(); });
}

// --- One end read ---------------------------------------------------------------------------

void ItemRefresh::_fetch_one_end(const QString& aid, bool urgent) {
    // A second request for an id being read is dropped, even an urgent one; the answer already on
    // its way serves both.
    if (preview_ || aid.isEmpty() || in_flight_.contains(aid)) return;
    // Entered before the read starts, so one_end_apply finds the id to remove however soon the
    // answer comes.
    in_flight_.insert(aid);
    try {
        site_->read_endbids(aid, urgent, [this, aid](EndBids r) { one_end_apply(aid, std::move(r)); });
    } catch (...) {
        // The read did not start properly; without this the id would stay blocked for later reads.
        in_flight_.remove(aid);
        quiet(QStringLiteral("_fetch_one_end"), error_from_current());
    }
}

// Takes the answer into the row, then into the snipe record, then redraws. The id is released
// first, so an error further down cannot block later reads of it.
void ItemRefresh::one_end_apply(const QString& aid, EndBids r) {
    in_flight_.remove(aid);
    try {
        r = or_empty(std::move(r));
        const double now = now_synced_e();
        // Only an end time that reads as one is taken: a row keeps a usable end over a broken one.
        const std::optional<double> parsed = r.end_iso.isEmpty() ? std::nullopt : parse_iso(r.end_iso);
        const bool has_end = parsed.has_value();
        const double new_end = parsed.value_or(0.0);
        if (Json* row = rows_.row(aid)) {
            if (has_end) {
                (*row)["end_iso"] = to_json(r.end_iso);
                (*row)["end_checked_e"] = now;
                (*row)["bids"] = r.bids;
                if (new_end > now) rows_.forget_ended(aid);
            }
            if (r.price > 0) (*row)["price"] = r.price;
            if (r.seller) {
                (*row)["seller_pct"] = r.seller->pct;
                (*row)["seller_count"] = r.seller->count;
            }
        }
        if (has_end) {
            if (Snipe* s = engine_.store().find(aid)) {
                if (!s->is_terminal()) {
                    // While a burst or an end check is in flight the campaign owns the end time.
                    const Camp* camp = engine_.camp_of(aid);
                    if (!(camp && camp->active)) {
                        // The check time is renewed even when the end is unchanged, but the
                        // records are saved only when the end text differs.
                        s->set_end_verified_e(pc_now());
                        if (s->end_iso() != r.end_iso) {
                            s->set_end_iso(r.end_iso);
                            engine_.save_snipes();
                        }
                    }
                } else if (auto old_end = end_of(s->json())) {
                    // An extension seen after the record was closed; a relisting (far later) is
                    // the revival's business.
                    const double moved = new_end - *old_end;
                    // The end must move forward by less than ENDSOON_WITHIN_S; an equal or earlier
                    // end leaves the closed record as it is.
                    if (moved > 0 && moved < ENDSOON_WITHIN_S) {
                        s->set_end_iso(r.end_iso);
                        engine_.save_snipes();
                    }
                }
            }
        }
        // In the won and ended views a new end may take the row out of the view, so the table is
        // rebuilt; elsewhere redrawing the time cells is enough.
        if (rows_.in_table(aid)) {
            const QString view = rows_.current_view();
            if (view == QString::fromUtf8(VIEW_WON) || view == QString::fromUtf8(VIEW_ENDED))
                rows_.refresh_table();
            else
                rows_._refresh_time_cells();
        }
    } catch (...) {
        quiet(QStringLiteral("_fetch_one_end:apply"), error_from_current());
    }
}

// --- Snipes without a watch row -------------------------------------------------------------

double ItemRefresh::fill_gap(const QString& aid, double now_e) const {
    // The shorter gap applies only to a snipe whose end lies ahead within FILL_SOON_S. A missing,
    // unreadable or past end gets the normal gap.
    const Snipe* s = engine_.store().find(aid);
    auto end = s ? end_of(s->json()) : std::nullopt;
    if (end && *end - now_e > 0 && *end - now_e <= FILL_SOON_S) return FILL_RETRY_SOON_S;
    return FILL_RETRY_S;
}

// Fills title, price, bids and picture of open snipes that have no watch row to take them from.
// Only one run is active at a time; fill_running_ stays set until fill_finish, so each path of the
// chain has to end there.
void ItemRefresh::_fill_snipe_only() {
    if (preview_ || fill_running_) return;
    try {
        const double now = now_synced_e();
        const double pc = pc_now();
        QStringList ids;
        for (const Snipe& s : engine_.store().records()) {
            if (ids.size() >= FILL_PER_RUN) break;
            const QString id = s.id();
            if (s.is_terminal() || rows_.row(id)) continue;
            auto last = fill_last_.constFind(id);
            if (last != fill_last_.constEnd() && pc - *last < fill_gap(id, now)) continue;
            ids << id;
        }
        if (ids.isEmpty()) return;
        fill_running_ = true;
        fill_changed_ = false;
        fill_step(ids, 0);
    } catch (...) {
        quiet(QStringLiteral("_fill_snipe_only"), error_from_current());
        fill_finish();
    }
}

void ItemRefresh::fill_step(QStringList ids, int next) {
    try {
        if (next >= ids.size()) return fill_finish();
        const QString id = ids[next];
        // Stamped before the read, so an item whose read fails waits the full gap. Only an empty
        // page shortens that, in fill_apply.
        fill_last_[id] = pc_now();
        reader_->read_detail(id, false, [this, ids, next, id](ItemDetail d) {
            auto go_on = [this, ids, next] { fill_step(ids, next + 1); };
            try {
                if (d.err.failed()) return go_on();
                fill_apply(id, d, go_on);
            } catch (...) {
                quiet(QStringLiteral("_fill_snipe_only:apply"), error_from_current());
                timers_->after(FILL_GAP_MS, go_on);
            }
        });
    } catch (...) {
        quiet(QStringLiteral("_fill_snipe_only:step"), error_from_current());
        fill_finish();
    }
}

// Copies the page's details into the snipe. Each path must pass go_on on exactly once: without it
// the run would never finish and block later ones, and twice would split the chain.
void ItemRefresh::fill_apply(const QString& aid, const ItemDetail& d, const std::function<void()>& go_on) {
    const int64_t price = d.price.value_or(0);
    if (d.title.isEmpty() && price <= 0) {
        // Nothing on the page (a refused read, a page without the item): try again a minute
        // from now rather than after the full gap.
        fill_last_[aid] = pc_now() + FILL_EMPTY_RETRY_S - fill_gap(aid, now_synced_e());
        timers_->after(FILL_GAP_MS, go_on);
        return;
    }
    Snipe* s = engine_.store().find(aid);
    if (!s) {  // removed while the page was read
        timers_->after(FILL_GAP_MS, go_on);
        return;
    }
    // A title equal to the id is only a placeholder and may be replaced; any other title is kept.
    if (!d.title.isEmpty() && (s->title().isEmpty() || s->title() == s->id())) {
        s->set_title(d.title);
        fill_changed_ = true;
    }
    if (price > 0 && price != s->cur_price()) {
        s->set_cur_price(price);
        fill_changed_ = true;
    }
    // Zero bids are not taken over, so a page without a count cannot wipe a known one.
    if (d.bids > 0 && d.bids != s->cur_bids()) {
        s->set_cur_bids(d.bids);
        fill_changed_ = true;
    }
    if (s->img().isEmpty() && !d.images.isEmpty()) {
        s->set_img(d.images.first());
        fill_changed_ = true;
    }
    const QString img = s->img();
    if (img.isEmpty() || rows_.has_thumb(aid)) {
        timers_->after(FILL_GAP_MS, go_on);
        return;
    }
    // The callback works with the id rather than the record pointer, since the record may be
    // removed while the picture loads.
    thumbs_->read_thumb(img, [this, aid, go_on](std::optional<QImage> pic) {
        try {
            if (pic && !pic->isNull()) rows_._apply_image(aid, *pic);
        } catch (...) {
            quiet(QStringLiteral("_fill_snipe_only:thumb"), error_from_current());
        }
        timers_->after(FILL_GAP_MS, go_on);
    });
}

// Ends the run and clears the flag before saving, so a failed save cannot block the next run.
// Saving and redrawing happen once for the whole run, and only if some record changed.
void ItemRefresh::fill_finish() {
    fill_running_ = false;
    if (!fill_changed_) return;
    fill_changed_ = false;
    try {
        engine_.save_snipes();
        rows_.refresh_table();
    } catch (...) {
        quiet(QStringLiteral("_fill_snipe_only:save"), error_from_current());
    }
}

}  // namespace tamarisk
