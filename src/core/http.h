#pragma once
// The program's own HTTP client: libcurl, blocking, for worker threads only. It sends the
// program's browser User-Agent, follows redirects only to http/https, caps the response size
// and decodes text as UTF-8 with invalid bytes replaced.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tamarisk {

// The browser User-Agent every direct read sends.
extern const char* const UA;

struct HttpRequest {
    QString method = QStringLiteral("GET");  // GET, HEAD or POST
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;  // extra request headers
    QByteArray body;                                // POST body
    QByteArray content_type;                        // POST content type
    double timeout_s = 20.0;
    bool follow_redirects = true;
    qint64 max_bytes = 8 * 1024 * 1024;  // larger responses fail with error "too_large"
    QString ca_file;  // extra CA bundle (tests with the practice site's own certificate)
};

struct HttpResponse {
    bool ok = false;   // transport succeeded and status < 400
    int status = 0;    // 0 when no response
    QString error;     // "" when ok; "timeout", "connect", "too_large", "bad_scheme", curl text, or "HTTP 404"
    bool net_error = false;  // connection-level failure (name resolution, refused, unreachable, timeout)
    QByteArray body;
    QString date_header;  // the Date header, raw
    QString final_url;
    QList<QPair<QByteArray, QByteArray>> headers;  // response headers of the last hop, names lower-cased
    QString text() const;  // body as UTF-8, invalid bytes replaced
};

// Performs one request. Thread-safe; never throws.
HttpResponse http_request(const HttpRequest& req);

// A form body (application/x-www-form-urlencoded): each name and value percent-encoded.
QByteArray form_urlencode(const QList<QPair<QString, QString>>& fields);

// Only http:// and https:// URLs are ever fetched.
bool is_http_url(const QString& url);

// Call once before any thread is started (main() does).
void http_global_init();

// Tests: a CA file used for every request when the request names none (the practice
// site's https). Read once from TAMARISK_CA_FILE as well.
void set_default_ca_file(const QString& path);

}  // namespace tamarisk
