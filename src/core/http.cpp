/*
 * Performs one blocking HTTP request per call on a libcurl handle of its own and reports the
 * outcome in the returned HttpResponse. The address is checked first, then the options are set,
 * and during the transfer two callbacks fill the body and headers straight into that response.
 * Afterwards the libcurl result, the size flag and the status are folded into ok, error and
 * net_error. The calls share only the one-time libcurl set-up and the default CA path, which has a
 * mutex.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/text.h"

namespace tamarisk {

const char* const UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

namespace {

std::once_flag g_init;
std::mutex g_ca_mu;
QString g_ca_file;

// Lets on_body write into the response while enforcing the cap; too_large tells a refusal by the
// sink apart from other write failures.
struct Sink {
    QByteArray* body;
    qint64 max;
    bool too_large = false;
};

size_t on_body(char* ptr, size_t size, size_t n, void* ud) {
    auto* s = static_cast<Sink*>(ud);
    size_t len = size * n;
    // Checked before appending, so the body never exceeds max: with max 10 and 8 bytes held, a
    // chunk of 3 is refused whole and 8 remain, while a chunk of 2 fits.
    if (s->body->size() + qint64(len) > s->max) {
        s->too_large = true;
        return 0;  // aborts the transfer
    }
    s->body->append(ptr, qsizetype(len));
    return len;
}

// libcurl hands over one complete header line per call; returning any other length than it gave
// would abort the transfer.
size_t on_header(char* ptr, size_t size, size_t n, void* ud) {
    auto* hs = static_cast<QList<QPair<QByteArray, QByteArray>>*>(ud);
    QByteArray line(ptr, qsizetype(size * n));
    if (line.startsWith("HTTP/")) {
        hs->clear();  // a new hop (redirect) starts a new header set
        return size * n;
    }
    int colon = line.indexOf(':');
    // Splitting at the first colon keeps later ones in the value, as in a time of day. The blank
    // line that ends the headers has no colon and is dropped. Lower-case names let http_request
    // find "date" by plain comparison.
    if (colon > 0) hs->append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    return size * n;
}

}  // namespace

void http_global_init() {
    // Threads that arrive during the first call wait for it to finish, so no handle is created
    // before the set-up is done.
    std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_default_ca_file(const QString& path) {
    std::lock_guard lk(g_ca_mu);
    g_ca_file = path;
}

bool is_http_url(const QString& url) {
    QUrl u(url);
    return u.isValid() && (u.scheme() == "http" || u.scheme() == "https") && !u.host().isEmpty();
}

QString HttpResponse::text() const {
    return from_utf8_lossy(body);
}

HttpResponse http_request(const HttpRequest& req) {
    http_global_init();
    HttpResponse r;
    if (!is_http_url(req.url)) {
        r.error = QStringLiteral("bad_scheme");
        return r;
    }
    CURL* c = curl_easy_init();
    if (!c) {
        r.error = QStringLiteral("curl_init");
        return r;
    }
    QByteArray url = req.url.toUtf8();
    QByteArray method = req.method.toUpper().toLatin1();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for time-outs, which is unsuitable when requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, UA);
    // libcurl reads 0 as "no limit": a zero or negative time-out must still end the read.
    const double timeout_s = std::isfinite(req.timeout_s) ? std::clamp(req.timeout_s, 0.001, 600.0) : 20.0;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout_s * 1000));
    // Connecting gets at most 10 s of the total: a 25 s request allows 10 s for it, a 3 s request
    // allows 3 s.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::min(timeout_s, 10.0) * 1000));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // is_http_url saw only the first address, so redirect targets need their own limit on schemes.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate/br as libcurl supports
    // A declared length over the cap fails before any byte is read; the body sink below also
    // counts the decoded bytes, so a compressed or undeclared body cannot grow past it either.
    const qint64 max_bytes = std::max<qint64>(0, req.max_bytes);
    // A HEAD answer may declare the length of a body that is not sent, so the cap must not apply
    // to it. libcurl takes 0 as no limit; with a cap of 0 the sink does the refusing.
    if (method != "HEAD") curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_bytes));
    QString ca = req.ca_file;
    // The request's own file wins, then the default set by set_default_ca_file, then the
    // environment variable; if all are empty, libcurl's built-in choice stays.
    if (ca.isEmpty()) {
        std::lock_guard lk(g_ca_mu);
        ca = g_ca_file.isEmpty() ? qEnvironmentVariable("TAMARISK_CA_FILE") : g_ca_file;
    }
    QByteArray ca_bytes = ca.toLocal8Bit();
    if (!ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bytes.constData());
    // HEAD needs its own option: merely changing the method name would leave libcurl waiting for a
    // body.
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
        // transfer ends. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    curl_slist* hdrs = nullptr;
    QList<QByteArray> keep;
    for (const auto& h : req.headers) {
        keep << (h.first + ": " + h.second);
        hdrs = curl_slist_append(hdrs, keep.last().constData());
    }
    if (method == "POST" && !req.content_type.isEmpty()) {
        keep << ("Content-Type: " + req.content_type);
        hdrs = curl_slist_append(hdrs, keep.last().constData());
    }
    if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    Sink sink{&r.body, max_bytes};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);

    CURLcode rc = curl_easy_perform(c);
    // Stays 0 when no response arrived, for example after a failed connection.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) r.final_url = QString::fromUtf8(eff);
    for (const auto& h : r.headers)
        if (h.first == "date") r.date_header = QString::fromLatin1(h.second);
    // Tested first because a refusal by the sink reaches rc as a write error, which would
    // otherwise be reported with libcurl's general text. The body may hold the part read so far.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        r.error = QStringLiteral("too_large");
    } else if (rc != CURLE_OK) {
        switch (rc) {
            case CURLE_OPERATION_TIMEDOUT:
                r.error = QStringLiteral("timeout");
                break;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                r.error = QStringLiteral("connect");
                break;
            default:
                r.error = QString::fromUtf8(curl_easy_strerror(rc));
                break;
        }
        // Wider than the "connect" and "timeout" texts: a connection that breaks while sending or
        // receiving, or closes without an answer, also counts, though its error is libcurl's text.
        r.net_error = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT ||
                      rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                      rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING;
    } else if (status >= 400) {
        // The body and headers of an error answer are kept, so the caller can still read them.
        r.error = QStringLiteral("HTTP %1").arg(status);
    } else {
        // Any status below 400 gets here, including a 302 when redirects are not followed.
        r.ok = true;
    }
    // The transfer uses this list without copying it, so it can be freed only after
    // curl_easy_perform.
    if (hdrs) curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    return r;
}

QByteArray form_urlencode(const QList<QPair<QString, QString>>& fields) {
    QByteArray out;
    for (const auto& [k, v] : fields) {
        if (!out.isEmpty()) out += '&';
        // A space becomes %20, not a plus sign: a = "x y" and an empty b give "a=x%20y&b=".
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

}  // namespace tamarisk
