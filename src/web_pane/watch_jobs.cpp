// Watch-list jobs: the full read (getwatch:), the quick read, the removal (delwatch:) in the
// fetch window, and the live un-watch detection that only reads what the front window shows.
#include <QRegularExpression>
#include <algorithm>

#include "core/auction_id.h"
#include "core/endpoints.h"
#include "core/text.h"
#include "web_pane/jobs.h"
#include "web_pane/page_scripts.h"
#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {
namespace {

const char EXTRACT_JS[] = "extract";
const char NEXTPAGE_JS[] = "nextpage";
const char GONESCAN_JS[] = "gonescan";
const char WATCHSTATE_JS[] = "watchstate";
const char DELWATCH_TMPL[] = "delwatch";  // the ids travel as its JSON argument
const char DELCONFIRM_JS[] = "delconfirm";
const char BLOCK_JS[] = "block";

const char NOT_SHOWN[] = "裏窓がまだ出ていない（取得を見送り）";

// Each round starts with a 1 s nap, so one page gets up to 12 s of naps to settle.
constexpr int SETTLE_ROUNDS = 12;
// Rounds count both removals and page turns. The limit of 11 turns starts afresh whenever the list
// is reopened, so one pass reaches page 12 at most.
constexpr int DEL_ROUNDS = 24;
constexpr int DEL_MAX_TURNS = 11;
constexpr double SCRIPT_BUDGET_S = 10.0;

QString watchlist_url(int page = 1) {
    QString u = endpoints().auction_main + QStringLiteral("/my/watchlist");
    return page <= 1 ? u : u + QStringLiteral("?page=") + QString::number(page);
}

bool on_watchlist(const QString& url) {
    return url.toLower().contains(endpoints().main_host() + QStringLiteral("/my/watchlist"));
}

// A script that fails counts as "not blocked", so an unreadable page does not by itself report a
// block.
bool page_blocked(WebWin& w) {
    Json a = Json::object();
    a["text"] = BLOCK_TEXT;
    WebResult r = w.eval(script_call(BLOCK_JS, a), SCRIPT_BUDGET_S);
    return r.ok && r.text() == QLatin1String("1");
}

void write_blocked(PaneCore& c, const QString& tag) {
    QString err;
    if (!write_record(c.path(WEBBLOCKED), QString::number(wall_now(), 'f', 3), &err)) pane_quiet(c, tag, err);
}

// After a click on "next": false when the window has left the watch list (a "もっと見る" link
// to a search, a login page), whose items must not be read as watched ones.
bool still_on_watchlist(WebWin& w) {
    // An address that cannot be read counts as still on the list; paging stops here on a known
    // foreign address.
    WebResult u = w.url(SCRIPT_BUDGET_S);
    return !u.ok || on_watchlist(u.text());
}

bool click_next(WebWin& w) {
    WebResult r = w.eval(script_call(NEXTPAGE_JS), SCRIPT_BUDGET_S);
    return r.ok && r.text() == QLatin1String("clicked");
}

// The full read. nullopt when the read failed (it then answers with an empty result).
std::optional<Json> read_all_pages(PaneCore& c, WebWin& w) {
    // The window gets up to 10 s to be shown. Without that, the read gives up before loading
    // anything.
    const double shown_by = mono_now() + 10.0;
    while (!w.shown() && mono_now() < shown_by)
        if (!nap(c, 0.3)) break;
    if (!w.shown()) {
        pane_quiet(c, "_fetch_watchlist", note(NOT_SHOWN));
        return std::nullopt;
    }
    _load(c, w, watchlist_url());
    WatchMerge merged;
    QString nd, url, title;
    int visited = 0;
    int dry = 0;
    for (int page = 0; page < MAX_PAGES; ++page) {
        if (page_blocked(w)) {
            // A list cut short by the block page is not the user's list: the main process keeps
            // its rows and backs off instead of dropping the items it did not get to.
            write_blocked(c, "_fetch_watchlist:blocked");
            return std::nullopt;
        }
        const QString text = _fetch_one_page(c, w);
        ++visited;
        int fresh = 0;
        if (std::optional<Json> ex = parse_extract(text)) {
            // "nd" comes from the first page alone, while url and title follow the latest page
            // that had them.
            if (page == 0) nd = jstr(*ex, "nd");
            if (!jstr(*ex, "url").isEmpty()) url = jstr(*ex, "url");
            if (!jstr(*ex, "title").isEmpty()) title = jstr(*ex, "title");
            fresh = merged.add((*ex)["items"]);
        }
        // A page that brings no new id, or whose answer does not parse, is dry, and two dry pages
        // in a row end the read. With new-id counts 50, 0, 50, 0, 0 the read ends at the fifth
        // page, because the third one reset the counter.
        if (fresh == 0) {
            if (++dry >= 2) break;
        } else {
            dry = 0;
        }
        // Tested before the click, so the window is not turned to a page that the loop would not
        // read.
        if (page + 1 >= MAX_PAGES || c.stopping.load()) break;
        if (!click_next(w)) break;
        if (!nap(c, 2.0)) break;
        // A page still loading after the nap is noted but does not end the read, since
        // _fetch_one_page keeps asking for several rounds.
        if (!w.loaded()) {
            Json extra = Json::object();
            extra["page"] = page;
            extra["shown"] = w.shown();
            _diag_note(c, EV_PAGE_TURN_UNLOADED, c.loop_t0.load(), extra);
        }
        if (!still_on_watchlist(w)) break;
    }
    // The visited count includes dry pages. The early returns above skip this step, so a read that
    // was blocked or not shown leaves the quick read's rotation as it was.
    c.update_quick_rot([visited](QuickRot& r) { r.widen(visited); });
    Json out = Json::object();
    out["url"] = url.toStdString();
    out["title"] = title.toStdString();
    out["nd"] = nd.toStdString();
    out["items"] = merged.items();
    out["body"] = "";
    return out;
}

// The quick read; fills page/page2 of the answer and returns its reason.
QString quick_read(PaneCore& c, Json& page, std::optional<Json>& page2) {
    WebWin* w = c.fetch;
    if (!w) return QStringLiteral("no_window");
    if (!w->shown()) return QStringLiteral("not_shown");
    const QString url = watchlist_url();
    _load(c, *w, url);
    if (!wait_ready(c, *w, 10.0, 0.3)) {
        Json extra = Json::object();
        extra["shown"] = w->shown();
        extra["url"] = url.right(20).toStdString();
        _diag_note(c, EV_LOAD_UNLOADED, c.loop_t0.load(), extra);
        return QStringLiteral("engine_dead");
    }
    nap(c, 0.8);
    std::optional<Json> first = parse_extract(_fetch_one_page(c, *w));
    if (!first) return QStringLiteral("empty");
    page = *first;

    // Works on a copy of the rotation, because a full read may change the shared one while this
    // page loads.
    const QuickRot rot = c.quick_rot();
    if (rot.has_further()) {
        try {
            const int k = rot.k;
            _load(c, *w, watchlist_url(k));
            QString text;
            if (wait_ready(c, *w, 10.0, 0.3)) {
                nap(c, 0.8);
                text = _fetch_one_page(c, *w);
            }
            // A page that did not become ready leaves the text empty and so counts as having no
            // items. With k at 3 that sets max to 2 and sends k back to 2.
            const bool had = _has_items(text);
            c.update_quick_rot([k, had](QuickRot& r) {
                // A full read that widened the rotation meanwhile has the newer word.
                if (r.k == k) r.visited(had);
            });
            if (had) page2 = parse_extract(text);
        } catch (const std::exception& e) {
            // A failure on the further page does not spoil the first one: the reason stays "ok"
            // and the answer goes out without page2.
            pane_quiet(c, "_quick_poll:page2", error_from(e));
        }
    }
    return QStringLiteral("ok");
}

// One removal run; returns its status.
QString remove_items(PaneCore& c, WebWin& w, const QStringList& aids) {
    auto open_list = [&] {
        _load(c, w, watchlist_url());
        wait_ready(c, w, 8.0, 0.2);
        nap(c, 0.8);
    };
    Json args = Json::object();
    Json ids = Json::array();
    for (const QString& id : aids) ids.push_back(id.toStdString());
    args["ids"] = ids;
    const QString tick = script_call(DELWATCH_TMPL, args);

    open_list();
    int64_t total = 0;
    int turns = 0;
    for (int round = 0; round < DEL_ROUNDS && !c.stopping.load(); ++round) {
        WebResult r = w.eval(tick, SCRIPT_BUDGET_S);
        const QString ans = r.ok ? r.text() : QString();
        if (ans.startsWith(QLatin1String("clicked:"))) {
            // The count comes from the page, so it is held between 0 and the number of ids asked
            // for; text that is not a number reads as 0.
            total += std::clamp<int64_t>(ans.mid(8).toLongLong(), 0, int64_t(aids.size()));
            nap(c, 1.2);
            w.eval(script_call(DELCONFIRM_JS), SCRIPT_BUDGET_S);
            nap(c, 2.0);
            if (total >= aids.size()) break;
            // Starts again from the first page for the ids still outstanding, hence the turn count
            // goes back to 0 as well.
            open_list();
            turns = 0;
            continue;
        }
        if (turns >= DEL_MAX_TURNS) break;
        if (!click_next(w)) break;
        ++turns;
        nap(c, 2.5);
        if (!still_on_watchlist(w)) break;
    }
    // A partial removal is reported by its count: two of three ids found gives "clicked:2".
    // "no_checkbox" means that no click was counted on the pages visited.
    return total > 0 ? QStringLiteral("clicked:%1").arg(total) : QStringLiteral("no_checkbox");
}

void write_gone(PaneCore& c, QStringList ids, double now) {
    ids.sort();
    Json out = Json::object();
    out["ts"] = now;
    Json arr = Json::array();
    for (const QString& id : ids) arr.push_back(id.toStdString());
    out["ids"] = arr;
    QString err;
    if (!write_record(c.path(WEBGONE), dump_compact(out), &err)) pane_quiet(c, "_watch:gone", err);
}

}  // namespace

// Reads the same page once a second and keeps the answer with the most items, since a list may
// fill in gradually. Two rounds without a gain end the wait: counts 0, 20, 50, 50, 50 stop after
// the fifth round and return the third answer.
QString _fetch_one_page(PaneCore& c, WebWin& w) {
    QString best, latest;
    int best_n = 0;
    int no_gain = 0;
    for (int i = 0; i < SETTLE_ROUNDS; ++i) {
        if (!nap(c, 1.0)) break;
        WebResult r = w.eval(script_call(EXTRACT_JS), SCRIPT_BUDGET_S);
        const QString ans = r.ok ? r.text() : QString();
        const int n = count_items(ans);
        if (n > best_n) {
            best_n = n;
            best = ans;
            no_gain = 0;
        } else if (best_n > 0 && ++no_gain >= 2) {
            break;
        }
        // Until items show, the latest page is what there is to report (a login page, say).
        if (best_n == 0 && !ans.isEmpty()) latest = ans;
    }
    return best_n > 0 ? best : latest;
}

void _fetch_watchlist(PaneCore& c, WebWin& w, const QString& token, FetchClaim::Owner owner) {
    QByteArray payload;
    {
        // The guard covers the window work alone; its scope ends before the record is written.
        // Both handlers leave the payload empty, which is the failed-read answer.
        FetchGuard guard(c.fetching, owner);
        try {
            if (std::optional<Json> out = read_all_pages(c, w)) payload = dump_compact(*out);
        } catch (const std::exception& e) {
            pane_quiet(c, "_fetch_watchlist", error_from(e));
        } catch (...) {
            pane_quiet(c, "_fetch_watchlist", error_from_current());
        }
    }
    // A failed read still answers its token (with an empty second line), so the main process
    // stops waiting.
    QString err;
    if (!write_record(c.path(WEBWATCH), token.toUtf8() + "\n" + payload, &err))
        pane_quiet(c, "_fetch_watchlist:write", err);
}

void _quick_poll(PaneCore& c, FetchClaim::Owner owner) {
    Json page = Json::object();
    std::optional<Json> page2;
    QString reason;
    {
        FetchGuard guard(c.fetching, owner);
        try {
            reason = quick_read(c, page, page2);
        } catch (const std::exception& e) {
            reason = "err:" + cut_chars(QString::fromUtf8(e.what()), 60);
        } catch (...) {
            reason = QStringLiteral("err:unknown");
        }
    }
    Json out = Json::object();
    out["ts"] = wall_now();
    out["reason"] = reason.toStdString();
    // The pages go out with "ok" alone. Any other reason is written with just the time, so a
    // partial page cannot pass for a reading.
    if (reason == QLatin1String("ok")) {
        out["page"] = page;
        if (page2) out["page2"] = *page2;
    }
    QString err;
    if (!write_record(c.path(WEBQUICK), dump_compact(out), &err)) pane_quiet(c, "_quick_poll:write", err);
}

void _do_delwatch(PaneCore& c, const QString& token, const QStringList& aids_in) {
    // Held until the answer is written, so a second removal waits for the first one to finish.
    std::lock_guard one_at_a_time(c.delwatch_lock);
    QStringList aids = aids_in;
    // remove_items stops when its total reaches the size of this list. A repeated id would raise
    // that target: "a", "a", "b" must count as 2 items, not 3.
    aids.removeDuplicates();
    QString status;
    // Falls back to the front window when there is no fetch window. With neither, the job still
    // writes an error status for its token.
    WebWin* w = c.fetch ? c.fetch : c.front;
    // The removal waits a while for another fetch-window job, then takes the window anyway.
    std::optional<FetchClaim::Owner> owner;
    const double wait_until = mono_now() + 60.0;
    while (!(owner = c.fetching.try_claim(wall_now())) && mono_now() < wait_until)
        if (!nap(c, 0.5)) break;
    if (!owner) owner = c.fetching.claim_anyway(wall_now());
    {
        FetchGuard guard(c.fetching, *owner);
        try {
            status = w ? remove_items(c, *w, aids) : QStringLiteral("ERR no browser window");
        } catch (const std::exception& e) {
            status = "ERR " + QString::fromUtf8(e.what());
        } catch (...) {
            status = QStringLiteral("ERR unknown");
        }
    }
    QString err;
    if (!write_record(c.path(WEBDEL), token + "\n" + status, &err)) pane_quiet(c, "_do_delwatch:write", err);
}

// One step of the detection, in two independent parts: on the watch list it compares the ids with
// the previous scan, and on an item page it compares that item's watch state with the remembered
// one.
void _live_unwatch(PaneCore& c, WebWin& front, GoneMemory& mem, const QString& last_url, double now) {
    if (on_watchlist(last_url)) {
        WebResult r = front.eval(script_call(GONESCAN_JS), 2.0);
        QStringList ids;
        if (r.ok) {
            for (const QString& part : r.text().split(',', Qt::SkipEmptyParts))
                if (auto id = valid_auction_id(part)) ids << *id;
        }
        // A failed script passes an empty list. That reports nothing now, and as the remembered
        // scan it also leaves the next one nothing to compare with.
        const QStringList gone = mem.list_scan(last_url, ids, now);
        if (!gone.isEmpty()) write_gone(c, gone, now);
    } else {
        // Off the list the old scan is dropped, so the first scan after coming back is a new
        // baseline.
        mem.forget_list();
    }

    static const QRegularExpression item_re(QStringLiteral("/jp/auction/([a-z]?\\d{9,})"));
    const QRegularExpressionMatch m = item_re.match(last_url);
    std::optional<QString> aid = m.hasMatch() ? valid_auction_id(m.captured(1)) : std::nullopt;
    if (!aid) {
        mem.forget_item();
        return;
    }
    // A bid job owns the front window: the memory is left as it is.
    if (!c.frontlock.try_lock()) return;
    // The lock is only probed and released at once; the script below runs without it.
    c.frontlock.unlock();
    Json a = Json::object();
    a["aid"] = aid->toStdString();
    WebResult r = front.eval(script_call(WATCHSTATE_JS, a), 2.0);
    // A failed script leaves the item memory untouched, so a Watching state seen earlier can still
    // be compared at the next step.
    if (!r.ok) return;
    if (mem.item_state(*aid, watch_state_of(r.text()))) write_gone(c, {*aid}, now);
}

}  // namespace tamarisk::pane
