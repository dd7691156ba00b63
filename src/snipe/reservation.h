#pragma once
// Turning the user's decision (a budget and a lead for one auction) into a snipe record, and
// the checks that can be made early: the end time read from the item page at once, and the
// question check, which asks the browser pane whether the seller lets this user ask at all (a
// seller's block list stops questions and bids alike, and the user should learn that long
// before the end). Also changing or cancelling a reservation whose bidding has begun, and the
// rule by which views decide that a finished reservation's auction is really over.
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "site/item_page.h"
#include "site/scout_logs.h"
#include "snipe/engine_seams.h"
#include "snipe/groups.h"

namespace tamarisk {

class SnipeEngine;

constexpr int64_t RESERVE_MIN_AMOUNT = 1;
constexpr int64_t RESERVE_MAX_AMOUNT = 1'000'000'000;
constexpr int QCHECK_POLL_MS = 3000;
constexpr int QCHECK_POLL_RETRIES = 60;  // about three minutes
constexpr int GUIDE_REFRESH_MS = 1500;
// After this long past the latest known end, a terminal record's auction counts as over.
constexpr double SETTLED_GRACE_S = 15 * 60.0;

// The group argument of a reservation: none, a group by name, or "keep the group" (the remote
// control: the existing record's group, else the item's own group).
struct GroupChoice {
    enum Kind { None, Named, Keep };
    Kind kind = None;
    QString name;
    static GroupChoice none() { return {}; }
    static GroupChoice named(const QString& n) { return {Named, n}; }
    static GroupChoice keep() { return {Keep, {}}; }
};

enum class ReserveFrom { Dialog, Remote };

struct ReserveResult {
    enum Outcome { Started, Updated, Refused, Preview };
    Outcome outcome = Started;
    QString error;  // the Japanese reason of a refusal
    bool updated() const { return outcome == Updated; }
};

// A watch row as the reservation needs it.
struct WatchRowBrief {
    QString id;
    QString title;
    int64_t price = 0;
    QString end_iso;
    double checked_e = 0;  // synced epoch seconds of the row's last check against the site; 0 never
};

// What opens the reservation dialog.
struct ReserveSeed {
    QString id;
    QString title;
    int64_t price = 0;
};

// The main window as the reservation sees it.
class ReserveView {
public:
    virtual ~ReserveView() = default;
    // The watch row of this id, when the watch list has one.
    virtual std::optional<WatchRowBrief> watch_row(const QString& aid) = 0;
    virtual void info_box(const QString& title, const QString& text) = 0;
    // Switch the table to the 予約済み view.
    virtual void show_reserved_view() = 0;
    virtual void refresh_group_bar() = 0;
    virtual void refresh_guide() = 0;
    virtual void select_row(const QString& aid) = 0;
    virtual void open_reserve_dialog(const ReserveSeed& seed) = 0;
};

// Item-page reads for the reservation: fetch_detail on a worker, the result on the event loop.
class ItemReader {
public:
    virtual ~ItemReader() = default;
    virtual void read_detail(const QString& aid, bool urgent, std::function<void(ItemDetail)> done);
    void set_context(QObject* ctx) { ctx_ = ctx; }

private:
    QPointer<QObject> ctx_;
};

// Input that reaches a reservation from outside (the dialog, the phone) is checked here: the
// id by the shared validator, 1 ≤ amount ≤ 1,000,000,000, a lead of 30 to 600 s. nullopt when
// acceptable, else the reason shown to the user.
std::optional<QString> check_reserve_input(const QString& aid, int64_t amount, int64_t lead);

// `_snipe_settled`: the auction of a terminal record is really over. Sources are the watch row
// (when given) and the record, each counted when it has an end time; the record's check time
// `end_verified_e` is on the computer clock and is corrected by clock_offset.
bool _snipe_settled(const Snipe& s, double now_e, const WatchRowBrief* row, double clock_offset);

// The explanation of the "入札の最中です" window.
QString busy_choice_text(const Snipe& s);

class Reservation {
public:
    // The engine's reports and accounts serve the reservation too.
    Reservation(SnipeEngine& engine, GroupBook& groups, ReserveView& view, ScoutLogs& scout);
    ~Reservation();

    // Seams with a built-in real implementation (not owned; nullptr restores the built-in one).
    void set_reader(ItemReader* r);
    void set_timers(Timers* t);

    ReserveResult _register_snipe(const QString& aid, const QString& title, int64_t amount, int64_t lead,
                                  const GroupChoice& group = GroupChoice::none(),
                                  ReserveFrom from = ReserveFrom::Dialog);

    // The question check.
    void _qcheck_start(const QString& aid, const QString& title);
    void _qcheck_poll(const QString& token, const QString& aid, const QString& title, int n);
    void _qcheck_result(const QString& aid, const QString& title, const QString& state, const QString& msg);

    // "予約をやめる" of the busy choice, after the user said yes: ends the campaign and removes
    // the record. False when there is no record.
    bool _busy_cancel(const QString& aid);
    // Opens the reservation dialog for an id, with or without a watch row.
    void _reserve_aid(const QString& aid);

    // Reservations whose item-page read is still out (tests and the close).
    int pending_reads() const { return pending_; }

private:
    void finish_register(const QString& aid, const QString& title, int64_t amount, int64_t lead,
                         const std::optional<QString>& group, const QString& end_iso);
    QString data_file(const QString& name) const;

    SnipeEngine& engine_;
    GroupBook& groups_;
    ReserveView* view_;
    ScoutLogs& scout_;
    QObject ctx_;
    std::unique_ptr<ItemReader> own_reader_;
    std::unique_ptr<Timers> own_timers_;
    ItemReader* reader_;
    Timers* timers_;
    int pending_ = 0;
};

}  // namespace tamarisk
