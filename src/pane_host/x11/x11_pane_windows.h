#pragma once
// The pane's front window on X11: found through the id the pane publishes in webwin.txt (or,
// failing that, by title and process id among the display's windows), always checked against
// the display before use, adopted into the right-hand pane as a foreign window, told where it
// is after the main window moves, and pinged (_NET_WM_PING) to tell a frozen pane from a dead
// one. A private connection to the display keeps all of this apart from the toolkit's own.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "pane_host/host_seams.h"

class QSocketNotifier;
class QTimer;
struct xcb_connection_t;

namespace tamarisk {

class X11PaneWindows : public QObject, public PaneWindowHost {
    Q_OBJECT
public:
    static constexpr double HUNG_AFTER_S = 5.0;

    // host: the widget the window is adopted into (its layout, if any, receives the container).
    X11PaneWindows(QWidget* host, QString data_dir, QObject* parent = nullptr);
    ~X11PaneWindows() override;

    // The application runs on the X11 platform.
    static bool platform_is_x11();

    bool available() const override { return c_ != nullptr; }
    std::optional<quint64> find(qint64 pid) override;
    bool alive(quint64 wid) override;
    bool hung(quint64 wid) override;
    bool adopt(quint64 wid) override;
    void release() override;
    void moved() override;

    // The window exists, belongs to process `pid` and carries the front window's title.
    bool validate(quint64 wid, qint64 pid);
    // The X keyboard focus sits in the adopted window; give it to `target`'s native window.
    bool keyboard_in_pane();
    void reclaim_keyboard(QWidget* target);

    QWidget* container() const { return container_; }
    quint64 adopted() const { return adopted_; }

private:
    void drain_events();
    void send_ping();
    quint32 atom(const char* name);
    QString window_title(quint32 w);
    std::optional<qint64> window_pid(quint32 w);
    std::optional<quint64> search_tree(quint32 parent, qint64 pid, int depth);

    QPointer<QWidget> host_;
    QString data_;
    xcb_connection_t* c_ = nullptr;
    quint32 root_ = 0;
    quint32 a_pid_ = 0, a_name_ = 0, a_utf8_ = 0, a_protocols_ = 0, a_ping_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* ping_timer_ = nullptr;
    QPointer<QWidget> container_;
    quint64 adopted_ = 0;
    quint32 ping_seq_ = 0;
    // When the oldest ping still without an answer was sent (0: none). Measured from a ping we
    // really sent, so a stall of our own loop never makes the pane look frozen.
    double unanswered_since_ = 0;
};

}  // namespace tamarisk
