/*
 * Exchanges small records with the service and keeps the state that decides what may be sent.
 * Consent, funnel stage, seen notice and report progress live in the ui_ map, which the workers
 * never touch: a request copies what it needs out of the map, runs on a worker and returns through
 * post_to_loop, where a QPointer tells whether the object still exists. attach() supplies the real
 * map and the view. Until then the state sits in a temporary map, funnel marks wait in
 * pending_stage_ and the first-use notice keeps retrying.
 */
#include "service/service_core.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "core/workers.h"
#include "service/error_summary.h"

namespace tamarisk {

const char* const CONSENT_PLACE = "🩺 調子";
const char* const CONSENT_DEMAND_TEXT = "ソフトをより良くするため、落札の結果や使い方の進み具合を匿名で送る";
const char* const CONSENT_DEMAND_NOTE = "※誰の予約かは分かりません。";
const char* const CONSENT_ERRORS_TEXT = "ソフトをより良くするため、エラーの回数を匿名で送る";
const char* const TERMS_LINK_TEXT = "利用規約・プライバシーポリシーを確認する";

namespace {

// The two switches differ when their key is missing: may_send_demand() takes a missing demand key
// as off, may_send_errors() takes a missing error key as on. Both also need K_CONSENT_ANSWERED.
const char* const K_CONSENT_DEMAND = "consent_demand";
const char* const K_SEND_ERRORS = "send_errors";
// Set once the user answered the first-use notice (OK, closing it, or touching a switch).
const char* const K_CONSENT_ANSWERED = "consent_answered";
const char* const K_FUNNEL = "funnel_stage";
const char* const K_NOTICE_SEEN = "notice_seen";
const char* const K_NUDGED = "feedback_nudged";
const char* const K_ERR_DAY = "err_sent_day";
const char* const K_ERR_UNTIL = "err_sent_until";

const char* const CONFIG_MARKER = "cfg_version";
constexpr int MAX_BID_WORDS = 20;

// This year-first, zero-padded form sorts as text in date order, which _feedback_nudge() relies on
// when it compares two dates with <.
QString today_jst() { return fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd")); }

QString service_url(const char* path) { return endpoints().service_base + QString::fromLatin1(path); }

// A form value from a JSON value: integers as digits, texts as they are.
QString form_value(const Json& v) {
    if (v.is_string()) return json_qstr(v);
    if (v.is_number_integer()) return QString::number(v.get<int64_t>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    return QString::fromStdString(v.dump());
}

// Blocks until the request ends or times out, so it is called from a worker. Redirects are not
// followed: the fields go to the given address only.
HttpResponse post_form(const QString& url, const QList<QPair<QString, QString>>& fields, double timeout_s) {
    HttpRequest req;
    req.method = QStringLiteral("POST");
    req.url = url;
    req.body = form_urlencode(fields);
    req.content_type = "application/x-www-form-urlencoded";
    req.timeout_s = timeout_s;
    req.follow_redirects = false;
    return http_request(req);
}

std::vector<long long> version_tuple(const QString& dotted) {
    std::vector<long long> out;
    for (const QString& part : dotted.split(QLatin1Char('.'))) {
        bool ok = false;
        // Twelve characters always fit a long long, so a long part is cut and cannot overflow. A
        // part that is not a number counts as 0: "1.4b.2" gives {1, 0, 2}.
        long long n = part.left(12).toLongLong(&ok);
        out.push_back(ok ? n : 0);
    }
    return out;
}

}  // namespace

ServiceCore::ServiceCore(ServiceLinks links) : l_(std::move(links)) {}

ServiceCore::~ServiceCore() = default;

void ServiceCore::set_timers(Timers* t) { timers_ = t ? t : &own_timers_; }

void ServiceCore::attach(Json& ui, std::function<void()> save_ui, ServiceView& view) {
    ui_ = &ui;
    if (!ui_->is_object()) *ui_ = Json::object();
    save_ui_ = std::move(save_ui);
    view_ = &view;
    // Has to run after view_ is set: _funnel_mark() would otherwise put the stage back into
    // pending_stage_, and the reset below would lose it.
    if (pending_stage_ > 0) _funnel_mark(pending_stage_);
    pending_stage_ = 0;
}

void ServiceCore::save_ui() {
    if (save_ui_) save_ui_();
}

// ---- consent ----

bool ServiceCore::answered() const { return jbool(*ui_, K_CONSENT_ANSWERED, false); }

bool ServiceCore::may_send_demand() const {
    return !l_.preview && answered() && jopt_bool(*ui_, K_CONSENT_DEMAND).value_or(false);
}

bool ServiceCore::may_send_errors() const {
    return !l_.preview && answered() && jbool(*ui_, K_SEND_ERRORS, true);
}

// What the switches show: a missing key reads as on for both, even before the user has answered.
// It is no permission to send; may_send_demand() and may_send_errors() decide that.
bool ServiceCore::consent(Consent c) {
    return jbool(*ui_, c == Consent::Demand ? K_CONSENT_DEMAND : K_SEND_ERRORS, true);
}

void ServiceCore::set_consent(Consent c, bool on) {
    (*ui_)[c == Consent::Demand ? K_CONSENT_DEMAND : K_SEND_ERRORS] = on;
    // Whoever changed a switch has seen what it is about.
    (*ui_)[K_CONSENT_ANSWERED] = true;
    // Changing the error switch alone would leave the demand key missing, which consent() shows as
    // on but may_send_demand() reads as off. Storing it keeps the two in agreement.
    if (!jhas(*ui_, K_CONSENT_DEMAND)) (*ui_)[K_CONSENT_DEMAND] = true;
    save_ui();
}

// Opens the first-use notice once there is a view and the user has got going, and until then calls
// itself again by timer. Preview waits for the view only. After the notice is open or answered,
// further calls return at once.
void ServiceCore::_init_demand_default() {
    if (answered() || notice_open_) return;
    if (!view_ || (!l_.preview && l_.user_started && !l_.user_started())) {
        timers_->after(DEMAND_NOTICE_RETRY_MS, [this] { _init_demand_default(); });
        return;
    }
    const QString place = u(CONSENT_PLACE);
    // Storing true sends nothing yet, because answered() is still false. The stored key also keeps
    // the log line from being repeated when a later run has to show the notice again.
    if (!jhas(*ui_, K_CONSENT_DEMAND)) {
        (*ui_)[K_CONSENT_DEMAND] = true;
        save_ui();
        log(QStringLiteral("🔒 ソフトをより良くするため、落札のエラーや結果などを集めています（データは匿名です。"
                           "変えたいときは「%1」から変更できます）")
                .arg(place));
    }
    notice_open_ = true;
    QPointer<ServiceCore> self(this);
    view_->first_use_notice(place, [self] {
        if (!self) return;
        self->notice_open_ = false;
        Json& ui = *self->ui_;
        ui[K_CONSENT_ANSWERED] = true;
        // Only missing keys are filled in: a switch the user turned off while the notice was open
        // keeps its value.
        if (!jhas(ui, K_CONSENT_DEMAND)) ui[K_CONSENT_DEMAND] = true;
        if (!jhas(ui, K_SEND_ERRORS)) ui[K_SEND_ERRORS] = true;
        self->save_ui();
    });
}

// ---- funnel ----

int ServiceCore::_funnel_stage() { return int(std::clamp<int64_t>(jint(*ui_, K_FUNNEL, 0), 0, 3)); }

// Raises the stored stage and never lowers it: with 2 stored, marks 1 and 2 change nothing and 3
// is saved. Without a view the highest mark waits for attach(), since the real map is not there
// yet.
void ServiceCore::_funnel_mark(int stage) {
    if (l_.preview) return;
    if (!view_) {
        pending_stage_ = std::max(pending_stage_, stage);
        return;
    }
    if (stage <= _funnel_stage() || stage > 3) return;
    (*ui_)[K_FUNNEL] = stage;
    save_ui();
}

// ---- demand and result records ----

void ServiceCore::_send_demand(const QString& aid_in, int64_t price, const QString& kind, const Json& extra) {
    if (!may_send_demand()) return;
    const QString aid = aid_in.trimmed();
    if (aid.isEmpty()) return;
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("aid"), aid}, {QStringLiteral("price"), QString::number(price)}, {QStringLiteral("kind"), kind}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            fields.append({QString::fromStdString(it.key()), form_value(it.value())});
    const QString url = service_url("/tamarisk/demand.php");
    ++in_flight_;
    QPointer<ServiceCore> self(this);
    run_on_worker([self, url, fields] {
        HttpResponse r = post_form(url, fields, 6.0);
        if (!r.ok) quiet(QStringLiteral("_send_demand"), note(r.error));
        // Posted to the application object because this one may be destroyed while the request
        // runs. The test of self and the change of the counter then happen together on the loop,
        // so in_flight_ needs no lock.
        post_to_loop(QCoreApplication::instance(), [self] {
            if (self) --self->in_flight_;
        });
    });
}

void ServiceCore::_send_result(QString* demand_result, const QString& aid, int64_t budget, int64_t final_price,
                               const QString& outcome) {
    // The caller's string doubles as the reported mark: once it holds an outcome, later calls with
    // the same string do nothing.
    if (!demand_result || !demand_result->isEmpty()) return;
    // Marked whether or not it may be sent: a later change of the switch never reports an old
    // outcome.
    *demand_result = outcome;
    // Three cases in one number: 1 for a won auction, -1 for an outcome that still needs checking,
    // 0 for any other text.
    const int won = outcome == QStringLiteral("落札") ? 1 : outcome == QStringLiteral("要確認") ? -1 : 0;
    _send_demand(aid, budget, QStringLiteral("result"),
                 Json{{"final", std::max<int64_t>(final_price, 0)}, {"won", won}, {"st", outcome.toStdString()}});
}

// ---- configuration and the server notice ----

const Json& ServiceCore::_config() {
    // Loaded once, then kept in memory. A cache that is not an object becomes an empty one, so
    // callers can look up keys without testing the type first.
    if (!config_) {
        Json cached = _load_json(data_path(QStringLiteral("config_cache.json")), Json::object());
        config_ = cached.is_object() ? cached : Json::object();
    }
    return *config_;
}

QStringList ServiceCore::bid_words() {
    QStringList out;
    const Json& cfg = _config();
    auto it = cfg.find("bid_words");
    if (it == cfg.end() || !it->is_array()) return out;
    for (const Json& w : *it) {
        const QString t = json_qstr(w).trimmed();
        // Blank entries are skipped before the count, so they use up none of the MAX_BID_WORDS
        // places.
        if (t.isEmpty()) continue;
        out << t;
        if (out.size() >= MAX_BID_WORDS) break;
    }
    return out;
}

void ServiceCore::_config_tick() {
    _fetch_config();
    // Set without waiting for the answer, so a failed request does not end the cycle.
    timers_->after(CONFIG_EVERY_MS, [this] { _config_tick(); });
}

void ServiceCore::_fetch_config() {
    // Also in preview: the request says nothing about the user, and nothing is saved there.
    QString url = service_url("/tamarisk/config.php") + QStringLiteral("?app=pc");
    if (may_send_demand()) url += QStringLiteral("&st=%1").arg(_funnel_stage());
    ++in_flight_;
    QPointer<ServiceCore> self(this);
    const bool preview = l_.preview;  // the preview's folder gets no error records either
    run_on_worker([self, url, preview] {
        HttpRequest req;
        req.url = url;
        req.timeout_s = 8.0;
        req.follow_redirects = false;
        req.max_bytes = 1024 * 1024;
        HttpResponse r = http_request(req);
        std::optional<Json> cfg;
        if (!r.ok) {
            if (!preview) quiet(QStringLiteral("_fetch_config"), note(r.error));
        } else {
            cfg = parse_json(r.body);
            // Only the service's own object: a portal page or an error object keeps the cache.
            if (!cfg || !cfg->is_object() || !cfg->contains(CONFIG_MARKER)) {
                if (!preview) quiet(QStringLiteral("_fetch_config"), note(QStringLiteral("not a configuration object")));
                cfg.reset();
            }
        }
        post_to_loop(QCoreApplication::instance(), [self, cfg] {
            if (!self) return;
            --self->in_flight_;
            if (cfg) self->take_config(*cfg);
        });
    });
}

// The new configuration is used even when the cache cannot be written. config_ must be set before
// _server_notice() runs, because that reads the notice text from it.
void ServiceCore::take_config(const Json& cfg) {
    if (!l_.preview && !_save_json(data_path(QStringLiteral("config_cache.json")), cfg))
        quiet(QStringLiteral("_fetch_config:save"), note(QStringLiteral("config_cache.json not written")));
    config_ = cfg;
    _server_notice();
}

// Takes the first version that follows the phrase and compares it number by number. For a notice
// naming 1.10.0, an installed 1.9.5 gives false, while 1.10.0 and 1.11.0 give true. A text without
// a dotted version gives false, so _server_notice() shows it.
bool ServiceCore::announces_installed_version(const QString& msg, const QString& version) {
    static const QRegularExpression re(QStringLiteral(R"(新しい版\s*(\d+(?:\.\d+)+))"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    auto m = re.match(msg);
    if (!m.hasMatch()) return false;
    const auto announced = version_tuple(m.captured(1));
    const auto mine = version_tuple(version);
    return !std::lexicographical_compare(mine.begin(), mine.end(), announced.begin(), announced.end());
}

void ServiceCore::_server_notice() {
    const QString msg = jstr(_config(), "notice").trimmed();
    if (msg.isEmpty() || l_.preview || msg == jstr(*ui_, K_NOTICE_SEEN)) return;
    (*ui_)[K_NOTICE_SEEN] = msg.toStdString();
    // Saved before the version check, so a notice about a version already installed is also marked
    // as seen and not examined again while its text stays the same.
    save_ui();
    if (announces_installed_version(msg, QString::fromLatin1(APP_VERSION))) return;
    log(QStringLiteral("📣 お知らせ：%1").arg(cut_chars(msg, 120)));
    const QString title = QStringLiteral("タマリスクからのお知らせ");
    if (view_)
        view_->notice(title, cut_chars(msg, 400));
    else
        log_notice(title, cut_chars(msg, 400));
}

// ---- install date, feedback ----

QString ServiceCore::install_date() {
    static const QRegularExpression day(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString path = data_path(QStringLiteral("install.json"));
    const QString stored = jstr(_load_json(path, Json::object()), "date");
    if (day.match(stored).hasMatch()) return stored;
    const QString today = today_jst();
    if (!l_.preview && !_save_json(path, Json{{"date", today.toStdString()}}))
        quiet(QStringLiteral("_install_date"), note(QStringLiteral("install.json not written")));
    return today;
}

QString ServiceCore::_feedback_url() {
    QString url = endpoints().web_base + QStringLiteral("/feedback/?v=") + QString::fromLatin1(APP_VERSION);
    // The stage says how far this user got: it goes only where such records may go.
    if (may_send_demand()) url += QStringLiteral("&st=%1").arg(_funnel_stage());
    return url;
}

void ServiceCore::_open_feedback() {
    if (view_) view_->open_url(_feedback_url());
}

void ServiceCore::open_terms() {
    if (view_) view_->open_url(endpoints().web_base + QStringLiteral("/terms.html"));
}

void ServiceCore::_feedback_nudge() {
    if (l_.preview || !view_ || jbool(*ui_, K_NUDGED, false)) return;
    // No nudge on the install day itself, nor from stage 2 on. install_date() may write
    // install.json here if it holds no date yet.
    if (_funnel_stage() >= 2 || !(install_date() < today_jst())) return;
    (*ui_)[K_NUDGED] = true;
    save_ui();
    view_->feedback_nudge([this] { _open_feedback(); });
}

// ---- the daily error report ----

void ServiceCore::_err_report_tick() {
    // Set first, so the early returns below do not end the cycle. The tick comes every three
    // hours, but a finished report closes the Japan day; only a failed one is tried again at the
    // next tick.
    timers_->after(ERR_REPORT_EVERY_MS, [this] { _err_report_tick(); });
    if (!may_send_errors()) return;
    if (jstr(*ui_, K_ERR_DAY) == today_jst()) return;
    QString since = jstr(*ui_, K_ERR_UNTIL);
    if (since.isEmpty()) since = iso_jst(now_synced_e() - 7 * 86400.0);
    const QString log_path = data_path(QStringLiteral("errors.log"));
    const QString url = service_url("/tamarisk/errreport.php");
    ++in_flight_;
    QPointer<ServiceCore> self(this);
    run_on_worker([self, log_path, url, since] {
        bool done = false;
        QString newest = since;
        try {
            auto bytes = read_file(log_path);
            ErrorSummary s = _err_summary(bytes ? from_utf8_lossy(*bytes).right(ERR_LOG_TAIL_CHARS) : QString(), since);
            newest = s.newest;
            if (s.items.isEmpty()) {
                // Nothing new counts as finished, so the day is closed without a request.
                done = true;
            } else {
                HttpRequest req;
                req.method = QStringLiteral("POST");
                req.url = url;
                req.body = dump_compact(error_report_body(s.items, APP_VERSION));
                req.content_type = "application/json";
                req.timeout_s = 10.0;
                req.follow_redirects = false;
                HttpResponse r = http_request(req);
                done = r.ok;
                if (!r.ok) quiet(QStringLiteral("_err_report"), note(r.error));
            }
        } catch (...) {
            // The exception has to stop here: leaving the worker function would skip the post
            // below, and in_flight_ would never come down.
            quiet(QStringLiteral("_err_report"), error_from_current());
        }
        post_to_loop(QCoreApplication::instance(), [self, done, newest] {
            if (!self) return;
            --self->in_flight_;
            self->finish_err_report(done, newest);
        });
    });
}

// On a failure neither key moves, so the next try starts from the same point. On success the day
// key holds back further reports until tomorrow, and newest becomes the start of the next summary.
void ServiceCore::finish_err_report(bool sent_or_nothing, const QString& newest) {
    if (!sent_or_nothing) return;
    (*ui_)[K_ERR_DAY] = today_jst().toStdString();
    if (!newest.isEmpty()) (*ui_)[K_ERR_UNTIL] = newest.toStdString();
    save_ui();
}

// ---- the phone remote ----

void ServiceCore::_remote_tick() {
    if (remote_tick_) remote_tick_();
}

}  // namespace tamarisk
