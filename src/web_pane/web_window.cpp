/*
 * Lets worker threads drive a web view that lives on the GUI thread. Calls are queued to the GUI
 * thread and the worker waits on a shared one-shot box until the answer or its deadline arrives.
 * Page signals keep the loaded, crashed and gone flags, which script runs and address reads from a
 * worker check before queueing anything. A load first marks the old page as stale, so whoever
 * waits next waits for the new page.
 */
#include "web_pane/web_window.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"

namespace tamarisk::pane {
namespace {

// A one-shot answer box that tolerates a late or duplicate completion.
struct OneShot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QVariant v;
    QString err;
};

// The box is shared, so a completion that arrives after the waiter has given up still writes to
// live memory. The first completion wins and later ones are ignored.
void finish(const std::shared_ptr<OneShot>& b, QVariant v, QString e) {
    std::lock_guard g(b->m);
    if (b->done) return;
    b->done = true;
    b->v = std::move(v);
    b->err = std::move(e);
    b->cv.notify_all();
}

double mono_now() {
    return time_source().mono();
}

// The GUI thread's answer, waited for until the deadline; why_late() names a missed deadline.
template <class WhyLate>
WebResult await_answer(OneShot& box, double deadline, WhyLate why_late) {
    WebResult r;
    std::unique_lock lk(box.m);
    // A deadline already past becomes a zero wait, which still accepts an answer that is in the
    // box.
    double left = std::max(0.0, deadline - mono_now());
    if (!box.cv.wait_for(lk, std::chrono::duration<double>(left), [&] { return box.done; })) {
        r.err = why_late();
        return r;
    }
    if (!box.err.isEmpty()) {
        r.err = box.err;
        return r;
    }
    r.ok = true;
    r.value = box.v;
    return r;
}

// The waiting calls test this first: a GUI thread blocked on its own queue could not run the call
// it waits for.
bool on_gui_thread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

}  // namespace

WebWin::WebWin(const QString& title, QWebEngineProfile* profile, const QRect& geometry, bool tool_window,
               const QString& first_url)
    : title_(title) {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;
    if (tool_window) flags |= Qt::Tool;
    view_ = new QWebEngineView();
    view_->setWindowFlags(flags);
    view_->setWindowTitle(title);
    // The view is the page's parent, so deleting the view deletes the page too.
    auto* page = new QWebEnginePage(profile, view_);
    view_->setPage(page);
    view_->setGeometry(geometry);
    view_->installEventFilter(this);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        // While a requested load is still queued, signals belong to the page being left and are
        // ignored.
        if (pending_.load() != 0) return;
        started_ = true;
        loaded_ = false;
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        // A finish counts only after a start seen since the last address change; otherwise the old
        // page's late finish would mark the new one as loaded. The success flag is not looked at,
        // so a failed load counts as loaded too.
        if (pending_.load() != 0 || !started_) return;
        loaded_ = true;
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus) crashed_ = true;
            });
    connect(view_, &QObject::destroyed, this, [this] { gone_ = true; });
    started_ = false;
    page->setUrl(QUrl(first_url));
}

WebWin::~WebWin() {
    gone_ = true;
    // The pointer clears itself when the view is deleted elsewhere, so it is not deleted twice.
    if (view_) delete view_.data();
}

QWebEngineView* WebWin::view() const {
    return view_.data();
}

void WebWin::show_offscreen() {
    if (!view_) return;
    QRect g = view_->geometry();
    view_->show();
    view_->move(g.topLeft());  // a window manager may have placed it; override-redirect keeps this
}

bool WebWin::eventFilter(QObject* obj, QEvent* ev) {
    // The first show records the window id; later shows change nothing. After that, id changes are
    // announced, and only when the value really differs.
    if (obj == view_ && ev->type() == QEvent::Show && !shown_.load()) {
        // The window id is read at the moment of showing: it changes once before that.
        wid_ = quintptr(view_->winId());
        shown_ = true;
    } else if (obj == view_ && ev->type() == QEvent::WinIdChange && shown_.load()) {
        quintptr w = quintptr(view_->winId());
        if (w != wid_.load()) {
            wid_ = w;
            emit window_id_changed(w);
        }
    }
    return QObject::eventFilter(obj, ev);
}

// Runs fn on the GUI thread and waits up to the budget. A timeout returns false but does not
// cancel the queued call, so fn may still run later and must not refer to the caller's locals.
bool WebWin::post(std::function<void()> fn, double budget_s) {
    if (gone_.load() || !qApp) return false;
    if (on_gui_thread()) {
        fn();
        return true;
    }
    auto box = std::make_shared<OneShot>();
    QPointer<QWebEngineView> v = view_;
    QMetaObject::invokeMethod(
        qApp,
        [v, fn = std::move(fn), box] {
            // The view may have been deleted between queueing and running, so it is checked again
            // here.
            if (!v) {
                finish(box, {}, ERR_GONE);
                return;
            }
            fn();
            finish(box, true, {});
        },
        Qt::QueuedConnection);
    std::unique_lock lk(box->m);
    bool done = box->cv.wait_for(lk, std::chrono::duration<double>(budget_s), [&] { return box->done; });
    return done && box->err.isEmpty();
}

// Polls every 50 ms. When several things hold at once, gone is reported before crashed, and
// crashed before not ready.
WebResult WebWin::wait_ready(double deadline) {
    WebResult r;
    while (!loaded() && !crashed_.load() && !gone_.load() && mono_now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (gone_.load()) {
        r.err = ERR_GONE;
    } else if (crashed_.load()) {
        r.err = ERR_CRASHED;
    } else if (!loaded()) {
        r.err = ERR_NOT_READY;
    } else {
        r.ok = true;
    }
    return r;
}

WebResult WebWin::eval(const QString& js, double budget_s) {
    WebResult r;
    if (on_gui_thread()) {
        r.err = "eval on the GUI thread";
        return r;
    }
    // One deadline covers both waits: with a budget of 5 s, a page that takes 3 s to load leaves 2
    // s for the script.
    const double deadline = mono_now() + budget_s;
    r = wait_ready(deadline);
    if (!r.ok) return r;
    auto box = std::make_shared<OneShot>();
    QPointer<QWebEngineView> v = view_;
    QMetaObject::invokeMethod(
        qApp,
        [v, js, box] {
            if (!v || !v->page()) {
                finish(box, {}, ERR_GONE);
                return;
            }
            v->page()->runJavaScript(js, QWebEngineScript::MainWorld,
                                     [box](const QVariant& value) { finish(box, value, {}); });
        },
        Qt::QueuedConnection);
    // The reason is worked out when the deadline has passed, so a crash during the script is named
    // as such and not as a plain timeout.
    return await_answer(*box, deadline, [this]() -> QString {
        return crashed_.load() ? ERR_CRASHED : gone_.load() ? ERR_GONE : ERR_NOT_READY;
    });
}

WebResult WebWin::url(double budget_s) {
    WebResult r;
    // On the GUI thread the address is read directly, without waiting for the page to load.
    if (on_gui_thread()) {
        r.value = view_ ? view_->url().toString() : QString();
        r.ok = bool(view_);
        if (!r.ok) r.err = ERR_GONE;
        return r;
    }
    const double deadline = mono_now() + budget_s;
    r = wait_ready(deadline);
    if (!r.ok) return r;
    auto box = std::make_shared<OneShot>();
    QPointer<QWebEngineView> v = view_;
    QMetaObject::invokeMethod(
        qApp,
        [v, box] {
            if (!v) {
                finish(box, {}, ERR_GONE);
                return;
            }
            finish(box, v->url().toString(), {});
        },
        Qt::QueuedConnection);
    return await_answer(*box, deadline, [] { return QString(ERR_NOT_READY); });
}

bool WebWin::load(const QString& url) {
    if (gone_.load()) return false;
    // Both steps come before queueing, so a caller that waits right after this does not take the
    // old page for the new one. With two loads queued, the count stays above 0 until the second is
    // applied, and the first one's signals are ignored.
    ++pending_;
    loaded_ = false;
    QUrl target(url);
    // True means that the new address was handed to the page, not that the page has loaded.
    return post([this, target] {
        // Runs on the GUI thread together with setUrl, so signals from the new page find the count
        // already lowered. The flags are cleared again in case a signal set them before the call
        // was queued.
        --pending_;
        started_ = false;
        loaded_ = false;
        if (view_) view_->page()->setUrl(target);
    });
}

bool WebWin::reload() {
    // The flags are left alone here; the page's own loadStarted signal clears the loaded state.
    return post([this] {
        if (view_) view_->page()->triggerAction(QWebEnginePage::Reload);
    });
}

void WebWin::destroy() {
    post([this] {
        // The flag is set before the view goes, and the filter is removed so that events during
        // deletion do not reach this object.
        gone_ = true;
        if (view_) {
            view_->removeEventFilter(this);
            delete view_.data();
        }
    });
    // Set once more for the case where the queued call did not run in time; later loads and script
    // runs then fail at once.
    gone_ = true;
}

}  // namespace tamarisk::pane
