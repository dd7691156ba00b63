// Every C++ throw passes through here first, so the error hooks can write the stack of the
// place that threw rather than the place that caught. Kept in its own file: a translation unit
// that throws sees the compiler's own declaration of __cxa_throw, which this one replaces.
#include <dlfcn.h>
#include <execinfo.h>

#include "core/trace.h"

namespace tamarisk::trace_detail {

namespace {
constexpr int RING = 8;
struct Capture {
    const void* object = nullptr;
    int depth = 0;
    void* pcs[MAX_FRAMES];
};
// A few recent throws per thread: code that throws and catches internally between the
// original throw and the guard's catch must not overwrite the stack we want.
thread_local Capture g_ring[RING];
thread_local int g_next = 0;
thread_local bool g_busy = false;
}  // namespace

int stack_of_thrown(const void* object, void** out, int max) {
    for (int k = 0; k < RING; ++k) {
        const Capture& c = g_ring[(g_next - 1 - k + 2 * RING) % RING];
        if (c.object == object && c.depth > 0) {
            int n = c.depth < max ? c.depth : max;
            for (int i = 0; i < n; ++i) out[i] = c.pcs[i];
            return n;
        }
    }
    return 0;
}

}  // namespace tamarisk::trace_detail

using namespace tamarisk::trace_detail;

extern "C" [[noreturn]] void __cxa_throw(void* object, void* tinfo, void (*dest)(void*)) {
    using Real = void (*)(void*, void*, void (*)(void*));
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!g_busy) {
        g_busy = true;  // backtrace() may load libgcc and allocate; never recurse into ourselves
        Capture& c = g_ring[g_next];
        g_next = (g_next + 1) % RING;
        c.object = object;
        c.depth = ::backtrace(c.pcs, MAX_FRAMES);
        g_busy = false;
    }
    real(object, tinfo, dest);
    __builtin_unreachable();
}
