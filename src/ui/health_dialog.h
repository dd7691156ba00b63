#pragma once
// "調子しらべ": the health report as a small window over the main window, one row per finding
// with a coloured dot, the switch of the autostart, and the two switches of what may be sent
// anonymously to the maker.
#include <QDialog>
#include <functional>

#include "service/maker_service.h"
#include "supervise/health_report.h"

class QCheckBox;
class QVBoxLayout;
class QPushButton;

namespace tamarisk {

struct HealthDialogLinks {
    std::function<bool()> autostart_on;
    std::function<void()> toggle_autostart;
    // The two switches of what may be sent anonymously; the section is left out without them.
    std::function<bool(Consent)> consent;
    std::function<void(Consent, bool)> set_consent;
    std::function<void()> open_terms;
};

class HealthDialog : public QDialog {
    Q_OBJECT
public:
    HealthDialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links);

    QPushButton* autostart_button() const { return autostart_; }
    QPushButton* close_button() const { return close_; }
    QCheckBox* consent_box(Consent c) const { return c == Consent::Demand ? demand_ : errors_; }

    // The dot's colour of an entry's mark.
    static QString level_color(const QString& level);

private:
    void add_consent(QVBoxLayout* lay);

    HealthDialogLinks links_;
    QPushButton* autostart_ = nullptr;
    QPushButton* close_ = nullptr;
    QCheckBox* demand_ = nullptr;
    QCheckBox* errors_ = nullptr;
};

// Builds the dialog (deleted when closed), places it over parent, centred, its top at a third
// of the free height, and shows it.
HealthDialog* show_health_dialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links);

}  // namespace tamarisk
