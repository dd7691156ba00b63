/*
 * Runs http_request against a local server and checks the HttpResponse it returns: text, final
 * address, Date header, body size and error. Served registers one route per server behaviour and
 * starts listening, so a test builds it first and then asks it for addresses. req() turns an
 * address into a complete HttpRequest, so a case changes just the method or limit it is about.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/http.h"
#include "support/local_server.h"

using namespace tamarisk;
using test::LocalServer;

namespace {

struct Served {
    LocalServer server;
    // Routes go in before start(), so no request can arrive while the handler table is still being
    // filled.
    Served() {
        auto& s = server.srv();
        // Echoes the User-Agent it received, so the response text shows what the client really
        // sent; the fixed Date can be compared exactly.
        s.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Date", "Sun, 03 Aug 2025 12:00:00 GMT");
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "ftp://127.0.0.1/secret");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "file:///etc/passwd");
        });
        s.Get("/to-ua", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/ua");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        // Eight writes of 1024 bytes give 8192 bytes with no Content-Length, so the client can
        // notice the excess only by counting as it reads. A failed write means the client has
        // gone, and returning false ends the transfer.
        s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                std::string chunk(1024, 'y');
                for (int i = 0; i < 8; ++i)
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                sink.done();
                return true;
            });
        });
        s.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("価格\xff\xfe円"), "text/html");
        });
        // The 1.5 s sleep outlasts the 0.3 s limit used with this route.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.start();
    }
};

HttpRequest req(const QString& url, const char* method = "GET", double timeout = 20.0,
                qint64 max_bytes = 1 << 20) {
    HttpRequest r;
    r.url = url;
    r.method = QString::fromLatin1(method);
    r.timeout_s = timeout;
    r.max_bytes = max_bytes;
    return r;
}

}  // namespace

TEST(HttpClient, sends_the_browser_user_agent_and_follows_http_redirects) {
    Served s;
    HttpResponse r = http_request(req(s.server.url("/to-ua")));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The echo comes from the second hop, so the header must be sent again after the redirect.
    EXPECT_EQ(r.text(), QString::fromUtf8(UA));
    EXPECT_TRUE(r.final_url.endsWith("/ua"));
    EXPECT_EQ(r.date_header, "Sun, 03 Aug 2025 12:00:00 GMT");

    HttpResponse head = http_request(req(s.server.url("/ua"), "HEAD"));
    EXPECT_TRUE(head.ok);
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(head.date_header, "Sun, 03 Aug 2025 12:00:00 GMT");
}

// Only http and https are ever fetched, also after a redirect; a body past the cap fails
// whether or not its length was declared; a time-out ends the read.
TEST(HttpClient, refuses_other_schemes_large_bodies_and_slow_answers) {
    Served s;
    struct Case {
        QString url;
        qint64 max_bytes;
        double timeout;
        const char* error;  // prefix of the expected error
    } cases[] = {
        {"file:///etc/passwd", 1 << 20, 5, "bad_scheme"},
        {"ftp://127.0.0.1/x", 1 << 20, 5, "bad_scheme"},
        {s.server.url("/to-ftp"), 1 << 20, 5, ""},
        {s.server.url("/to-file"), 1 << 20, 5, ""},
        {s.server.url("/big"), 1000, 5, "too_large"},
        {s.server.url("/big-chunked"), 1000, 5, "too_large"},
        {s.server.url("/slow"), 1 << 20, 0.3, "timeout"},
        {s.server.url("/missing"), 1 << 20, 5, "HTTP 404"},
    };
    for (const auto& c : cases) {
        HttpResponse r = http_request(req(c.url, "GET", c.timeout, c.max_bytes));
        EXPECT_FALSE(r.ok) << c.url.toStdString();
        EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.error)))
            << c.url.toStdString() << ": " << r.error.toStdString();
        // A failed request hands back no partial body, even when bytes had already arrived before
        // the cap was passed.
        EXPECT_TRUE(r.body.isEmpty()) << c.url.toStdString();
    }
    // The cap is inclusive: 4096 bytes pass a limit of 4096.
    HttpResponse ok = http_request(req(s.server.url("/big"), "GET", 20.0, 4096));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body.size(), 4096);
}

TEST(HttpClient, invalid_utf8_is_replaced_not_dropped) {
    Served s;
    HttpResponse r = http_request(req(s.server.url("/bad-utf8")));
    ASSERT_TRUE(r.ok);
    // 0xff and 0xfe can never occur in UTF-8; each becomes one U+FFFD and the characters around
    // them survive.
    EXPECT_EQ(r.text(), QString::fromUtf8("価格\uFFFD\uFFFD円"));
}
