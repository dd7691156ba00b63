/*
 * Finds, embeds and watches another process's window over an xcb connection of its own. find()
 * yields a window id that was checked against the process id and title, adopt() wraps that window
 * in a container widget, and from then on a one-second timer pings it while answers read from the
 * connection clear the time that hung() tests. adopted_ (0 for none) is the state shared by
 * pinging, moving, focus handling and release. Without a connection c_ stays null and the calls
 * return empty or false.
 */
#include "pane_host/x11/x11_pane_windows.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QLayout>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {
// Owns a reply that xcb allocated with malloc, hence free and not delete. It is null when the
// request failed, so test it before using the arrow. Copying is forbidden because two owners would
// free the same block.
template <class T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
}  // namespace

bool X11PaneWindows::platform_is_x11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

X11PaneWindows::X11PaneWindows(QWidget* host, QString data_dir, QObject* parent)
    : QObject(parent), host_(host), data_(std::move(data_dir)) {
    if (!platform_is_x11()) return;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    // xcb_connect returns an object even when connecting failed, and that object still has to be
    // disconnected to free it.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        quiet("x11:connect", note(QStringLiteral("no connection to the X display")));
        return;
    }
    c_ = c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // Steps to the screen the display name selects. Its root window is where the window search
    // starts and where ping answers arrive.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    a_pid_ = atom("_NET_WM_PID");
    a_name_ = atom("_NET_WM_NAME");
    a_utf8_ = atom("UTF8_STRING");
    a_protocols_ = atom("WM_PROTOCOLS");
    a_ping_ = atom("_NET_WM_PING");
    // Qt answers a ping by sending it to the root with StructureNotify | SubstructureRedirect;
    // StructureNotify on the root is the mask that sees it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain_events(); });
    ping_timer_ = new QTimer(this);
    ping_timer_->setInterval(1000);
    connect(ping_timer_, &QTimer::timeout, this, [this] { send_ping(); });
    ping_timer_->start();
}

X11PaneWindows::~X11PaneWindows() {
    // Must come before the disconnect: handing the window back to the root needs the connection.
    release();
    if (c_) xcb_disconnect(c_);
}

quint32 X11PaneWindows::atom(const char* name) {
    // The 0 (only_if_exists) has the server create a name it does not know yet, so 0 comes back
    // only when the request itself fails.
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
}

QString X11PaneWindows::window_title(quint32 w) {
    // The length is counted in 4-byte units, so 256 reads up to 1024 bytes. Windows without a
    // UTF-8 title fall through to the older Latin-1 property below.
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a_name_, a_utf8_, 0, 256), nullptr));
    if (r && r->format == 8 && xcb_get_property_value_length(r.p) > 0)
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.p)),
                                 xcb_get_property_value_length(r.p));
    Reply<xcb_get_property_reply_t> legacy(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr));
    if (legacy && legacy->format == 8)
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(legacy.p)),
                                   xcb_get_property_value_length(legacy.p));
    return {};
}

std::optional<qint64> X11PaneWindows::window_pid(quint32 w) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a_pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // A window without the property still gives a reply, with format 0 and no data, so both format
    // and length are checked before the value is read.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) return std::nullopt;
    return qint64(*static_cast<const uint32_t*>(xcb_get_property_value(r.p)));
}

bool X11PaneWindows::validate(quint64 wid, qint64 pid) {
    // X window ids have 32 bits. A larger number would be cut by the casts below and could name a
    // different window.
    if (!c_ || wid == 0 || wid > 0xffffffffULL || pid <= 0) return false;
    if (!alive(wid)) return false;
    std::optional<qint64> owner = window_pid(quint32(wid));
    // The server can give an old id to a new window, so existence alone proves nothing: the
    // process id and the exact title must match as well.
    return owner && *owner == pid && window_title(quint32(wid)) == QLatin1String(pane::FRONT_TITLE);
}

// Checks all children of one level before going deeper. With depth 2 from the root it covers three
// levels: the root's children, their children and the grandchildren. A window that vanishes during
// the walk gives no reply and is passed over.
std::optional<quint64> X11PaneWindows::search_tree(quint32 parent, qint64 pid, int depth) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr));
    if (!r) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(r.p);
    const int n = xcb_query_tree_children_length(r.p);
    for (int i = 0; i < n; ++i)
        if (validate(kids[i], pid)) return kids[i];
    // Window managers put clients into frames: look one or two levels down as well.
    if (depth > 0)
        for (int i = 0; i < n; ++i)
            if (auto w = search_tree(kids[i], pid, depth - 1)) return w;
    return std::nullopt;
}

std::optional<quint64> X11PaneWindows::find(qint64 pid) {
    if (!c_ || pid <= 0) return std::nullopt;
    // "<pid> <window id>", written by the pane when its front window is first shown. A file of
    // an earlier pane names another pid and is passed over.
    const QStringList parts = pane::_read(data_ + "/" + pane::WEBWIN).split(' ', Qt::SkipEmptyParts);
    // The cheap sources come first: the published id, then the window already adopted, and only
    // then a walk that costs several round trips per window. An adopted window sits inside our own
    // window, where that walk may not reach it.
    if (parts.size() == 2 && parts[0].toLongLong() == pid) {
        bool ok = false;
        const quint64 wid = parts[1].toULongLong(&ok);
        if (ok && validate(wid, pid)) return wid;
    }
    if (adopted_ && validate(adopted_, pid)) return adopted_;
    return search_tree(root_, pid, 2);
}

bool X11PaneWindows::alive(quint64 wid) {
    if (!c_ || wid == 0 || wid > 0xffffffffULL) return false;
    xcb_generic_error_t* err = nullptr;
    // Asking for the attributes of a window that is gone gives an error instead of a reply. A
    // window that exists but is hidden counts as alive.
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, quint32(wid)), &err));
    std::free(err);
    return bool(r);
}

bool X11PaneWindows::hung(quint64 wid) {
    if (!c_ || wid == 0 || wid != adopted_) return false;
    // An answer may already be waiting while our event loop was busy; reading it first keeps that
    // delay from being counted against the pane.
    drain_events();
    // With a first unanswered ping at 100.0 s this turns true at 105.0 s, however many pings
    // followed in between.
    return unanswered_since_ > 0 && time_source().mono() - unanswered_since_ >= HUNG_AFTER_S;
}

void X11PaneWindows::send_ping() {
    drain_events();
    if (!c_ || !adopted_) return;
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = quint32(adopted_);
    ev.type = a_protocols_;
    ev.data.data32[0] = a_ping_;
    ev.data.data32[1] = ++ping_seq_;
    // Answers arrive at the root window, so this field is what tells drain_events which window has
    // answered. The sequence number before it is not compared: any answer from the adopted window
    // clears the wait.
    ev.data.data32[2] = quint32(adopted_);
    xcb_send_event(c_, 0, quint32(adopted_), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
    // Only the first unanswered ping sets the time. Setting it on each ping would restart the wait
    // every second, and it would never reach HUNG_AFTER_S.
    if (unanswered_since_ == 0) unanswered_since_ = time_source().mono();
}

// Called from the timer and from hung() as well as from the notifier: while waiting for a reply
// xcb may already take events off the socket into its own queue, and then the socket no longer
// signals them.
void X11PaneWindows::drain_events() {
    if (!c_) return;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        // The top bit marks events sent by another client, as ping answers are, so it is masked
        // off before the type is compared.
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* cm = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (cm->type == a_protocols_ && cm->data.data32[0] == a_ping_ && adopted_ &&
                cm->data.data32[2] == quint32(adopted_))
                unanswered_since_ = 0;
        }
        std::free(e);
    }
}

bool X11PaneWindows::adopt(quint64 wid) {
    // Checked before release(), so a dead id leaves the present window adopted.
    if (!c_ || !host_ || !alive(wid)) return false;
    release();
    QWindow* foreign = QWindow::fromWinId(WId(wid));
    if (!foreign) return false;
    QWidget* cont = QWidget::createWindowContainer(foreign, host_);
    cont->setObjectName(QStringLiteral("web_container"));
    cont->setMinimumSize(1, 1);
    if (host_->layout())
        host_->layout()->addWidget(cont);
    else
        cont->setGeometry(host_->rect());
    cont->show();
    container_ = cont;
    adopted_ = wid;
    // A wait left over from the window adopted before must not count against this one.
    unanswered_since_ = 0;
    return true;
}

void X11PaneWindows::release() {
    if (!adopted_ && !container_) return;
    if (c_ && adopted_ && alive(adopted_)) {
        // A pane that is still closing must not linger inside our window.
        xcb_reparent_window(c_, quint32(adopted_), root_, -4000, -4000);
        xcb_flush(c_);
    }
    adopted_ = 0;
    // Comes after the reparent request has been sent: destroying an X window destroys its children
    // too, so a pane still inside the container would lose its window. The QPointer becomes null
    // by itself.
    if (container_) delete container_.data();
}

void X11PaneWindows::moved() {
    if (!c_ || !adopted_ || !container_) return;
    // The pane's toolkit keeps its own idea of where its window is on screen; without this its
    // pop-ups (select lists, menus) open where the window used to be.
    const QPoint g = container_->mapToGlobal(QPoint(0, 0));
    // Widget coordinates are logical, X wants device pixels: at a ratio of 1.5 a position of 300
    // is sent as 450. The event only informs the pane; it neither moves nor resizes the window.
    const qreal dpr = container_->devicePixelRatioF();
    xcb_configure_notify_event_t ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_CONFIGURE_NOTIFY;
    ev.event = quint32(adopted_);
    ev.window = quint32(adopted_);
    ev.above_sibling = XCB_NONE;
    ev.x = int16_t(g.x() * dpr);
    ev.y = int16_t(g.y() * dpr);
    ev.width = uint16_t(std::max(1, int(container_->width() * dpr)));
    ev.height = uint16_t(std::max(1, int(container_->height() * dpr)));
    ev.border_width = 0;
    ev.override_redirect = 0;
    xcb_send_event(c_, 0, quint32(adopted_), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
}

bool X11PaneWindows::keyboard_in_pane() {
    if (!c_ || !adopted_) return false;
    Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (!f) return false;
    // The focus may sit on a child of the pane's window.
    quint32 w = f->focus;
    // Climbs from the focused window towards the root, looking at no more than 8 windows. A focus
    // of None is 0 and ends the loop at once; PointerRoot is no real window, so its tree query
    // fails and gives false.
    for (int depth = 0; depth < 8 && w != 0 && w != root_; ++depth) {
        if (w == quint32(adopted_)) return true;
        Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
        if (!t) return false;
        w = t->parent;
    }
    return false;
}

void X11PaneWindows::reclaim_keyboard(QWidget* target) {
    if (!c_ || !target || !keyboard_in_pane()) return;
    // Qt does not notice that the focus sits in a foreign window; the table's own native
    // window must get it, or keys still go to the pane while the pointer rests over it.
    target->setFocus();
    // winId() would turn a widget without a native window into a native one, so such a target gets
    // only the Qt focus.
    if (!target->testAttribute(Qt::WA_NativeWindow)) return;
    xcb_void_cookie_t ck =
        xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_PARENT, quint32(target->winId()), XCB_CURRENT_TIME);
    // Waits for the server's verdict on this one request. X refuses, for example, a window that is
    // not viewable at that moment, and the refusal is noted here.
    if (xcb_generic_error_t* e = xcb_request_check(c_, ck)) {
        quiet(
            "reclaim_keyboard",
            note(QStringLiteral("%1 X error %2").arg(QLatin1String(MARK_FOCUS_RECLAIM)).arg(e->error_code)));
        std::free(e);
    }
}

}  // namespace tamarisk
