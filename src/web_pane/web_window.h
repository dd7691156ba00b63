#pragma once
// One top-level browser window of the pane and the thread-safe facade the command loop and
// the jobs use. Every QtWebEngine call runs on the GUI thread; worker threads post the call and
// wait on its answer with a time limit. A page that has not finished loading does not answer:
// the wait lasts up to 20 s and then fails with "Main window failed to start", the error the
// rest of the pane is built around.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;

namespace tamarisk::pane {

// Error texts of the window facade. NOT_READY is the transient state of a loading page;
// CRASHED and GONE mean the engine or the window is gone for good.
inline constexpr char ERR_NOT_READY[] = "Main window failed to start";
inline constexpr char ERR_CRASHED[] = "browser process crashed";
inline constexpr char ERR_GONE[] = "no longer valid";
inline constexpr char WEBVIEW_ERROR_TYPE[] = "WebViewError";
inline constexpr double NOT_READY_WAIT_S = 20.0;

struct WebResult {
    bool ok = false;
    QVariant value;  // invalid when the script returned null or threw inside the page
    QString err;     // one of the texts above when !ok
    QString text() const { return value.isValid() ? value.toString() : QString(); }
};

class WebWin : public QObject {
    Q_OBJECT
public:
    // GUI thread: creates the view (not yet shown) with its first page.
    WebWin(const QString& title, QWebEngineProfile* profile, const QRect& geometry, bool tool_window,
           const QString& first_url);
    ~WebWin() override;

    QString title() const { return title_; }
    // Non-blocking flags, any thread.
    bool shown() const { return shown_.load(); }
    bool loaded() const { return loaded_.load() && !crashed_.load() && !gone_.load(); }
    bool crashed() const { return crashed_.load(); }
    bool gone() const { return gone_.load(); }
    quintptr window_id() const { return wid_.load(); }

    // Worker threads only (on the GUI thread they fail at once instead of deadlocking).
    WebResult eval(const QString& js, double budget_s = NOT_READY_WAIT_S);
    WebResult url(double budget_s = NOT_READY_WAIT_S);  // value: the URL as text
    // Starts loading a URL. The loaded flag is cleared before the address is set, as the
    // engine does, so a waiter never mistakes the old page for the new one.
    bool load(const QString& url);
    bool reload();
    // Destroys the view on the GUI thread; later calls answer ERR_GONE.
    void destroy();

    // GUI thread only.
    void show_offscreen();
    QWebEngineView* view() const;

signals:
    void window_id_changed(quintptr wid);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    // Runs fn on the GUI thread; false when the window is gone or the GUI did not take it in time.
    bool post(std::function<void()> fn, double budget_s = 5.0);
    WebResult wait_ready(double deadline);

    QString title_;
    QPointer<QWebEngineView> view_;
    std::atomic<bool> shown_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> crashed_{false};
    std::atomic<bool> gone_{false};
    std::atomic<quintptr> wid_{0};
    // GUI-thread state of the loaded flag: a finish counts only after a start seen since the
    // last address we set; pending_ counts loads posted but not yet applied.
    std::atomic<int> pending_{0};
    bool started_ = false;
};

}  // namespace tamarisk::pane
