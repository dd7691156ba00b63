#pragma once
// errors.log: every unexpected error becomes a block there and the program carries on;
// absorbed errors go through quiet(), once per tag per hour.
#include <QString>
#include <exception>
#include <functional>

namespace tamarisk {

// One error as it is written into a block.
struct ErrorInfo {
    QString type;            // e.g. "std::runtime_error", "OSError"; "Note" for a plain text
    QString message;         // one line
    QString frames;          // optional trace lines, outermost first (may be empty)
    bool not_found = false;  // a missing file: quiet() ignores it
};

ErrorInfo error_from(const std::exception& e);
ErrorInfo error_from_current();  // inside a catch(...) block
ErrorInfo error_from_errno(int err, const QString& what);
ErrorInfo note(const QString& text);

// Appends one block "===== [{time}] {kind} =====" + trace body. Trims a file above
// 200,000 bytes to its last 100,000 characters first when kind is a trace kind
// (uncaught, thread, callback). Never throws.
void _log_error(const QString& kind, const QString& type, const QString& value, const QString& trace);
void log_error_block(const QString& kind, const ErrorInfo& e);

// Absorbed error: once per tag per hour (computer clock), missing files ignored.
void quiet(const QString& tag, const ErrorInfo& e);
void quiet(const QString& tag, const QString& text);
void quiet(const QString& tag, const std::exception& e);

// The pane writes its quiet blocks as "web_pane:{tag}" stamped with its computer clock in JST.
void set_quiet_kind_prefix(const QString& prefix);  // default "quiet:"
void set_error_time_from_computer_clock(bool on);   // default off: synced clock

// Tests: forget the per-tag memory.
void reset_quiet_memory_for_tests();

// Reason codes from the pane as Japanese text; the full code goes to quiet("code:{prefix}").
QString _ja_code(const QString& code);
// The one text a user sees for an internal error; the error itself goes to quiet("shown:{tag}").
QString _ja_exc(const ErrorInfo& e, const QString& tag = QStringLiteral("ui"));
extern const char* const JA_INTERNAL_ERROR;  // "内部の不具合が起きました（詳しくは errors.log）"

struct ErrorCounts {
    int net = 0;
    int harmless = 0;
    int real = 0;
    int total = 0;
};
// Blocks since `since_iso` (compared as text), shutdown noise skipped.
ErrorCounts classify_recent_errors(const QString& text, const QString& since_iso);
int count_recent_errors(const QString& text, const QString& since_iso);

// Marker texts the classification relies on; writers of these errors use them.
extern const char* const MARK_NET_ERROR;       // connection-level failure of an HTTP read
extern const char* const MARK_FOCUS_RECLAIM;   // failed keyboard-focus reclaim from the pane
extern const char* const MARK_SHUTDOWN_NOISE;  // toolkit error while the window is torn down

// Runs fn; an escaping exception becomes a block of `kind` (callback, thread, uncaught)
// and false is returned. Used at every timer, callback and worker-thread entry.
bool run_guarded(const char* kind, const std::function<void()>& fn);

}  // namespace tamarisk
