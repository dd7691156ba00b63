#pragma once
// Readable stacks for errors.log. The stack of a C++ exception is taken where it was thrown
// (every throw is intercepted), then turned into "file, line, function" lines from the
// program's debug information, function names demangled.
//
// A trace body, as written under the uncaught / thread / callback headers:
//
//   Traceback (most recent call last):
//     File "/path/src/snipe/tick.cpp", line 120, in tamarisk::SnipeEngine::_tick()
//     File "/path/src/core/json.cpp", line 33, in tamarisk::parse_it(QString const&)
//   std::runtime_error: what() text
//
// Frames run from the outermost to the innermost; frames without source information name
// their module in place of the file and line 0. summarize_error_body() reads a body back.
#include <QList>
#include <QString>

namespace tamarisk {

namespace trace_detail {
constexpr int MAX_FRAMES = 64;
// Stack captured when `object` was thrown on this thread; 0 when unknown.
int stack_of_thrown(const void* object, void** out, int max);
}  // namespace trace_detail

struct TraceFrame {
    QString file;      // source file, or the module (library or executable) when unknown
    int line = 0;      // 0 when unknown
    QString function;  // demangled; "?" when unknown
};

// Program counters (return addresses) → frames, innermost first as given.
QList<TraceFrame> symbolize(void* const* pcs, int n);
// The "Traceback" header and the frame lines, outermost first. "" for no frames.
QString format_frames(const QList<TraceFrame>& innermost_first);
// Frame lines of the exception being handled (inside a catch block): the throw site's stack,
// with the interception itself and runtime helpers without source information cut off.
QString thrown_trace();
// Frame lines of the calling thread's stack right now (skip = frames to leave out).
QString current_trace(int skip = 0);

// What the error report reads from a block body: the error type (the identifier before the
// last "Type: message" line of a trace, else of the first line) and, for a trace, the
// innermost frame as "file base name:function" (function without its parameter list).
struct ErrorSummary {
    QString type;
    QString where;
};
ErrorSummary summarize_error_body(const QString& body);

// Loads the unwinder and the debug information once, outside any error path.
void warm_up_tracing();

}  // namespace tamarisk
