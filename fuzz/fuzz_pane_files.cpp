// The answer files of the pane as the main process reads them (the bid result, the ping
// answer, the quick and gone reports), the navigation target and the bid-button words of the
// pane's environment. Input: a token line, then the file's bytes; the whole input is also the
// text given to the readers that take text.
#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "core/json_store.h"
#include "core/text.h"
#include "page_read/item_facts.h"
#include "web_pane/protocol/pane_env.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::pane;

namespace {

constexpr double NOW = 1754308800.0;

const QString& folder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz_pane_files_XXXXXX"));
    static const QString path = dir.path();
    return path;
}

void check_bid_words(const QString& text) {
    const QStringList words = filter_bid_words(text);
    if (words.size() > 20) __builtin_trap();
    for (const QString& w : words) {
        if (w.isEmpty() || count_chars(w) > 14 || !w.contains(QStringLiteral("入札")) || w != strip_ws(w))
            __builtin_trap();
        for (const char* d : CANCEL_WORDS)
            if (w.contains(QString::fromUtf8(d))) __builtin_trap();
        for (const char* d : UNDO_WORDS)
            if (w.contains(QString::fromUtf8(d))) __builtin_trap();
        if (words.count(w) != 1) __builtin_trap();
    }
}

void check_nav(const QString& url) {
    if (!allowed_nav_target(url)) return;
    const QString u = url.trimmed().toLower();
    if (u != QStringLiteral("about:blank") && !u.startsWith(QStringLiteral("http:")) &&
        !u.startsWith(QStringLiteral("https:")))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = from_utf8_lossy(bytes);
    const qsizetype nl = bytes.indexOf('\n');
    const QString token = from_utf8_lossy(nl < 0 ? bytes : bytes.left(nl)).trimmed();
    const QString& dir = folder();

    check_bid_words(text);
    check_nav(token);
    check_nav(text);

    // The bid result: the token's own file, else the shared one.
    const bool own = valid_token(token);
    if (own) write_file_atomic(dir + "/" + bid_file_name(token), bytes);
    write_file_atomic(dir + "/" + WEBBID, bytes);
    const QString result = read_bid_result(token, dir);
    if (result != text.trimmed()) __builtin_trap();
    if (own) QFile::remove(dir + "/" + bid_file_name(token));
    if (auto body = token_record_body(result, token)) {
        if (body->isEmpty() || *body != body->trimmed() || token.isEmpty()) __builtin_trap();
        if (result.left(result.indexOf('\n')).trimmed() != token) __builtin_trap();
    }

    // Reports with a time stamp, and the ping answer.
    const QString report = dir + "/" + WEBQUICK;
    write_file_atomic(report, bytes);
    if (auto v = read_fresh_ts(report, 30.0, NOW)) {
        const double ts = jnum(*v, "ts", 0.0);
        if (!v->is_object() || ts <= 0 || NOW - ts >= 30.0) __builtin_trap();
    }
    if (auto v = read_ping_answer(report, token)) {
        if (!v->is_object() || token.isEmpty() || jstr(*v, "token") != token) __builtin_trap();
    }
    if (auto v = read_json_file(report)) (void)dump_compact(*v);
    if (_read(report) != text.trimmed()) __builtin_trap();
    return 0;
}
