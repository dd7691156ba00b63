/*
 * Reads, writes and checks the small files that carry commands and answers. _read turns a missing
 * file into empty text, and the JSON readers built on it return nullopt, so a poller can simply
 * try again. Bid results and ping answers carry their token, which token_record_body and
 * read_ping_answer compare so that an answer to another request is not taken.
 */
#include "web_pane/protocol/pane_files.h"

#include <QUrl>

#include "core/json_store.h"
#include "core/text.h"

namespace tamarisk::pane {

bool valid_token(const QString& token) {
    if (token.isEmpty() || token.size() > 40) return false;
    for (QChar c : token) {
        ushort u = c.unicode();
        bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
                  u == '-';
        if (!ok) return false;
    }
    return true;
}

QString bid_file_name(const QString& token) {
    return "webbid_" + token + ".txt";
}
QString qcheck_request_name(const QString& token) {
    return "webq_" + token + ".req";
}
QString qcheck_answer_name(const QString& token) {
    return "webq_" + token + ".txt";
}

QString _read(const QString& path) {
    auto bytes = read_file(path);
    if (!bytes) return {};
    return from_utf8_lossy(*bytes).trimmed();
}

std::optional<Json> read_json_file(const QString& path) {
    QString text = _read(path);
    if (text.isEmpty()) return std::nullopt;
    return parse_json(text.toUtf8());
}

bool write_record(const QString& path, const QByteArray& bytes, QString* err) {
    return write_file_atomic(path, bytes, err);
}

bool write_record(const QString& path, const QString& text, QString* err) {
    return write_file_atomic(path, text.toUtf8(), err);
}

QString read_bid_result(const QString& token, const QString& base) {
    if (valid_token(token)) {
        auto own = read_file(base + "/" + bid_file_name(token));
        // A per-token file that exists but is empty still wins; the shared file is then not tried.
        if (own) return from_utf8_lossy(*own).trimmed();
    }
    return _read(base + "/" + WEBBID);
}

std::optional<QString> token_record_body(const QString& text, const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    int nl = text.indexOf('\n');
    // A record trimmed down to its token line has no line break left, so it counts as having no
    // result yet.
    if (nl < 0) return std::nullopt;
    if (text.left(nl).trimmed() != token) return std::nullopt;
    QString rest = text.mid(nl + 1).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

bool _fresh_enough(const QString& path, double since, double slack) {
    if (since <= 0) return true;
    std::optional<double> mtime = file_mtime(path);
    // An unreadable time counts as fresh. With since 100 and slack 2, a file from 98 passes and
    // one from 97 does not.
    return !mtime || *mtime >= since - slack;
}

std::optional<Json> read_fresh_ts(const QString& path, double max_age_s, double now) {
    auto v = read_json_file(path);
    if (!v || !v->is_object()) return std::nullopt;
    double ts = jnum(*v, "ts", 0.0);
    // The age limit is exclusive: with max_age_s 10 and now 100, a ts of 90 is refused and 91
    // accepted. A missing ts reads as 0 and is refused.
    if (ts <= 0 || now - ts >= max_age_s) return std::nullopt;
    return v;
}

std::optional<Json> read_ping_answer(const QString& path, const QString& token) {
    auto v = read_json_file(path);
    if (!v || !v->is_object() || token.isEmpty() || jstr(*v, "token") != token) return std::nullopt;
    return v;
}

bool _write_bid_out(const QString& data_folder, const QString& token, const QString& text,
                    WriteErrorFn on_error) {
    // The token is checked before it becomes part of a path; on failure neither file is touched.
    if (!valid_token(token)) {
        if (on_error) on_error("_write_bid_out:token", "invalid token");
        return false;
    }
    QByteArray bytes = (token + "\n" + text).toUtf8();
    bool ok = true;
    QString err;
    // The per-token file is written first, and it is also the one read_bid_result looks for first.
    if (!write_record(data_folder + "/" + bid_file_name(token), bytes, &err)) {
        ok = false;
        if (on_error) on_error("_write_bid_out:1", "webbid_" + token + ".txt: " + err);
    }
    if (!write_record(data_folder + "/" + WEBBID, bytes, &err)) {
        ok = false;
        if (on_error) on_error("_write_bid_out:2", QString("webbid.txt: ") + err);
    }
    return ok;
}

bool allowed_nav_target(const QString& url) {
    QString u = url.trimmed();
    if (u.compare("about:blank", Qt::CaseInsensitive) == 0) return true;
    QUrl q(u, QUrl::StrictMode);
    if (!q.isValid() || q.host().isEmpty()) return false;
    QString scheme = q.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

}  // namespace tamarisk::pane
