/*
 * Writes failures to errors.log as timed blocks and counts such blocks again from the log's text.
 * Exceptions, errno values and plain notes first become an ErrorInfo. From there _log_error writes
 * each one, while quiet writes at most one per tag and hour; both append under one mutex. The
 * writers swallow their own failures, so logging cannot break the code that reports. The header
 * format written here must stay in step with the pattern in classify_recent_errors.
 */
#include "core/errors.h"

#include <cxxabi.h>

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/trace.h"

namespace tamarisk {

const char* const JA_INTERNAL_ERROR = "内部の不具合が起きました（詳しくは errors.log）";
const char* const MARK_NET_ERROR = "NetworkError";
const char* const MARK_FOCUS_RECLAIM = "_reclaim_kbd_focus";
const char* const MARK_SHUTDOWN_NOISE = "ShutdownNoise";

namespace {

std::mutex g_mu;  // one writer at a time appends; guards the per-tag memory too
// Tag to the computer time of its last block, in seconds; it lives in memory, so a restart lets
// each tag write again.
QHash<QString, double> g_last_by_tag;
QString g_quiet_prefix = QStringLiteral("quiet:");
bool g_computer_clock = false;

// The demangled buffer is allocated with malloc and so is released with free. A name that cannot
// be demangled is returned raw.
QString demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? QString::fromLatin1(out.get()) : QString::fromLatin1(name);
}

// Reads g_computer_clock, so the caller holds g_mu.
QString stamp() {
    if (g_computer_clock) return iso_jst(time_source().wall());
    return now_synced_iso();
}

bool is_trace_kind(const QString& kind) {
    // "tk-callback" is how older versions named the callback kind; their errors.log may hold it.
    return kind == "uncaught" || kind == "thread" || kind == "callback" || kind == "tk-callback";
}

// Cuts by characters, so the kept text may begin in the middle of a block; the classifier skips
// lines before the first header.
void trim_if_large(const QString& path) {
    auto bytes = read_file(path);
    if (!bytes || bytes->size() <= 200000) return;
    QString text = from_utf8_lossy(*bytes);
    text = text.right(100000);
    // The cut can split a surrogate pair; the left-over half has no valid UTF-8 form.
    if (!text.isEmpty() && text[0].isLowSurrogate()) text.remove(0, 1);
    write_file_atomic(path, text.toUtf8());
}

// The caller holds g_mu, which is not recursive: nothing called from here may log through this
// file. Trimming comes before the append so that the new block is kept whole, and only the trace
// kinds trigger it.
void append_block_locked(const QString& kind, const QString& body) {
    QString path = data_path("errors.log");
    if (is_trace_kind(kind)) trim_if_large(path);
    QString block = "\n===== [" + stamp() + "] " + kind + " =====\n" + body;
    // Ends the block with a line break so that text appended next starts on its own line.
    if (!block.endsWith('\n')) block += '\n';
    append_file(path, block.toUtf8());
}

// One line: a message may carry outside text, and a line of its own starting with "===== ["
// would read as a block header.
QString one_line(QString s) {
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace('\n', ' ');
    s.replace('\r', ' ');
    return s;
}

// Trace blocks put the frames before the message, quiet blocks after it. An empty type becomes
// "Error".
QString body_of(const ErrorInfo& e, bool frames_first) {
    QString head =
        (e.type.isEmpty() ? QStringLiteral("Error") : one_line(e.type)) + ": " + one_line(e.message);
    if (e.frames.isEmpty()) return head;
    QString frames = e.frames.endsWith('\n') ? e.frames : e.frames + '\n';
    return frames_first ? frames + head : head + "\n" + frames;
}

}  // namespace

ErrorInfo error_from(const std::exception& e) {
    ErrorInfo i;
    // typeid on the reference gives the type actually thrown, such as std::runtime_error, not
    // std::exception.
    i.type = demangle(typeid(e).name());
    i.message = QString::fromUtf8(e.what());
    return i;
}

// Call only inside a catch block: the rethrow that recovers the type ends the process when no
// exception is being handled.
ErrorInfo error_from_current() {
    ErrorInfo i;
    try {
        throw;
    } catch (const std::exception& e) {
        i = error_from(e);
    } catch (...) {
        auto* t = abi::__cxa_current_exception_type();
        i.type = t ? demangle(t->name()) : QStringLiteral("unknown");
        i.message = QStringLiteral("(non-standard exception)");
    }
    try {
        // The trace is an extra: if collecting it fails, type and message are still returned.
        i.frames = thrown_trace();
    } catch (...) {
    }
    return i;
}

// Takes errno as a value because later calls may overwrite it. ENOENT sets not_found, which makes
// quiet() drop the error: a missing file is an expected state there.
ErrorInfo error_from_errno(int err, const QString& what) {
    ErrorInfo i;
    i.type = QStringLiteral("OSError");
    // The last two texts are filled in by one arg call, so a "%3" inside the system's message is
    // not taken for a placeholder.
    i.message = QStringLiteral("[Errno %1] %2: %3").arg(err).arg(QString::fromLocal8Bit(strerror(err)), what);
    i.not_found = err == ENOENT;
    return i;
}

ErrorInfo note(const QString& text) {
    ErrorInfo i;
    i.type = QStringLiteral("Note");
    i.message = text;
    return i;
}

// The body is built before the lock to keep the locked part short. Trace kinds are echoed to
// stderr as well, after the file.
void _log_error(const QString& kind, const QString& type, const QString& value, const QString& trace) {
    try {
        ErrorInfo e{type, value, trace, false};
        QString body = body_of(e, true);
        std::lock_guard lk(g_mu);
        append_block_locked(kind, body);
        if (is_trace_kind(kind)) std::fprintf(stderr, "[%s]\n%s\n", qPrintable(kind), qPrintable(body));
    } catch (...) {
    }
}

void log_error_block(const QString& kind, const ErrorInfo& e) {
    _log_error(kind, e.type, e.message, e.frames);
}

void quiet(const QString& tag, const ErrorInfo& e) {
    if (e.not_found) return;
    try {
        double now = time_source().wall();
        std::lock_guard lk(g_mu);
        auto it = g_last_by_tag.find(tag);
        // A block written at second 0 silences its tag through second 3599; the repeat at 3600 is
        // written again.
        if (it != g_last_by_tag.end() && now - it.value() < 3600.0) return;
        // Remembered before the write, so a failing write is not retried on each call within the
        // hour.
        g_last_by_tag.insert(tag, now);
        append_block_locked(g_quiet_prefix + tag, body_of(e, false));
    } catch (...) {
    }
}

void quiet(const QString& tag, const QString& text) {
    quiet(tag, note(text));
}
void quiet(const QString& tag, const std::exception& e) {
    quiet(tag, error_from(e));
}

void set_quiet_kind_prefix(const QString& prefix) {
    std::lock_guard lk(g_mu);
    g_quiet_prefix = prefix;
}

void set_error_time_from_computer_clock(bool on) {
    std::lock_guard lk(g_mu);
    g_computer_clock = on;
}

void reset_quiet_memory_for_tests() {
    std::lock_guard lk(g_mu);
    g_last_by_tag.clear();
}

// Matches by prefix, first row wins. Anything after the prefix goes to the log, cut to 200
// characters, under a tag made of the prefix alone, so all variants of one code share a single
// hourly slot.
QString _ja_code(const QString& code) {
    struct Row {
        const char* prefix;
        const char* text;
    };
    static constexpr Row rows[] = {
        {"opened", "入札ボタンは押せたが金額の欄が出ない"},
        {"no_bid_btn", "入札ボタンが見つからない"},
        {"js_err", "ページの中でエラー"},
        {"final_fail", "最後の確定が通らない"},
        {"confirm_fail", "確認の画面で止まった"},
        {"ERR", "通信か画面のエラー"},
    };
    if (code.isEmpty()) return QStringLiteral("原因不明");
    for (const Row& r : rows) {
        QString p = QString::fromLatin1(r.prefix);
        if (code.startsWith(p)) {
            if (code.size() > p.size()) quiet("code:" + p, note(cut_chars(code, 200)));
            return QString::fromUtf8(r.text);
        }
    }
    return QStringLiteral("予期しない応答");
}

// The user sees one fixed sentence; the details go to the log under "shown:" plus the tag, with
// the hourly limit of quiet().
QString _ja_exc(const ErrorInfo& e, const QString& tag) {
    quiet("shown:" + (tag.isEmpty() ? QStringLiteral("ui") : tag), e);
    return QString::fromUtf8(JA_INTERNAL_ERROR);
}

// Times are compared as text, which needs since_iso in the form iso_jst writes. A fraction keeps
// the order, because "+" sorts before ".". A block stamped exactly at since_iso counts.
ErrorCounts classify_recent_errors(const QString& text, const QString& since_iso) {
    static const QRegularExpression time_re(QStringLiteral(R"(^===== \[([0-9T:\-+.]+)\])"));
    ErrorCounts c;
    const QStringList lines = text.split('\n');
    QStringList block;
    auto flush = [&] {
        if (block.isEmpty()) return;
        auto m = time_re.match(block.first());
        QString t = m.hasMatch() ? m.captured(1) : QString();
        QString all = block.join('\n');
        // Emptied before the early returns, so a skipped block does not leak into the next one.
        block.clear();
        if (t.isEmpty() || t < since_iso) return;
        // Shutdown noise is left out of the total too. For the rest the first matching mark
        // decides: a block with both marks counts as net.
        if (all.contains(QLatin1String(MARK_SHUTDOWN_NOISE))) return;
        if (all.contains(QLatin1String(MARK_NET_ERROR)))
            ++c.net;
        else if (all.contains(QLatin1String(MARK_FOCUS_RECLAIM)))
            ++c.harmless;
        else
            ++c.real;
        ++c.total;
    };
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("===== ["))) flush();
        // Lines before the first header belong to no block and are dropped.
        if (line.startsWith(QLatin1String("===== [")) || !block.isEmpty()) block << line;
    }
    // The last block has no header after it to close it.
    flush();
    return c;
}

int count_recent_errors(const QString& text, const QString& since_iso) {
    return classify_recent_errors(text, since_iso).total;
}

// Returns false when fn threw, after logging it under the given kind; nothing is rethrown, so
// callers that depend on fn having finished must look at the result.
bool run_guarded(const char* kind, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        log_error_block(QString::fromLatin1(kind), error_from_current());
        return false;
    }
}

}  // namespace tamarisk
