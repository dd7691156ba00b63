#pragma once
// Where code runs outside the plain call path, each entry guarded so that an escaping error
// becomes a block in errors.log and the program goes on: worker threads (kind "thread"),
// event-loop callbacks and timers (kind "callback"), and the process as a whole
// ("uncaught", through std::set_terminate).
#include <QCoreApplication>
#include <QObject>
#include <functional>

namespace tamarisk {

extern const char* const STATUS_INTERNAL_ERROR;  // "⚠内部エラーを記録しました（errors.log）"

// The handler for an error escaping an event-loop callback or timer: writes the block of kind
// "callback" and shows STATUS_INTERNAL_ERROR on the status line. Call inside a catch block.
void report_callback_exception();

// Runs fn as an event-loop callback: an escaping error goes to report_callback_exception().
void run_callback(const std::function<void()>& fn);

// Runs fn on a short-lived worker of the program's own thread pool (never the global pool,
// whose destruction waits for running reads). Guarded as "thread".
void run_on_worker(std::function<void()> fn);
// A dedicated thread for longer work, detached, guarded as "thread".
void start_worker_thread(std::function<void()> fn);
// Hands fn to the event loop of ctx's thread (dropped when ctx is gone), guarded as a callback.
void post_to_loop(QObject* ctx, std::function<void()> fn);
// Blocks until the pool's running tasks are done or the time is up (tests, orderly close).
bool wait_for_workers(int ms);

// std::set_terminate: an error that nothing caught is written as "uncaught" before the
// process ends (then the fatal-signal trace of crash.log, if installed, follows the abort).
void install_error_hooks();

// The application object with every event delivery guarded: an error escaping any slot,
// timer or event handler is reported as "callback" and the loop carries on.
template <class Base>
class Guarded : public Base {
public:
    using Base::Base;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Base::notify(receiver, event);
        } catch (...) {
            report_callback_exception();
            return false;
        }
    }
};

}  // namespace tamarisk
