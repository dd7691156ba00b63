#pragma once
// The maker's service joined to the window: its notices and small windows over the main window,
// the feedback button, and the user's browser for the maker's pages.
#include <QPointer>

#include "pane_host/browser_open.h"
#include "service/service_core.h"

class QWidget;

namespace tamarisk {

class MainWindow;

class ServiceWindows : public ServiceView {
public:
    // The feedback button opens the feedback page from now on.
    void attach(MainWindow& win, ServiceCore& service);

    void notice(const QString& title, const QString& text) override;
    void first_use_notice(const QString& settings_place, std::function<void()> answered) override;
    void feedback_nudge(std::function<void()> open_page) override;
    void open_url(const QString& url) override;

private:
    QPointer<QWidget> win_;
    SystemBrowser browser_;
};

}  // namespace tamarisk
