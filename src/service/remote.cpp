/*
 * Keeps a phone in step with this PC through a relay. On a timer, _remote_tick reads the token
 * from remote.json, builds a summary on the event loop and posts it from a worker; the commands in
 * the answer return to the loop, where _remote_apply_cmds parses them and acts through
 * RemoteActions. Each relay call is split into a blocking request and a separate reader of its
 * answer, so the reading needs no network. Tokens, codes, ids and numbers from the relay are
 * checked before use. The QR functions turn a text, such as the pairing address, into an image.
 */
#include "service/remote.h"

#include <qrencode.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <limits>

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

namespace {

inline constexpr char API_PATH[] = "/tamarisk/remote/api.php";
inline constexpr char PAGE_PATH[] = "/tamarisk/remote/";
inline constexpr char IDEO_SPACE[] = "\u3000";
inline constexpr char MARK_WON[] = "🎉落札";
inline constexpr char MARK_DONE[] = "🏁";
inline constexpr char LOG_SET[] = "📱 リモート予約: %1 ¥%2 / 終了%3秒前";
inline constexpr char LOG_SET_BUSY[] = "📱 リモートで入札の最中の予算を変更: %1 ¥%2 / 終了%3秒前";
inline constexpr char LOG_DEL[] = "📱 リモート解除: %1";
inline constexpr char LOG_REFUSED[] = "📱 スマホからの指示を受け付けませんでした：%1";
inline constexpr char LOG_REFUSED_ID[] = "📱 スマホからの指示を受け付けませんでした（%1）：%2";

constexpr int PENDING_TITLE_CHARS = 40;
constexpr int RESULT_TITLE_CHARS = 26;
constexpr int LOG_TITLE_CHARS = 24;
constexpr int PAIR_CODE_MAX_DIGITS = 12;
constexpr int TOKEN_MAX_CHARS = 256;

QString title_or_id(const Snipe& s) {
    const QString t = s.title().trimmed();
    return t.isEmpty() ? s.id() : t;
}

// Python's truthiness, which the relay's answers are written for.
bool truthy(const Json& obj, const char* key) {
    // A missing key and a null both count as false, and so do 0, an empty text and an empty list.
    // The text "0" or "false" is true, because it is not empty.
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    const Json& v = *it;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<int64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

// Compared with '0' to '9' directly, because QChar::isDigit also accepts the digits of other
// scripts.
bool all_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A token is sent back to the relay and written to a file: printable ASCII only.
bool plausible_token(const QString& t) {
    if (t.isEmpty() || t.size() > TOKEN_MAX_CHARS) return false;
    for (QChar c : t)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    return true;
}

QByteArray form_body(std::initializer_list<std::pair<const char*, QString>> fields) {
    QList<QPair<QString, QString>> list;
    for (const auto& [k, v] : fields) list.append({QString::fromLatin1(k), v});
    return form_urlencode(list);
}

struct RelayAnswer {
    std::optional<Json> obj;  // the answer object, nullopt on any failure
    QString error;            // why, for the pairing window
};

RelayAnswer relay_post(std::initializer_list<std::pair<const char*, QString>> fields, double timeout_s) {
    HttpRequest req;
    req.method = QStringLiteral("POST");
    req.url = remote_api_url();
    req.headers.append({QByteArray("User-Agent"), QByteArray(UA)});
    req.content_type = "application/x-www-form-urlencoded";
    req.body = form_body(fields);
    req.timeout_s = timeout_s;
    req.max_bytes = 1024 * 1024;
    const HttpResponse res = http_request(req);
    // A failure without an error text of its own is reported by its HTTP status, so the pairing
    // window has something to show.
    if (!res.ok)
        return {std::nullopt, res.error.isEmpty() ? QStringLiteral("HTTP %1").arg(res.status) : res.error};
    auto v = relay_answer_object(res.body);
    if (!v) return {std::nullopt, QStringLiteral("bad answer")};
    return {std::move(*v), {}};
}

// An integer from a command field: a JSON integer or a text of ASCII digits only.
std::optional<int64_t> cmd_integer(const Json& v) {
    // The unsigned case comes first because is_number_integer is true for unsigned values too, and
    // one above the int64 maximum would turn negative when read as int64.
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(n);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_string()) {
        // The text "5000" is accepted and "-5" is not, as the sign is no digit. A JSON number -5
        // does pass, so callers check the range themselves; 5000.0 is a float and gives nullopt.
        const QString s = json_qstr(v).trimmed();
        if (!all_digits(s)) return std::nullopt;
        return parse_int64(s);
    }
    return std::nullopt;
}

RemoteCmd refused(const QString& reason, const QString& aid = {}) {
    RemoteCmd c;
    c.kind = RemoteCmd::Refused;
    c.reason = reason;
    c.aid = aid;
    return c;
}

}  // namespace

QString remote_api_url() {
    return endpoints().service_base + QLatin1String(API_PATH);
}

QString remote_pair_page() {
    return endpoints().service_base + QLatin1String(PAGE_PATH);
}

QString remote_pair_url(const QString& code) {
    // A code that is not all digits is left out, and the address then ends in "?c=".
    return remote_pair_page() + QStringLiteral("?c=") + (all_digits(code) ? code : QString());
}

QString remote_file_path() {
    return data_path(QLatin1String(REMOTE_FILE));
}

namespace {

Json read_remote_file() {
    auto bytes = read_file(remote_file_path());
    // A missing file, broken JSON and JSON that is not an object all read as an empty object, so
    // the getters below return "" for them.
    if (!bytes) return Json::object();
    auto v = parse_json(*bytes);
    return v && v->is_object() ? *v : Json::object();
}

bool write_remote_file(const Json& obj) {
    // Written whole under a temporary name made 0600 from the start, and without a backup copy:
    // the token is a secret.
    QString err;
    if (write_file_atomic(remote_file_path(), dump_store(obj), &err)) return true;
    quiet(QStringLiteral("remote.json"), note(err));
    return false;
}

}  // namespace

QString remote_token() {
    // The token is checked again on reading, since the file may have been changed by hand; one
    // that fails counts as not paired.
    const QString t = jstr(read_remote_file(), "pc_token").trimmed();
    return plausible_token(t) ? t : QString();
}

QString remote_account_key() {
    return jstr(read_remote_file(), "account_key");
}

bool store_remote_token(const QString& token) {
    // The object is built anew from the account key and the token, so other keys in the file are
    // not carried over. The key must be read before the write replaces the file.
    Json obj = Json::object();
    if (const QString key = remote_account_key(); !key.isEmpty()) obj["account_key"] = to_json(key);
    obj["pc_token"] = to_json(token);
    return write_remote_file(obj);
}

bool forget_remote_token() {
    Json obj = Json::object();
    if (const QString key = remote_account_key(); !key.isEmpty()) obj["account_key"] = to_json(key);
    return write_remote_file(obj);
}

std::optional<Json> relay_answer_object(const QByteArray& body) {
    auto v = parse_json(body);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

Paired read_pair_status(const std::optional<Json>& answer) {
    if (!answer) return Paired::Unknown;
    // An answer that was read but lacks a true "ok" means Off; Unknown is kept for having no
    // answer, so a network failure does not look like an unpairing.
    if (!truthy(*answer, "ok")) return Paired::Off;
    return truthy(*answer, "paired") ? Paired::On : Paired::Off;
}

PairStartAnswer read_pair_start(const std::optional<Json>& answer, const QString& error) {
    PairStartAnswer out;
    if (!answer) {
        out.reason = cut_chars(error, REMOTE_REASON_CHARS);
        return out;
    }
    if (!truthy(*answer, "ok")) {
        out.reason = cut_chars(jstr(*answer, "reason"), REMOTE_REASON_CHARS);
        return out;
    }
    const QString token = jstr(*answer, "pc_token").trimmed();
    const QString code = jstr(*answer, "code").trimmed();
    // The code goes into an address and onto the screen, the token into a file.
    if (!plausible_token(token) || !all_digits(code) || code.size() > PAIR_CODE_MAX_DIGITS) {
        out.reason = QStringLiteral("bad answer");
        return out;
    }
    // ok is set last, after every check, so a caller that sees it true has both a usable token and
    // a usable code.
    out.ok = true;
    out.token = token;
    out.code = code;
    return out;
}

Json push_answer_cmds(const std::optional<Json>& answer) {
    // Having no answer, no "cmds" or a "cmds" of another type all give an empty array, so the
    // caller needs just one test for empty.
    if (!answer) return Json::array();
    auto it = answer->find("cmds");
    if (it == answer->end() || !it->is_array()) return Json::array();
    return *it;
}

Paired remote_paired_call(const QString& token) {
    // Without a token there is nothing to ask, so the relay is not contacted.
    if (token.isEmpty()) return Paired::Off;
    const RelayAnswer a =
        relay_post({{"action", QStringLiteral("pair_status")}, {"token", token}}, REMOTE_PAIR_STATUS_S);
    return read_pair_status(a.obj);
}

PairStartAnswer remote_pair_start_call(const QString& key) {
    const RelayAnswer a =
        relay_post({{"action", QStringLiteral("pair_start")}, {"key", key}}, REMOTE_PAIR_START_S);
    return read_pair_start(a.obj, a.error);
}

void remote_unpair_call(const QString& token) {
    const RelayAnswer a =
        relay_post({{"action", QStringLiteral("unpair")}, {"token", token}}, REMOTE_UNPAIR_S);
    // The caller gets no result: a failed unpairing is noted here, and the token in remote.json is
    // left to forget_remote_token.
    if (!a.obj) quiet(QStringLiteral("_remote_unpair"), note(a.error));
}

Json remote_push_call(const QString& token, const Json& state) {
    // The state travels as compact JSON text inside one form field, and the waiting commands come
    // back in the answer to this same request.
    const RelayAnswer a = relay_post({{"action", QStringLiteral("push_state")},
                                      {"token", token},
                                      {"state", QString::fromUtf8(dump_compact(state))}},
                                     REMOTE_PUSH_S);
    return push_answer_cmds(a.obj);
}

Json remote_state_summary(const std::vector<Snipe>& records, int64_t watch_count) {
    // The records are walked twice: live ones forwards into pending, then finished ones backwards
    // into results, so the latest entries of the list come first there.
    Json pending = Json::array();
    for (const Snipe& s : records) {
        if (!s.is_live()) continue;
        const QString st = s.status().isEmpty() ? QString::fromUtf8(status::RESERVED) : s.status();
        // What the phone sees is the time the bid fires, not the auction's end; it is empty while
        // the end is unknown.
        const auto end = s.end_e();
        pending.push_back(Json{
            {"id", to_json(s.id())},
            {"title", to_json(cut_chars(title_or_id(s), PENDING_TITLE_CHARS))},
            {"amount", s.amount()},
            {"fire", to_json(end ? fmt_jst(fire_time(*end, s), QStringLiteral("MM/dd HH:mm")) : QString())},
            {"status", to_json(st)}});
    }
    Json results = Json::array();
    const QString sep = QString::fromUtf8(IDEO_SPACE);
    // The limit counts lines written, not records visited, so live records in between do not use
    // up any of the five.
    for (auto it = records.rbegin(); it != records.rend() && int(results.size()) < REMOTE_RESULT_LINES;
         ++it) {
        const Snipe& s = *it;
        if (s.is_live()) continue;
        const bool won = s.status() == QString::fromUtf8(status::WON);
        const QString mark = won ? QString::fromUtf8(MARK_WON) : QString::fromUtf8(MARK_DONE) + s.status();
        // A won item shows its final price, or the budget when that price is not above 0: final 0
        // with budget 5000 shows 5000. Other outcomes show the budget, marked as an upper limit.
        const QString amount = won ? yen(s.final_price() > 0 ? s.final_price() : s.amount())
                                   : QStringLiteral("上限") + yen(s.amount());
        results.push_back(to_json(mark + sep + cut_chars(title_or_id(s), RESULT_TITLE_CHARS) + sep + amount));
    }
    return Json{{"pending", pending}, {"results", results}, {"watch", watch_count}};
}

RemoteCmd parse_remote_cmd(const Json& cmd) {
    // Anything that is not an object or has an unknown type returns the default kind, Ignore, and
    // leaves no log line. Known types go on to the checks, where the first failure decides the
    // reason.
    if (!cmd.is_object()) return {};
    const QString type = jstr(cmd, "type");
    const bool set = type == QLatin1String("set_snipe");
    if (!set && type != QLatin1String("del_snipe")) return {};

    auto aid_it = cmd.find("aid");
    if (aid_it == cmd.end() || !aid_it->is_string() || json_qstr(*aid_it).trimmed().isEmpty())
        return refused(QStringLiteral("オークションIDがありません"));
    const auto aid = valid_auction_id(json_qstr(*aid_it).trimmed());
    // The id is not passed along here because it failed its check; later refusals include it,
    // which also selects the log text that names the item.
    if (!aid) return refused(QStringLiteral("オークションIDが正しくありません"));
    // A deletion needs nothing but the id, so amount and lead are not looked at.
    if (!set) {
        RemoteCmd c;
        c.kind = RemoteCmd::Del;
        c.aid = *aid;
        return c;
    }

    auto amount_it = cmd.find("amount");
    if (amount_it == cmd.end() || amount_it->is_null())
        return refused(QStringLiteral("予算がありません"), *aid);
    const auto amount = cmd_integer(*amount_it);
    if (!amount) return refused(QStringLiteral("予算が整数ではありません"), *aid);
    if (*amount <= 0) return refused(QStringLiteral("予算が0円以下です"), *aid);

    // A missing or null lead takes the minimum, while one that is present but not an integer is
    // refused rather than replaced.
    int64_t lead = SNIPE_MIN_LEAD;
    if (auto lead_it = cmd.find("lead"); lead_it != cmd.end() && !lead_it->is_null()) {
        const auto l = cmd_integer(*lead_it);
        if (!l) return refused(QStringLiteral("発動の秒数が整数ではありません"), *aid);
        // Too short a lead cannot be met: it becomes the shortest one.
        lead = std::max<int64_t>(*l, SNIPE_MIN_LEAD);
    }
    // The reservation's own input check runs last, on the lead as already raised, and its text
    // becomes the reason for the refusal.
    if (auto why = check_reserve_input(*aid, *amount, lead)) return refused(*why, *aid);

    RemoteCmd c;
    c.kind = RemoteCmd::Set;
    c.aid = *aid;
    c.amount = *amount;
    c.lead = lead;
    return c;
}

std::optional<QrModules> remote_qr_modules(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return std::nullopt;
    // Version 0 lets the library choose the smallest symbol that fits. It returns null when the
    // text is too long for any.
    QRcode* qr = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (!qr) return std::nullopt;
    QrModules m;
    m.size = qr->width;
    m.dark.resize(size_t(qr->width) * size_t(qr->width));
    // Bit 0 of each byte is the module's colour, 1 for dark; the higher bits describe its role in
    // the symbol and must be masked off.
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (qr->data[i] & 1) != 0;
    QRcode_free(qr);
    return m;
}

std::optional<QByteArray> _remote_qr_png(const QString& url) {
    const auto m = remote_qr_modules(url);
    if (!m) return std::nullopt;
    // The quiet zone is added on both sides: a code of 21 modules gives (21 + 2 * 3) * 7 = 189
    // pixels, and its first module starts at pixel 21.
    const int side = (m->size + 2 * QR_QUIET_MODULES) * QR_MODULE_PX;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRgb dark = QColor(QLatin1String(QR_DARK)).rgb();
    for (int y = 0; y < m->size; ++y)
        for (int x = 0; x < m->size; ++x) {
            if (!m->at(x, y)) continue;
            const int px = (x + QR_QUIET_MODULES) * QR_MODULE_PX;
            const int py = (y + QR_QUIET_MODULES) * QR_MODULE_PX;
            for (int dy = 0; dy < QR_MODULE_PX; ++dy)
                for (int dx = 0; dx < QR_MODULE_PX; ++dx) img.setPixel(px + dx, py + dy, dark);
        }
    QByteArray png;
    QBuffer buf(&png);
    if (!buf.open(QIODevice::WriteOnly) || !img.save(&buf, "PNG")) return std::nullopt;
    return png;
}

// The initialisers depend on the member order in the class: ctx_ must exist before own_timers_ is
// built on it, and own_timers_ before timers_ points to it.
Remote::Remote(RemoteActions& actions, bool preview)
    : actions_(actions),
      preview_(preview),
      own_timers_(std::make_unique<QtTimers>(&ctx_)),
      timers_(own_timers_.get()) {}

Remote::~Remote() = default;

void Remote::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

Json Remote::_remote_state() {
    try {
        return remote_state_summary(actions_.snipes(), actions_.watch_count());
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_remote_state"), e);
        // With an empty object the push still goes out, so the phone's commands are fetched even
        // when the summary fails.
        return Json::object();
    }
}

void Remote::schedule(int ms) {
    scheduled_ = true;
    timers_->after(ms, [this] {
        // Cleared before the call, because _remote_tick returns at once while it is set and the
        // chain would stop.
        scheduled_ = false;
        _remote_tick();
    });
}

void Remote::_remote_tick() {
    // The preview sends nothing anywhere.
    if (preview_ || scheduled_) return;
    // Read from the file on every tick, so a new pairing or a forgotten token takes effect without
    // a restart, after at most one idle wait.
    const QString token = remote_token();
    if (token.isEmpty()) {
        schedule(REMOTE_IDLE_MS);
        return;
    }
    // Counted from the start of this push, not from its answer.
    schedule(REMOTE_TICK_MS);
    // Built here on the loop, where the snipe list lives; the worker gets its own copies of the
    // state and the token.
    const Json state = _remote_state();
    // The answer is carried by the application object and dropped once this object is gone.
    QPointer<QObject> alive(&ctx_);
    run_on_worker([this, alive, token, state] {
        Json cmds = remote_push_call(token, state);
        post_to_loop(QCoreApplication::instance(), [this, alive, cmds = std::move(cmds)] {
            // Tested on the loop before any member is touched, since the object may have been
            // destroyed while the request was under way.
            if (!alive) return;
            // Failed pushes count too, as remote_push_call returns an empty array for them.
            ++pushes_done_;
            if (!cmds.empty()) _remote_apply_cmds(cmds);
        });
    });
}

void Remote::_remote_apply_cmds(const Json& cmds) {
    if (!cmds.is_array()) return;
    for (const Json& raw : cmds) {
        // The try is inside the loop, so one command that throws does not keep the following ones
        // from being applied.
        try {
            const RemoteCmd c = parse_remote_cmd(raw);
            switch (c.kind) {
                case RemoteCmd::Ignore:
                    break;
                case RemoteCmd::Refused:
                    actions_.log_line(
                        c.aid.isEmpty()
                            ? QString::fromUtf8(LOG_REFUSED).arg(cut_chars(c.reason, 80))
                            : QString::fromUtf8(LOG_REFUSED_ID).arg(c.aid, cut_chars(c.reason, 80)));
                    break;
                case RemoteCmd::Del:
                    // Logged just when a record was removed; a repeated deletion of the same id
                    // passes silently.
                    if (actions_.delete_snipe(c.aid))
                        actions_.log_line(QString::fromUtf8(LOG_DEL).arg(c.aid));
                    break;
                case RemoteCmd::Set: {
                    QString title = actions_.watch_title(c.aid).trimmed();
                    if (title.isEmpty()) title = c.aid;
                    const ReserveResult r = actions_.register_snipe(c.aid, title, c.amount, c.lead);
                    // Other outcomes write no line here, so the log does not announce a
                    // reservation that was not made.
                    if (r.outcome != ReserveResult::Started && r.outcome != ReserveResult::Updated) break;
                    actions_.log_line(QString::fromUtf8(r.updated() ? LOG_SET_BUSY : LOG_SET)
                                          .arg(cut_chars(title, LOG_TITLE_CHARS), group_digits(c.amount))
                                          .arg(c.lead));
                    break;
                }
            }
        } catch (const std::exception& e) {
            quiet(QStringLiteral("_remote_apply_cmds"), e);
        }
    }
}

}  // namespace tamarisk
