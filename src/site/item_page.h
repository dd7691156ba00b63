#pragma once
// The public item page of one auction, read over plain HTTP through the request gate, and the
// pure parsers that read auction data out of page text. Every text the parsers look for is a
// feature of the site's pages: the price and end time follow the rules both page readers share
// (page_read/item_facts), the rest lives here; the saved sample pages (fixtures) let us notice
// a change of the site.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/workers.h"
#include "page_read/item_facts.h"
#include "site/request_gate.h"

namespace tamarisk {

// MAX_PRICE (page_read/item_facts.h): a parsed price above it counts as not found.
constexpr int64_t MAX_BIDS = 100'000;  // a parsed bid count above it counts as not found
constexpr int THUMB = 94;              // thumbnails fit a 94 × 94 px box
constexpr int PHOTO_LIMIT = 12;
constexpr int FIXTURE_MIN_CHARS = 20'000;
constexpr int FIXTURE_KEEP = 3;

// data folder/fixtures: a few healthy item pages kept for offline parser checks.
QString fixture_dir();

struct SellerRating {
    double pct = 0.0;
    int64_t count = 0;
    std::optional<int64_t> good;
    std::optional<int64_t> bad;
};

// One item of the site's embedded page data.
struct ListingItem {
    QString id;
    QString title;
    int64_t price = 0;
    QString img;
    QString end_iso;
    int64_t bids = 0;
    QString seller;
};

struct ItemDetail {
    QString title;
    QString desc;
    QStringList images;
    QString end_iso;
    int64_t bids = 0;
    std::optional<int64_t> price;  // absent when the read was refused or in preview
    ReadError err;
};

struct EndBids {
    QString end_iso;
    int64_t bids = 0;
    std::optional<SellerRating> seller;
    int64_t price = 0;
    ReadError err;
};

// Network readers. The auction id is checked first: an invalid one gives the empty result.
ItemDetail fetch_detail(const QString& aid, bool urgent = false);
EndBids fetch_endbids(const QString& aid, bool urgent = false);

// Runs one of the reads above on a worker and hands its result to `done` on ctx's event loop
// (dropped when ctx is gone). An error thrown by the read comes back as the result's err.
template <class Result>
void read_on_worker(QPointer<QObject> ctx, const QString& aid, bool urgent,
                    Result (*read)(const QString&, bool), std::function<void(Result)> done) {
    run_on_worker([aid, urgent, ctx, read, done = std::move(done)] {
        Result r;
        try {
            r = read(aid, urgent);
        } catch (const std::exception& e) {
            r = Result{};
            r.err.error = QString::fromUtf8(e.what());
        }
        if (ctx) post_to_loop(ctx.data(), [done, r] { done(r); });
    });
}

// The parts of an item page (pure; fetch_detail and fetch_endbids use them).
ItemDetail parse_item_page(const QString& html);
EndBids parse_endbids(const QString& html);

QString og_value(const QString& html, const QString& property);
QString extract_real_end_time(const QString& html);
int64_t parse_price(const QString& html);
int64_t parse_bids(const QString& html);
std::optional<SellerRating> parse_seller_rating(const QString& html);
std::vector<ListingItem> parse_next_data(const QString& html);
std::vector<ListingItem> parse_next_json(const QString& text);
// The id after "/auction/" or a "?aID="/"&aID=" query, else the whole text when it is one id;
// "" when none. An id directly followed by a letter or a digit is part of a longer word: none.
QString extract_auction_id(const QString& text);
QString extract_auc_user_id(const QString& text);

// Keeps at most three healthy item pages, one a day (Japan date).
void _save_fixture(const QString& html);

}  // namespace tamarisk
