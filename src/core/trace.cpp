/*
 * Turns raw return addresses into readable frames, and reads a written error body back into a type
 * and a place. thrown_trace() and current_trace() each collect addresses, pass them through
 * symbolize() and print the result with format_frames(). Frames stay innermost first until
 * format_frames() walks them backwards. summarize_error_body() parses that same line layout, so
 * its frame pattern and the format string in format_frames() have to change together. libbacktrace
 * supplies files and lines when it is compiled in; dladdr() is the fallback and knows only module
 * and symbol.
 */
#include "core/trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#ifdef TAMARISK_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace tamarisk {
namespace {

QString demangled(const char* name) {
    if (!name || !*name) return QStringLiteral("?");
    int status = 0;
    // __cxa_demangle() returns a malloc'ed buffer, hence std::free. A name that is not a mangled
    // one, such as a plain C function's, gives a non-zero status and is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? QString::fromUtf8(out.get()) : QString::fromUtf8(name);
}

#ifdef TAMARISK_HAVE_LIBBACKTRACE
backtrace_state* state() {
    // The 1 tells libbacktrace that several threads may use this state at once. It is built on the
    // first call and kept for the life of the process.
    static backtrace_state* s = backtrace_create_state(
        nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return s;
}

struct PcInfo {
    QList<TraceFrame>* out;
    bool any = false;
};

// Runs once per source frame at the address, so inlined calls give several entries, innermost
// first. Returning 0 lets the walk go on; an entry with neither file nor function is passed over,
// which leaves the list empty for symbolize()'s fallback.
int on_pcinfo(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* d = static_cast<PcInfo*>(data);
    if (!file && !function) return 0;
    d->any = true;
    // Without a file the line is forced to 0, the mark by which thrown_trace() recognises frames
    // that have no source information.
    d->out->append({file ? QString::fromUtf8(file) : QString(), file ? line : 0, demangled(function)});
    return 0;
}

void on_syminfo(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
    *static_cast<QString*>(data) = symname ? demangled(symname) : QString();
}
#endif

// *symbol is written only when dladdr() finds a name, so the caller's empty string still means
// "unknown" afterwards.
QString module_of(void* pc, QString* symbol) {
    Dl_info info{};
    if (dladdr(pc, &info) == 0) return QStringLiteral("?");
    if (symbol && info.dli_sname) *symbol = demangled(info.dli_sname);
    return info.dli_fname ? QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName()
                          : QStringLiteral("?");
}

}  // namespace

void warm_up_tracing() {
    void* pcs[4];
    ::backtrace(pcs, 4);  // loads libgcc's unwinder now, not inside a signal handler
#ifdef TAMARISK_HAVE_LIBBACKTRACE
    state();
#endif
}

QList<TraceFrame> symbolize(void* const* pcs, int n) {
    QList<TraceFrame> out;
    for (int i = 0; i < n; ++i) {
        // Return addresses point after the call; one byte back lands inside it.
        void* pc = static_cast<char*>(pcs[i]) - 1;
        QList<TraceFrame> here;
#ifdef TAMARISK_HAVE_LIBBACKTRACE
        PcInfo info{&here};
        if (state())
            backtrace_pcinfo(
                state(), uintptr_t(pc), on_pcinfo, [](void*, const char*, int) {}, &info);
        for (TraceFrame& f : here) {
            // Debug information can name the file but not the function; the symbol table is then
            // asked for the name, and "?" stays if it has none either.
            if (f.function == "?" || f.function.isEmpty()) {
                QString sym;
                if (state())
                    backtrace_syminfo(
                        state(), uintptr_t(pc), on_syminfo, [](void*, const char*, int) {}, &sym);
                if (!sym.isEmpty()) f.function = sym;
            }
            if (f.file.isEmpty()) f.file = module_of(pc, nullptr);
        }
#endif
        // Guarantees at least one frame per address, with or without libbacktrace; thrown_trace()
        // relies on that when it trims.
        if (here.isEmpty()) {
            QString sym;
            QString mod = module_of(pc, &sym);
            here.append({mod, 0, sym.isEmpty() ? QStringLiteral("?") : sym});
        }
        out += here;
    }
    return out;
}

QString format_frames(const QList<TraceFrame>& innermost_first) {
    if (innermost_first.isEmpty()) return {};
    QString s = QStringLiteral("Traceback (most recent call last):\n");
    for (auto it = innermost_first.crbegin(); it != innermost_first.crend(); ++it)
        s += QStringLiteral("  File \"%1\", line %2, in %3\n").arg(it->file).arg(it->line).arg(it->function);
    return s;
}

QString thrown_trace() {
    std::exception_ptr p = std::current_exception();
    if (!p) return {};
    // libstdc++'s exception_ptr is the address of the thrown object, which is also what the
    // throw interception recorded.
    static_assert(sizeof(p) == sizeof(void*));
    void* object = nullptr;
    std::memcpy(static_cast<void*>(&object), static_cast<const void*>(&p), sizeof object);
    void* pcs[trace_detail::MAX_FRAMES];
    int n = trace_detail::stack_of_thrown(object, pcs, trace_detail::MAX_FRAMES);
    // A single address would be the interception's own frame, which says nothing about the place
    // that threw.
    if (n <= 1) return {};
    QList<TraceFrame> frames = symbolize(pcs, n);
    // The interception is frame 0, unless backtrace() is itself intercepted (a sanitizer
    // build adds its frame): everything up to our __cxa_throw goes.
    qsizetype cut = 1;
    // If __cxa_throw stands at index 1, cut becomes 2 and frames 0 and 1 go. The limit of four
    // keeps the search to the top of the stack.
    for (qsizetype i = 0; i < frames.size() && i < 4; ++i)
        if (frames[i].function == QLatin1String("__cxa_throw")) cut = i + 1;
    // Two or more addresses give two or more frames, so size() - 1 is at least 1 and one frame is
    // left over.
    frames.remove(0, std::min(cut, frames.size() - 1));
    // The innermost frames without source information are the runtime's throw helpers
    // (std::__throw_out_of_range and the like); the report wants the program's own frame.
    while (frames.size() > 1 && frames.first().line == 0) frames.removeFirst();
    return format_frames(frames);
}

QString current_trace(int skip) {
    void* pcs[trace_detail::MAX_FRAMES];
    int n = ::backtrace(pcs, trace_detail::MAX_FRAMES);
    // With skip = 0 the copy starts at index 1. The cap at n turns a skip deeper than the stack
    // into an empty trace instead of a negative count.
    int from = std::min(n, skip + 1);  // + this function
    return format_frames(symbolize(pcs + from, n - from));
}

ErrorSummary summarize_error_body(const QString& body) {
    static const QRegularExpression frame_re(
        QStringLiteral(R"re(^\s*File "([^"]*)", line (\d+), in (.*)$)re"));
    // The lazy match stops at the first colon followed by a blank: "std::runtime_error: a: b"
    // gives "std::runtime_error", because the "::" inside has no blank after it.
    static const QRegularExpression type_re(QStringLiteral(R"(^([A-Za-z_][A-Za-z0-9_:<>,.\- ]*?): )"));
    const QStringList lines = body.split('\n');
    ErrorSummary s;
    int last_frame = -1;
    QString file, function;
    for (int i = 0; i < lines.size(); ++i) {
        auto m = frame_re.match(lines[i]);
        if (!m.hasMatch()) continue;
        last_frame = i;
        file = m.captured(1);
        function = m.captured(3).trimmed();
    }
    auto type_of = [&](const QString& line) {
        auto m = type_re.match(line);
        return m.hasMatch() ? m.captured(1).trimmed() : QString();
    };
    // Without frame lines only the first non-blank line is tried; if it has no type, later lines
    // are not searched.
    if (last_frame < 0) {
        for (const QString& l : lines)
            if (!l.trimmed().isEmpty()) {
                s.type = type_of(l.trimmed());
                break;
            }
    } else {
        for (int i = lines.size() - 1; i > last_frame && s.type.isEmpty(); --i)
            s.type = type_of(lines[i].trimmed());
        // The function name without its parameter list: cut at the parenthesis that opens
        // the outermost group at the end ("f(int) const", "operator()(QString)").
        QString fn = function;
        if (fn.endsWith(QLatin1String(" const"))) fn.chop(6);
        if (fn.endsWith(')')) {
            int depth = 0;
            // Scanning from the right, "operator()(QString)" brings the depth back to 0 at index
            // 10, which leaves "operator()".
            for (int i = int(fn.size()) - 1; i >= 0; --i) {
                if (fn[i] == ')') ++depth;
                if (fn[i] == '(' && --depth == 0) {
                    fn = fn.left(i);
                    break;
                }
            }
        }
        s.where = QFileInfo(file).fileName() + ":" + fn;
    }
    if (s.type.isEmpty()) s.type = QStringLiteral("?");
    return s;
}

}  // namespace tamarisk
