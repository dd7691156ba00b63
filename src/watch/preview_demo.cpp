/*
 * Computes the demo content from small fixed tables and the row number, so the same moment gives
 * the same content each time. The rows come first: the reservations borrow ids, titles and end
 * times from them, and the pictures take their ids. _load_preview_data ties this together with a
 * single clock reading, puts the reservations into the shared record list, then hands rows and
 * pictures to the model. It does nothing until join has supplied that model.
 */
#include "watch/preview_demo.h"

#include <QColor>
#include <cmath>
#include <optional>

#include "core/clock.h"
#include "snipe/snipe_states.h"
#include "watch/watch_model.h"

namespace tamarisk {

const char* const STATUS_PREVIEW_DEMO = "🧪 プレビュー（ダミーデータ・ヤフオク非接続）";

namespace {

// Taken in turn; each row adds its number so that no two titles are the same.
const char* const DEMO_TITLES[] = {
    "フェンダー ストラトキャスター メキシコ製 サンバースト 美品",
    "ギブソン レスポール スタンダード 2008年製 ハードケース付",
    "ヤマハ パシフィカ PAC112V 初心者セット 付属品多数",
    "フェンダージャパン テレキャスター TL72 ナチュラル",
    "アイバニーズ RG シリーズ 7弦 ブラック ジャンク扱い",
    "エピフォン カジノ ヴィンテージサンバースト 整備済",
    "グレコ ジャズベース 1970年代 ジャパンヴィンテージ",
    "マーティン D-28 アコースティックギター 弦高調整済",
    "ESP エクリプス カスタムショップ製 国内正規品",
    "モリダイラ K.ヤイリ アコギ YW-1000 日本製",
};
constexpr int DEMO_TITLE_COUNT = int(sizeof(DEMO_TITLES) / sizeof(DEMO_TITLES[0]));

// End offsets by row number modulo 7: from seconds away to more than a week.
constexpr double DEMO_ENDS_S[] = {45, 3 * 60, 40 * 60, 5 * 3600, 2 * 86400, 10 * 86400, 22 * 3600};

// Seller ratings by row number modulo 6, from trusted to brand new (one without a percentage).
struct DemoSeller {
    std::optional<double> pct;
    int count;
};
const DemoSeller DEMO_SELLERS[] = {{98.5, 1523}, {95.0, 340}, {88.0, 55}, {70.0, 12}, {std::nullopt, 3}, {99.1, 8800}};

const char* const DEMO_COLOURS[] = {"#c94f4f", "#4f7fc9", "#4fc98a", "#c9b64f", "#9a4fc9", "#c97f4f"};

// A reservation of the demo: what varies between the seven.
struct DemoSnipe {
    const char* id;  // nullptr: the id of the row with the same position
    const char* title;
    int amount;
    const char* status;
    double end_from_now_s;  // NaN: the row's end
    int lead;
};

// The row ids run from z100000000 to z100000059, so they stay clear of the finished reservations'
// ids, which begin at z900000001.
QString demo_id(int i) { return QStringLiteral("z%1").arg(100000000 + i); }

}  // namespace

Json preview_rows(double now_e) {
    Json rows = Json::array();
    for (int i = 0; i < PREVIEW_ROWS; ++i) {
        const DemoSeller& seller = DEMO_SELLERS[i % 6];
        Json r = Json::object();
        r["id"] = to_json(demo_id(i));
        r["judge"] = "";
        r["model"] = "";
        r["title"] = to_json(QString::fromUtf8(DEMO_TITLES[i % DEMO_TITLE_COUNT]) +
                             QStringLiteral(" 【%1】").arg(i + 1));
        // Row 7 costs 1500 + 8638 + 800 = 10938 yen. With sixty rows the sum before the modulo
        // peaks at 74306, so prices rise steadily from 2300 to 75106.
        r["price"] = int64_t((1500 + 1234 * i) % 200000 + 800);
        r["ceiling"] = 0;
        r["profit"] = 0;
        r["bids"] = int64_t(3 * i % 40);
        r["end_iso"] = to_json(iso_jst(now_e + DEMO_ENDS_S[i % 7]));
        r["seller"] = "";
        // A missing percentage is stored as null, not 0, because 0 would read as a very bad
        // rating.
        r["seller_pct"] = seller.pct ? Json(*seller.pct) : Json(nullptr);
        r["seller_count"] = seller.count;
        r["img"] = "";
        r["rem"] = "";
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<Snipe> preview_snipes(const Json& rows, double now_e) {
    // NaN marks "take the row's end"; it has to be tested with isnan, since NaN compares unequal
    // even to itself. The fourth reservation sets its own end, three days ahead, although its row
    // ends in five hours.
    const double nan = std::nan("");
    const DemoSnipe demo[] = {
        {nullptr, nullptr, 6666, status::BIDDING, nan, 15},
        {nullptr, nullptr, 158000, status::HIGHEST, nan, 15},
        {nullptr, nullptr, 42000, status::FULL_BID, nan, 10},
        {nullptr, nullptr, 9000, status::OVER_BUDGET, 3 * 86400.0, 15},
        {"z900000001", "（デモ）終了した予約　競り負け", 30000, status::ENDED, -3 * 3600.0, 15},
        {"z900000002", "（デモ）終了した予約　ページ読取不可", 25000, status::UNREADABLE, -5 * 3600.0, 15},
        {"z900000003", "（デモ）落札した予約", 120000, status::WON, -8 * 3600.0, 15},
    };
    std::vector<Snipe> out;
    for (size_t k = 0; k < sizeof(demo) / sizeof(demo[0]); ++k) {
        const DemoSnipe& d = demo[k];
        const Json* row = d.id || k >= rows.size() ? nullptr : &rows[k];
        auto s = Snipe::make(d.id ? QString::fromLatin1(d.id) : jstr(*row, "id"));
        if (!s) continue;
        s->set_title(d.title ? QString::fromUtf8(d.title) : jstr(*row, "title"));
        s->set_amount(d.amount);
        s->set_lead(d.lead);
        s->set_end_iso(std::isnan(d.end_from_now_s) ? jstr(*row, "end_iso") : iso_jst(now_e + d.end_from_now_s));
        s->set_status(QString::fromUtf8(d.status));
        // A day back lies before the earliest demo end, eight hours ago, so no reservation appears
        // to be made after its auction closed.
        s->set_added_at(iso_jst(now_e - 86400.0));
        out.push_back(std::move(*s));
    }
    return out;
}

QHash<QString, QImage> preview_thumbs(const Json& rows) {
    QHash<QString, QImage> thumbs;
    for (int i = 0; i < PREVIEW_THUMBS && size_t(i) < rows.size(); ++i) {
        QImage img(PREVIEW_THUMB_PX, PREVIEW_THUMB_PX, QImage::Format_RGB32);
        img.fill(QColor(QString::fromLatin1(DEMO_COLOURS[i % 6])));
        thumbs.insert(jstr(rows[size_t(i)], "id"), img);
    }
    return thumbs;
}

void PreviewDemo::_load_preview_data() {
    if (!model_) return;
    const double now_e = std::floor(now_synced_e());
    Json rows = preview_rows(now_e);
    std::vector<Snipe>& records = snipes_.records();
    for (Snipe& s : preview_snipes(rows, now_e)) {
        const QString id = s.id();
        // Clearing out a held record with the same id first keeps ids unique even when the demo is
        // loaded twice.
        std::erase_if(records, [&id](const Snipe& r) { return r.id() == id; });
        records.push_back(std::move(s));
    }
    // The pictures are keyed by the rows' ids, so this has to run before rows is moved into the
    // model.
    QHash<QString, QImage> thumbs = preview_thumbs(rows);
    model_->show_demo(std::move(rows), std::move(thumbs), QString::fromUtf8(STATUS_PREVIEW_DEMO));
}

}  // namespace tamarisk
