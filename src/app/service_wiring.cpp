/*
 * Shows the maker service's notices and small windows over the main window and sends feedback
 * clicks back to the service. Before attach, and after the window is destroyed, they are given a
 * null parent.
 */
#include "app/service_wiring.h"

#include <QPushButton>

#include "core/http.h"
#include "core/workers.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"
#include "ui/service_windows.h"

namespace tamarisk {

void ServiceWindows::attach(MainWindow& win, ServiceCore& service) {
    win_ = &win;
    ServiceCore* s = &service;
    if (QPushButton* b = win.feedback_button())
        QObject::connect(b, &QPushButton::clicked, &win, [s] { run_callback([s] { s->_open_feedback(); }); });
}

void ServiceWindows::notice(const QString& title, const QString& text) { show_notice(win_, title, text); }

void ServiceWindows::first_use_notice(const QString& settings_place, std::function<void()> answered) {
    show_first_use_notice(win_, settings_place, std::move(answered));
}

void ServiceWindows::feedback_nudge(std::function<void()> open_page) { show_feedback_nudge(win_, std::move(open_page)); }

void ServiceWindows::open_url(const QString& url) {
    // An address that is_http_url does not accept is dropped without a message, so it never
    // reaches the browser.
    if (is_http_url(url)) browser_.open_in_chrome({url});
}

}  // namespace tamarisk
