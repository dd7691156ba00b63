/*
 * Joins the pane host and the main window in both directions: window moves and lamp clicks go to
 * the host, and the host's view calls come back as lamp, title, status and notices. The host is
 * built first, and attach later gives it a window to work with. Until then, and again once the
 * window is destroyed, win_ is null and the view calls do without it. Embedding is set up on X11
 * alone; elsewhere attach gives the host no pane windows.
 */
#include "app/pane_wiring.h"

#include <QApplication>
#include <QSplitter>

#include "core/paths.h"
#include "pane_host/pane_host.h"
#include "pane_host/x11/x11_pane_windows.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"

namespace tamarisk {

PaneWiring::PaneWiring(bool preview, PaneSnipes& snipes, PaneWatchRows& watch, Accounts& accounts,
                       std::function<QStringList()> bid_words) {
    PaneHostConfig cfg;
    cfg.preview = preview;
    // This object is handed over as the view before any window exists, so view calls must cope
    // with a null win_.
    host_ =
        std::make_unique<PaneHost>(cfg, PaneHostLinks{*this, snipes, watch, accounts, std::move(bid_words)});
}

PaneWiring::~PaneWiring() = default;

void PaneWiring::attach(MainWindow* win) {
    win_ = win;
    QWidget* web_host = win->pane_host();
    // Without this a child widget does not paint the palette colour set below.
    web_host->setAutoFillBackground(true);
    QPalette pal = web_host->palette();
    pal.setColor(QPalette::Window, QColor(0xfa, 0xfa, 0xfa));
    web_host->setPalette(pal);
    if (X11PaneWindows::platform_is_x11()) {
        // A native widget created after the adoption would be stacked above the pane and take its
        // clicks: no native siblings, and the list side made native now.
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        win->list_area()->setAttribute(Qt::WA_NativeWindow);
        x11_ = std::make_unique<X11PaneWindows>(web_host, data_dir());
        // The host learns of the X11 windows only when they are available; x11_ itself is kept
        // either way.
        if (x11_->available()) host_->set_windows(x11_.get());
    }
    PaneHost* h = host_.get();
    // The host is the context of these connections, so they end with it and h is not used
    // afterwards.
    QObject::connect(win->andon_label(), &ClickLabel::left_clicked, h, [h] { h->_andon_ack(); });
    QObject::connect(win, &MainWindow::geometry_changed, h, [h] { h->launcher()._resize_web(); });
    QObject::connect(win->splitter(), &QSplitter::splitterMoved, h, [h] { h->launcher()._resize_web(); });
    // Last, so that the host begins with its windows set, and the view calls it makes already find
    // the lamp and the title.
    h->begin();
}

void PaneWiring::show_lamp(const QString& text, const QString& color) {
    if (!win_) return;
    win_->andon_label()->setText(text);
    win_->andon_label()->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

void PaneWiring::set_alert_title(const QString& msg) {
    if (!win_) return;
    const QString app = app_title();
    // An empty message restores the plain title; "X" gives "🔴 X - " followed by the program's
    // title.
    win_->setWindowTitle(msg.isEmpty() ? app : QStringLiteral("🔴 ") + msg + " - " + app);
}

void PaneWiring::bell() {
    QApplication::beep();
}

bool PaneWiring::minimised() {
    return win_ && win_->isMinimized();
}

void PaneWiring::mascot_say(const QString& text) {
    if (mascot_say_) mascot_say_(text);
}

void PaneWiring::set_status(const QString& text) {
    if (win_) win_->set_status(text);
}

void PaneWiring::_notice(const QString& title, const QString& text) {
    show_notice(win_, title, text);  // on its own before the window exists
}

void PaneWiring::reclaim_focus() {
    if (!win_) return;
    // The keyboard is taken back at the X11 level first; the focus set below only chooses a widget
    // inside Qt.
    if (x11_) x11_->reclaim_keyboard(win_->list_area());
    // Within the window the keys belong to the list itself.
    if (auto* table = win_->findChild<GridView*>(QStringLiteral("watch_table"))) table->setFocus(Qt::OtherFocusReason);
}

}  // namespace tamarisk
