#include "snipe/reservation.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "snipe/snipe_engine.h"
#include "snipe/snipe_states.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

inline constexpr char PREVIEW_REFUSAL[] =
    "🧪 プレビュー中は予約できません（表示確認用モード）";
inline constexpr char RESERVE_BOX_TITLE[] = "スナイプ予約";

QString title_or_id(const QString& title, const QString& aid) {
    const QString t = title.trimmed();
    return t.isEmpty() ? aid : t;
}

QString cut(const QString& title, int n) {
    return cut_chars(title, n);
}

// Question-check states the pane may answer; anything else is stored as "unknown".
bool known_qcheck_state(const QString& state) {
    static const char* const STATES[] = {"ok", "blocked", "login", "ended", "unknown"};
    for (const char* s : STATES)
        if (state == QLatin1String(s)) return true;
    return false;
}

}  // namespace

void ItemReader::read_detail(const QString& aid, bool urgent, std::function<void(ItemDetail)> done) {
    read_on_worker<ItemDetail>(ctx_, aid, urgent, &fetch_detail, std::move(done));
}

std::optional<QString> check_reserve_input(const QString& aid, int64_t amount, int64_t lead) {
    if (!valid_auction_id(aid))
        return QStringLiteral("オークションIDが正しくありません（%1）。").arg(cut(aid.trimmed(), 40));
    if (amount < RESERVE_MIN_AMOUNT || amount > RESERVE_MAX_AMOUNT)
        return QStringLiteral("予算は1円から%1円までの整数で入れてください。")
            .arg(group_digits(RESERVE_MAX_AMOUNT));
    if (lead < SNIPE_MIN_LEAD || lead > SNIPE_MAX_LEAD)
        return QStringLiteral("発動は終了%1秒前から%2秒前までで決めてください。")
            .arg(SNIPE_MIN_LEAD)
            .arg(SNIPE_MAX_LEAD);
    return std::nullopt;
}

bool _snipe_settled(const Snipe& s, double now_e, const WatchRowBrief* row, double clock_offset) {
    struct Source {
        double end;
        double checked;  // synced epoch seconds; 0 never
    };
    std::vector<Source> sources;
    if (row)
        if (auto e = parse_iso(row->end_iso)) sources.push_back({*e, row->checked_e});
    if (auto e = s.end_e())
        sources.push_back({*e, s.end_verified_e() > 0 ? s.end_verified_e() + clock_offset : 0.0});
    if (sources.empty()) return true;
    double end = sources.front().end;
    for (const Source& src : sources) end = std::max(end, src.end);
    if (now_e >= end + SETTLED_GRACE_S) return true;
    if (now_e < end) return false;
    for (const Source& src : sources)
        if (src.checked > 0 && src.checked >= end) return true;
    return false;
}

QString busy_choice_text(const Snipe& s) {
    return QStringLiteral(
               "「%1」は入札の最中です（予算 %2）。\n\n予算を変えると、次の入札から効きます。\n"
               "予約をやめると、このあと入札し直しません（すでに入れた入札はヤフオクの決まりで取り消せず、"
               "最高額のまま終われば落札になります）。")
        .arg(cut(title_or_id(s.title(), s.id()), 30), yen(s.amount()));
}

Reservation::Reservation(SnipeEngine& engine, GroupBook& groups, ReserveView& view, ScoutLogs& scout)
    : engine_(engine),
      groups_(groups),
      view_(&view),
      scout_(scout),
      own_reader_(std::make_unique<ItemReader>()),
      own_timers_(std::make_unique<QtTimers>(&ctx_)),
      reader_(own_reader_.get()),
      timers_(own_timers_.get()) {
    own_reader_->set_context(&ctx_);
}

Reservation::~Reservation() = default;

void Reservation::set_reader(ItemReader* r) {
    reader_ = r ? r : own_reader_.get();
    reader_->set_context(&ctx_);
}

void Reservation::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

QString Reservation::data_file(const QString& name) const {
    return engine_.data_file(name);
}

ReserveResult Reservation::_register_snipe(const QString& aid_in, const QString& title_in, int64_t amount,
                                           int64_t lead, const GroupChoice& group, ReserveFrom from) {
    // The preview never reserves; input from outside is checked before anything changes.
    if (engine_.preview()) {
        log(QString::fromUtf8(PREVIEW_REFUSAL));
        return {ReserveResult::Preview, {}};
    }
    if (auto why = check_reserve_input(aid_in, amount, lead)) {
        log(QStringLiteral("🚫予約できません：") + *why);
        return {ReserveResult::Refused, *why};
    }
    const QString aid = *valid_auction_id(aid_in);
    const QString title = title_or_id(title_in, aid);

    // Bidding has begun: only the budget and the lead change, from the next burst on.
    if (Snipe* s = engine_.store().find(aid); s && s->fired_at() && !s->is_terminal()) {
        const int64_t old_amount = s->amount();
        s->set_amount(amount);
        s->set_lead(lead);
        engine_.save_snipes();
        engine_.view()._refresh_snipe_status();
        QString msg = QStringLiteral("入札の最中の予算を %1 → %2 に直しました。次の入札から効きます。")
                          .arg(yen(old_amount), yen(amount));
        const int64_t now_price = s->cur_price() > 0 ? s->cur_price() : s->final_price();
        if (amount < now_price) msg += QStringLiteral("\n（今の値段より低いので、このあと入札はしません）");
        log(QStringLiteral("✅ %1 ").arg(cut(title, 24)) + msg);
        if (from != ReserveFrom::Remote) view_->info_box(QString::fromUtf8(RESERVE_BOX_TITLE), msg);
        return {ReserveResult::Updated, {}};
    }

    // The group the record will carry.
    std::optional<QString> group_name;
    if (group.kind == GroupChoice::Named) {
        group_name = clean_group_name(group.name);
    } else if (group.kind == GroupChoice::Keep) {
        group_name = groups_._group_of(aid);
    }

    // Tell the user, the guide and the service; a fresh campaign.
    log(QStringLiteral("終了時刻を取得中… %1").arg(cut(title, 24)));
    engine_.reports()._funnel_mark(2);
    timers_->after(GUIDE_REFRESH_MS, [this] { view_->refresh_guide(); });
    // A fresh campaign: no outstanding result of an earlier one may reach the new record.
    engine_.fresh_campaign(aid);
    // The old record may still fire while the page is read: a lower budget binds it at once
    // (a higher one waits for the new record).
    if (Snipe* old = engine_.store().find(aid); old && amount < old->amount()) {
        old->set_amount(amount);
        engine_.save_snipes();
        engine_.view()._refresh_snipe_status();
    }
    engine_.reports()._send_demand(aid, amount, QStringLiteral("snipe"));
    const auto row = view_->watch_row(aid);
    scout_._log_sniped_for_scout(aid, title, amount, row ? row->price : 0, int(lead));

    // The end time, read at once through the gate's priority lane.
    ++pending_;
    reader_->read_detail(aid, true, [this, aid, title, amount, lead, group_name](const ItemDetail& d) {
        --pending_;
        finish_register(aid, title, amount, lead, group_name, d.err.failed() ? QString() : d.end_iso);
    });
    return {ReserveResult::Started, {}};
}

void Reservation::finish_register(const QString& aid, const QString& title, int64_t amount, int64_t lead,
                                  const std::optional<QString>& group, const QString& end_iso) {
    SnipeStore& store = engine_.store();
    // A campaign may have begun while the page was read: then only budget and lead change.
    if (Snipe* s = store.find(aid); s && s->fired_at() && !s->is_terminal()) {
        s->set_amount(amount);
        s->set_lead(lead);
        engine_.save_snipes();
        engine_.view()._refresh_snipe_status();
        return;
    }
    // The new record, at the end of the list.
    auto made = Snipe::make(aid);
    if (!made) return;
    // The old record may have fired and ended meanwhile (a burst over its budget stops its
    // campaign for good): the new record starts a campaign of its own.
    engine_.fresh_campaign(aid);
    Snipe s = std::move(*made);
    s.set_title(title);
    s.set_amount(amount);
    s.set_lead(lead);
    s.set_end_iso(end_iso);
    s.set_status(QString::fromUtf8(status::RESERVED));
    s.set_fired(false);
    const Snipe* old = store.find(aid);
    const QString added = old ? old->added_at() : QString();
    s.set_added_at(added.isEmpty() ? now_synced_iso() : added);
    s.set_acct(engine_.accounts()._current_slot());
    if (group) s.set_group(group);
    store.put_at_end(std::move(s));
    engine_.save_snipes();

    // The window and the log.
    engine_.view()._refresh_snipe_status();
    engine_.view()._update_tab_counts();
    view_->refresh_group_bar();
    QString line = QStringLiteral("✅予約: %1 %2 / 終了%3秒前").arg(cut(title, 24), yen(amount)).arg(lead);
    if (group)
        line += groups_._group_mode(*group) == QLatin1String(GROUP_MODE_ONE)
                    ? QStringLiteral(" / グループ「%1」（1個落札できればいい）").arg(*group)
                    : QStringLiteral(" / グループ「%1」（全部に入札）").arg(*group);
    if (end_iso.isEmpty()) line += QStringLiteral("（終了時刻取得できず=手動監視）");
    log(line);

    // An item not on the watch list is shown where the user can see it.
    if (!view_->watch_row(aid)) view_->show_reserved_view();
    engine_.view().refresh_table();

    // The question check: whether the seller lets this user ask (and so bid) at all.
    _qcheck_start(aid, title);
}

void Reservation::_qcheck_start(const QString& aid, const QString& title) {
    if (engine_.preview()) return;
    const QString token = pane::make_bid_token(int64_t(std::floor(time_source().wall() * 1000.0)), aid);
    if (!pane::valid_token(token)) return;
    // Written under a name the pane does not pick up, then moved: it never sees half a request.
    const QString tmp = data_file(QStringLiteral("webq_%1.tmp").arg(token));
    const QString req = data_file(pane::qcheck_request_name(token));
    QString err;
    if (!pane::write_record(tmp, aid.toUtf8(), &err)) {
        quiet(QStringLiteral("_qcheck_start"), note(err));
        return;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(req).constData()) != 0) {
        quiet(QStringLiteral("_qcheck_start"), error_from_errno(errno, req));
        QFile::remove(tmp);
        return;
    }
    timers_->after(QCHECK_POLL_MS, [this, token, aid, title] { _qcheck_poll(token, aid, title, 0); });
}

void Reservation::_qcheck_poll(const QString& token, const QString& aid, const QString& title, int n) {
    const QString answer = data_file(pane::qcheck_answer_name(token));
    if (!QFile::exists(answer)) {
        if (n < QCHECK_POLL_RETRIES) {
            timers_->after(QCHECK_POLL_MS,
                           [this, token, aid, title, n] { _qcheck_poll(token, aid, title, n + 1); });
            return;
        }
        QFile::remove(data_file(pane::qcheck_request_name(token)));
        log(QStringLiteral("… %1 出品者の制限チェックは時間切れ（右ブラウザが忙しかった）＝予約はそのまま")
                .arg(cut(title, 20)));
        return;
    }
    int err = 0;
    const auto bytes = read_file(answer, &err);
    QFile::remove(answer);
    if (!bytes) {
        quiet(QStringLiteral("_qcheck_poll"), error_from_errno(err, answer));
        return;
    }
    Json ans = Json::object();
    if (!bytes->trimmed().isEmpty()) {
        auto v = parse_json(*bytes);
        if (!v || !v->is_object()) {
            quiet(QStringLiteral("_qcheck_poll"), note(QStringLiteral("unreadable answer ") + answer));
            return;
        }
        ans = *v;
    }
    _qcheck_result(aid, title, jstr(ans, "state", QStringLiteral("unknown")), jstr(ans, "msg"));
}

void Reservation::_qcheck_result(const QString& aid, const QString& title, const QString& state_in,
                                 const QString& msg) {
    const QString state = known_qcheck_state(state_in) ? state_in : QStringLiteral("unknown");
    if (Snipe* s = engine_.store().find(aid)) {
        s->set_qcheck(state);
        engine_.save_snipes();
    }
    const QString t20 = cut(title, 20);
    if (state == QLatin1String("ok")) {
        log(QStringLiteral("🟢 %1 出品者の制限なし（質問欄が開けた）").arg(t20));
    } else if (state == QLatin1String("blocked")) {
        log(QStringLiteral("🚫 %1 出品者に制限されている可能性：%2").arg(t20, cut(msg, 60)));
        engine_.view().ring_bell();
        engine_.pane()._andon_warn(QStringLiteral("🚫出品者の制限？ %1").arg(cut(title, 12)));
        const QStringList lines{
            cut(title, 40),
            QString(),
            QStringLiteral("予約した商品の「出品者への質問」を開いたところ、質問できない表示でした。"),
            QStringLiteral("ヤフオクのブラックリストは、質問も入札も止めます。"),
            QStringLiteral("このままだと終了間際の自動入札も入らない可能性が高いです。"),
            QString(),
            QStringLiteral("画面の表示：%1").arg(cut(msg, 120)),
            QString(),
            QStringLiteral("予約はそのまま残しています。")};
        engine_.view()._notice(QStringLiteral("🚫 この出品者に制限されているかもしれません"),
                               lines.join('\n'));
    } else if (state == QLatin1String("unknown") && !msg.isEmpty()) {
        log(QStringLiteral("❔ %1 出品者の制限を確かめられず（質問欄が出ない）：%2").arg(t20, cut(msg, 60)));
    }
}

bool Reservation::_busy_cancel(const QString& aid) {
    const Snipe* s = engine_.store().find(aid);
    if (!s) return false;
    const QString t18 = cut(title_or_id(s->title(), s->id()), 18);
    engine_._stop_snipe_runtime(s->id());
    engine_.store().remove(aid);
    engine_.save_snipes();
    log(QStringLiteral("✋%1 入札の最中の予約をやめました（これ以上入札しません）").arg(t18));
    engine_.view().refresh_table();
    engine_.view()._update_tab_counts();
    return true;
}

void Reservation::_reserve_aid(const QString& aid_in) {
    const auto aid = valid_auction_id(aid_in);
    if (!aid) return;
    if (auto row = view_->watch_row(*aid)) {
        view_->select_row(*aid);
        view_->open_reserve_dialog({*aid, title_or_id(row->title, *aid), row->price});
        return;
    }
    log(QStringLiteral("商品情報を取得中… %1").arg(*aid));
    const QString id = *aid;
    reader_->read_detail(id, true, [this, id](const ItemDetail& d) {
        view_->open_reserve_dialog({id, title_or_id(d.title, id), 0});
    });
}

}  // namespace tamarisk
