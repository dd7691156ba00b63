#pragma once
// "調子しらべ": the health report as a small window over the main window, one row per finding
// with a coloured dot, and the switch of the autostart.
#include <QDialog>
#include <functional>

#include "supervise/health_report.h"

class QPushButton;

namespace tamarisk {

struct HealthDialogLinks {
    std::function<bool()> autostart_on;
    std::function<void()> toggle_autostart;
};

class HealthDialog : public QDialog {
    Q_OBJECT
public:
    HealthDialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links);

    QPushButton* autostart_button() const { return autostart_; }
    QPushButton* close_button() const { return close_; }

    // The dot's colour of an entry's mark.
    static QString level_color(const QString& level);

private:
    HealthDialogLinks links_;
    QPushButton* autostart_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Builds the dialog (deleted when closed), places it over parent, centred, its top at a third
// of the free height, and shows it.
HealthDialog* show_health_dialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links);

}  // namespace tamarisk
