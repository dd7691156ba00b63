// The question check: after a snipe is registered, the fetch window opens the item's question
// page and only reads it, to learn whether the seller has blocked the user.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/auction_id.h"
#include "core/endpoints.h"
#include "core/text.h"
#include "web_pane/jobs.h"
#include "web_pane/page_scripts.h"
#include "web_pane/protocol/pane_files.h"
#include "web_pane/qcheck.h"

namespace tamarisk::pane {

std::pair<QString, QString> _classify_qcheck(const Json& reading) {
    static const QRegularExpression login(QStringLiteral("質問するには\\s*ログイン|ログインしてください"));
    static const char* const BLOCKED[] = {"ブラックリスト",
                                          "制限",
                                          "拒否",
                                          "許可いません",
                                          "許可されていません",
                                          "受け付けません",
                                          "受け付けていません",
                                          "質問できません",
                                          "質問することはできません"};
    static const char* const ENDED[] = {"終了しました", "このオークションは終了", "オークションは終了"};
    const QString body = jstr(reading, "body");
    const QString sec = jstr(reading, "sec");
    const QString scope = sec.isEmpty() ? body : sec;
    const QString msg = cut_chars(scope.trimmed(), 160);
    // The order of these tests settles mixed pages. A reading with "ta" above 0 is "ok" whatever
    // words surround it, and a login prompt anywhere in the body wins over the blocked words.
    if (jint(reading, "ta") > 0) return {"ok", ""};
    if (login.match(body).hasMatch()) return {"login", ""};
    // The blocked words are short and general, so they are sought in the "sec" text when there is
    // one and in the whole body otherwise. The ended phrases are sought in the whole body.
    for (const char* w : BLOCKED)
        if (scope.contains(QString::fromUtf8(w))) return {"blocked", msg};
    for (const char* w : ENDED)
        if (body.contains(QString::fromUtf8(w))) return {"ended", ""};
    return {"unknown", msg};
}

std::optional<std::pair<QString, QString>> _qcheck_pick(const QString& data_folder) {
    QDir dir(data_folder);
    QFileInfoList files = dir.entryInfoList({"webq_*.req"}, QDir::Files, QDir::Name);
    // The oldest request comes first. The listing is already in name order and the sort is stable,
    // so files with equal modification times keep that order.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo& fi : files) {
        QString name = fi.fileName();
        // "webq_" takes 5 characters and ".req" 4: "webq_ab12.req" has 13, so mid(5, 4) yields
        // "ab12".
        QString token = name.mid(5, name.size() - 5 - 4);
        QString text = _read(fi.absoluteFilePath());
        // The file goes before its content is judged, so a bad request is dropped once and not met
        // again. One that cannot be removed is skipped, or it would be picked up on every call.
        if (!QFile::remove(fi.absoluteFilePath())) continue;
        auto id = valid_auction_id(text);
        // Question pages take ids of 8 to 11 digits.
        int digits = id ? int(id->size()) - (id->at(0).isLetter() ? 1 : 0) : 0;
        // The id must be the whole trimmed text, not merely part of it. A leading letter does not
        // count as a digit: "x12345678901" has 12 characters but 11 digits and passes.
        if (!valid_token(token) || !id || *id != text.trimmed() || digits > 11) continue;
        return std::make_pair(token, *id);
    }
    return std::nullopt;
}

void _do_qcheck(PaneCore& c, WebWin& w, const QString& token, const QString& aid, FetchClaim::Owner owner) {
    Json ans = Json::object();
    ans["token"] = token.toStdString();
    ans["aid"] = aid.toStdString();
    {
        FetchGuard guard(c.fetching, owner);
        try {
            _load(c, w, endpoints().auction_main + "/jp/show/qanda?aID=" + aid + "&inputPage=1");
            Json reading = Json::object();
            // Polls for up to 12 s, napping 1 s before each look. A nap that returns false ends
            // the wait early, and the reading held at that point is classified.
            const double end = mono_now() + 12.0;
            while (mono_now() < end) {
                if (!nap(c, 1.0)) break;
                if (!w.loaded()) continue;
                WebResult r = w.eval(script_call("qcheck"), 5.0);
                auto v = r.ok ? parse_json(r.text().toUtf8()) : std::nullopt;
                // Each look replaces the previous reading, and a failed or malformed one becomes
                // an empty object, so the classifier gets an object in every case.
                reading = v && v->is_object() ? *v : Json::object();
                if (jint(reading, "ta") > 0 || count_chars(jstr(reading, "body")) > 200) break;
            }
            auto [state, msg] = _classify_qcheck(reading);
            ans["state"] = state.toStdString();
            ans["msg"] = msg.toStdString();
            ans["url"] = cut_chars(jstr(reading, "url"), 120).toStdString();
        } catch (const std::exception& e) {
            ans["state"] = "unknown";
            ans["msg"] = cut_chars("ERR " + QString::fromUtf8(e.what()), 120).toStdString();
            ans.erase("url");
        }
    }
    // The answer is written after the guard's block has ended, and for an exception too, so the
    // token gets its record either way.
    QString err;
    if (!write_record(c.path(qcheck_answer_name(token)), dump_compact(ans), &err))
        pane_quiet(c, "_do_qcheck:write", err);
}

}  // namespace tamarisk::pane
