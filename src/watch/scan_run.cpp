/*
 * Runs preset searches on a worker thread and puts the judged items in the table. A scan starts
 * from the given presets or from a dropped address, which is first named on a worker and saved as
 * a preset. Both routes meet in _run_scan, which works on copies and sends its window changes back
 * to the event loop. running_ is set before the worker starts and cleared by the scan's last
 * posted step, which keeps a second scan from starting meanwhile.
 */
#include "watch/scan_run.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include "core/bid_log.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/workers.h"
#include "site/price_rules.h"
#include "watch/watch_rows.h"

namespace tamarisk {

namespace {

const char* const DROP_TITLE = "ドロップ";
const char* const DROP_NOT_SITE = "ヤフオクのURLをドロップしてください。";

}  // namespace

Json scan_row(const ListingItem& it, const QString& preset_name) {
    const Verdict v = judge(it.title, it.price);
    Json r = Json::object();
    r["id"] = to_json(it.id);
    r["judge"] = to_json(v.mark);
    r["model"] = to_json(v.model);
    r["price"] = it.price;
    r["ceiling"] = v.ceiling;
    r["profit"] = v.profit;
    r["title"] = to_json(it.title);
    r["category"] = to_json(preset_name);
    r["img"] = to_json(it.img);
    r["end_iso"] = to_json(it.end_iso);
    r["bids"] = it.bids;
    r["seller"] = to_json(it.seller);
    return r;
}

ScanRunner::ScanRunner(ScanLinks links, QObject* parent) : QObject(parent), l_(std::move(links)) {
    presets_ = load_presets();
}

namespace {

// The pointer is tested when the step runs, not when it is posted, because the runner may be
// destroyed in between.
void post_to(QPointer<ScanRunner> self, std::function<void(ScanRunner&)> fn) {
    post_to_loop(QCoreApplication::instance(), [self, fn] {
        if (self) fn(*self);
    });
}

}  // namespace

void ScanRunner::_start_scan(const std::vector<Preset>& presets) {
    if (presets.empty() || running_) return;
    if (l_.preview) {
        view_->set_status(QStringLiteral("🧪 プレビューでは検索しません（ヤフオク非接続）"));
        return;
    }
    running_ = true;
    view_->set_busy(true);
    QPointer<ScanRunner> self(this);
    const PageReading io = l_.reading;
    // The lambda holds its own copies of the presets and the page reading, since the caller's
    // vector may be gone while the worker runs.
    start_worker_thread([self, presets, io] { _run_scan(self, presets, io); });
}

void ScanRunner::_run_scan(QPointer<ScanRunner> self, const std::vector<Preset>& presets, const PageReading& io) {
    auto post = [self](std::function<void(ScanRunner&)> fn) { post_to(self, std::move(fn)); };
    maybe_reload_my_rules();
    // Maps an item id to its index in rows. An item found by presets 1 and 3 keeps the place
    // preset 1 gave it but shows preset 3's data and category.
    QHash<QString, int> at;
    Json rows = Json::array();
    const int n = int(presets.size());
    QString last_name;
    for (int i = 0; i < n; ++i) {
        const Preset& p = presets[size_t(i)];
        last_name = p.name;
        const QString name = p.name;
        post([i, n, name](ScanRunner& s) {
            s.view_->set_status(QStringLiteral("スキャン中 (%1/%2): %3 …").arg(i + 1).arg(n).arg(name));
        });
        FetchResult got;
        try {
            if (!p.url.isEmpty()) {
                got = fetch_url(p.url, 30, io);
            } else {
                got = fetch_search(p.q, p.max, 100, p.cat, io);
                got.items = filter_items(got.items);
            }
        } catch (...) {
            // An exception becomes this preset's error text, so one failing page does not end the
            // scan of the others.
            got.items.clear();
            got.error = _ja_exc(error_from_current(), QStringLiteral("fetch"));
        }
        // Only an empty result with an error counts as failed: items that arrived together with an
        // error are still used, and an empty result without one simply adds nothing.
        if (got.items.empty() && !got.error.isEmpty()) {
            const QString reason = got.error;
            post([name, reason](ScanRunner& s) {
                s.view_->set_status(QStringLiteral("取得失敗: %1（%2）").arg(name, _ja_exc(note(reason), QStringLiteral("fetch"))));
            });
            continue;
        }
        for (const ListingItem& it : got.items) {
            Json r = scan_row(it, p.name);
            // A later preset's row replaces an earlier one for the same item.
            auto found = at.find(it.id);
            if (found != at.end()) {
                rows[size_t(*found)] = std::move(r);
            } else {
                at.insert(it.id, int(rows.size()));
                rows.push_back(std::move(r));
            }
        }
    }
    const QString label = n == 1 ? last_name : QStringLiteral("%1件のプリセット").arg(n);
    post([rows, label](ScanRunner& s) {
        s.running_ = false;
        int buy = 0, edge = 0;
        for (const Json& r : rows) {
            const QString mark = jstr(r, "judge");
            if (mark.startsWith(QStringLiteral("◎"))) ++buy;
            if (mark.startsWith(QStringLiteral("△"))) ++edge;
        }
        const int count = int(rows.size());
        // The rows must be in the model before the first is selected, the pictures are loaded and
        // the end times are refreshed, as those steps concern the rows now shown.
        s.l_.model.replace_rows_from_scan(rows, label);
        if (count > 0) s.view_->select_index(0);
        s.view_->set_status(count > 0 ? QStringLiteral("完了: %1件（買い%2件/ギリ%3件）").arg(count).arg(buy).arg(edge)
                                      : QStringLiteral("完了: 該当する商品はありませんでした"));
        s.view_->set_busy(false);
        s.view_->load_images();
        if (s.l_.refresh_ends) s.l_.refresh_ends();
    });
}

void ScanRunner::_on_drop(const QString& data) {
    QString quoted = data;
    // Backslashes are doubled before newlines are escaped; the other way round, the backslash of
    // each new \n would be doubled too.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    log(QStringLiteral("[drop] ") + cut_chars(QLatin1Char('\'') + quoted + QLatin1Char('\''), 140));
    const auto d = parse_drop(data);
    if (!d) return;
    if (!is_scannable_url(d->url)) {
        view_->info_box(u(DROP_TITLE), u(DROP_NOT_SITE));
        return;
    }
    if (l_.preview) {
        view_->set_status(QStringLiteral("🧪 プレビューでは検索しません（ヤフオク非接続）"));
        return;
    }
    view_->set_status(d->name.isEmpty() ? QStringLiteral("URLの名前を取得中…") : QStringLiteral("カテゴリを追加中…"));
    const QString url = d->url;
    const QString given = d->name;
    const PageReading io = l_.reading;
    QPointer<ScanRunner> self(this);
    start_worker_thread([self, url, given, io] {
        // The name given with the drop wins, then the one fetched for the page; the name derived
        // from the address is the last resort.
        QString name = given;
        if (name.isEmpty()) name = fetch_name(url, io);
        if (name.isEmpty()) name = name_from_url(url);
        post_to_loop(QCoreApplication::instance(), [self, url, name] {
            if (self) self->_register_dropped(url, name);
        });
    });
}

void ScanRunner::_register_dropped(const QString& url, const QString& name_in) {
    QString name = name_in;
    bool known = false;
    // Addresses identify presets: a repeated drop adds nothing and scans under the saved name,
    // whatever name came with it.
    for (const Preset& p : presets_)
        if (p.url == url) {
            name = p.name;
            known = true;
            break;
        }
    if (!known) {
        presets_.push_back(Preset{name, {}, {}, 0, url});
        // A failed save is only logged; the preset stays in presets_ and can still be scanned.
        if (!save_presets(presets_)) quiet(QStringLiteral("_save_presets"), note(QStringLiteral("presets.json not written")));
    }
    log(QStringLiteral("カテゴリ追加（D&D）: %1").arg(name));
    // While another scan runs, the dropped preset is kept but not scanned.
    if (running_) return;
    running_ = true;
    view_->set_busy(true);
    const std::vector<Preset> one{Preset{name, {}, {}, 0, url}};
    QPointer<ScanRunner> self(this);
    const PageReading io = l_.reading;
    start_worker_thread([self, one, io] { _run_scan(self, one, io); });
}

}  // namespace tamarisk
