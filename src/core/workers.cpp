/*
 * Runs functions on pool threads, on detached threads or on an object's event loop, each behind a
 * guard for escaping errors. Loop callbacks go through run_callback(), both kinds of thread
 * through run_guarded(). Once install_error_hooks() has run, what gets past the guards ends in
 * on_terminate().
 */
#include "core/workers.h"

#include <QThreadPool>
#include <exception>
#include <thread>

#include "core/bid_log.h"
#include "core/errors.h"
#include "core/trace.h"

namespace tamarisk {

const char* const STATUS_INTERNAL_ERROR = "⚠内部エラーを記録しました（errors.log）";

void report_callback_exception() {
    log_error_block(QStringLiteral("callback"), error_from_current());
    // This runs inside run_callback()'s catch block, so an error from the status line would escape
    // the guard.
    try {
        bid_log().show_status(QString::fromUtf8(STATUS_INTERNAL_ERROR));
    } catch (...) {
    }
}

void run_callback(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        report_callback_exception();
    }
}

namespace {
QThreadPool& pool() {
    // Never destroyed: its destructor would wait for a read that is still running at exit.
    static QThreadPool* p = [] {
        auto* q = new QThreadPool();
        q->setMaxThreadCount(16);
        // Idle threads end after 30 seconds; tasks beyond 16 running ones wait in the queue.
        q->setExpiryTimeout(30000);
        return q;
    }();
    return *p;
}
}  // namespace

void run_on_worker(std::function<void()> fn) {
    pool().start([fn = std::move(fn)] { run_guarded("thread", fn); });
}

void start_worker_thread(std::function<void()> fn) {
    std::thread([fn = std::move(fn)] { run_guarded("thread", fn); }).detach();
}

void post_to_loop(QObject* ctx, std::function<void()> fn) {
    // Queued even when called on ctx's own thread, so there fn never runs inside this call.
    QMetaObject::invokeMethod(
        ctx, [fn = std::move(fn)] { run_callback(fn); }, Qt::QueuedConnection);
}

bool wait_for_workers(int ms) {
    // Threads from start_worker_thread() are not waited for.
    return pool().waitForDone(ms);
}

namespace {
void on_terminate() {
    static bool once = false;
    if (!once) {
        once = true;
        if (std::current_exception()) {
            log_error_block(QStringLiteral("uncaught"), error_from_current());
        } else {
            ErrorInfo e = note(QStringLiteral("std::terminate without an active exception"));
            e.type = QStringLiteral("Terminate");
            e.frames = current_trace(1);
            log_error_block(QStringLiteral("uncaught"), e);
        }
    }
    std::abort();
}
}  // namespace

void install_error_hooks() {
    warm_up_tracing();
    std::set_terminate(on_terminate);
}

}  // namespace tamarisk
