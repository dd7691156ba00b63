#pragma once
// Single-shot timers on the event loop, behind an interface so that tests run the engine's and
// the pane host's schedules against a fake clock without waiting.
#include <QObject>
#include <QPointer>
#include <functional>

namespace tamarisk {

class Timers {
public:
    virtual ~Timers() = default;
    virtual void after(int ms, std::function<void()> fn) = 0;
    // The same to the millisecond (no coarse timer slack) for what must happen at its instant.
    virtual void after_precise(int ms, std::function<void()> fn) { after(ms, std::move(fn)); }
};

// QTimer::singleShot bound to a context object, each run guarded by run_callback. Nothing is
// scheduled once the context is gone, and a pending run is dropped with it.
class QtTimers : public Timers {
public:
    explicit QtTimers(QObject* ctx) : ctx_(ctx) {}
    void after(int ms, std::function<void()> fn) override;
    void after_precise(int ms, std::function<void()> fn) override;

private:
    QPointer<QObject> ctx_;
};

}  // namespace tamarisk
