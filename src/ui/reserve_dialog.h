#pragma once
// "スナイプ予約": the one dialog through which the user reserves a snipe. It shows what the
// program knows about a sensible price, takes the budget, the firing time and an optional item
// group, refuses wrong input with a box of its own while staying open, and hands the result to
// the reservation (`_register_snipe`), which checks it again.
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/json.h"
#include "site/price_rules.h"
#include "snipe/reservation.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tamarisk {

class GroupBook;
class Prompts;

constexpr int LEAD_FIXED_S = 30;
constexpr int LEAD_MANUAL_DEFAULT_S = 60;
constexpr int RESERVE_DIALOG_MIN_W = 460;
constexpr int RESERVE_DIALOG_MIN_H = 320;
// A click in the main window cancels the dialog only after this long, so the click that
// opened it cannot close it.
constexpr int RESERVE_OUTSIDE_CLICK_DELAY_MS = 300;

// The number the user typed: only the digits count ("¥12,000" → 12000, nothing → 0). Full-width
// digits count as digits. A number too long for the type reads as the largest value, so it is
// refused as too large rather than wrapped.
int64_t typed_number(const QString& text);

// The firing-time choice a dialog opens with.
struct LeadStart {
    bool manual = false;                  // the free choice
    int seconds = LEAD_MANUAL_DEFAULT_S;  // what the seconds entry shows
};
// record_lead: the existing record's lead, when there is a record.
LeadStart initial_lead(const Json& ui, std::optional<int64_t> record_lead);

// The budget guide of an item: its entry in scout_guide.json when that has a ceiling, else the
// price rules (reloaded when the user's file changed). dir: "" = the data folder.
std::optional<Guide> reserve_guide(const QString& aid, const QString& title, const QString& dir = {});

// The information line under the title ("" when there is nothing to show) and its colour.
struct InfoLine {
    QString text;
    QString colour;
};
InfoLine reserve_info_line(int64_t ref_price, const std::optional<Guide>& guide);

// A remembered `snipe_dlg_geom` position, when it lies on a screen of this size.
std::optional<QPoint> remembered_dialog_pos(const Json& ui, const QSize& screen);

// What the dialog is opened for.
struct ReserveDialogItem {
    QString aid;
    QString title;
    int64_t ref_price = 0;
};

struct ReserveDialogLinks {
    Reservation& reservation;
    GroupBook& groups;
    Json& ui;                       // the uistate map
    std::function<void()> save_ui;  // writes uistate.json (nothing in preview)
    Prompts& prompts;
    QString dir;  // folder of scout_guide.json; "" = the data folder
};

class ReserveDialog : public QDialog {
    Q_OBJECT
public:
    // parent: the main window, which owns the dialog and whose clicks cancel it.
    ReserveDialog(const ReserveDialogItem& item, ReserveDialogLinks links, QWidget* parent = nullptr);
    ~ReserveDialog() override;

    const QString& aid() const { return item_.aid; }
    // "予約する": checks the input; on success reserves and closes. False while it stays open.
    bool confirm();
    // What the reservation answered, once it was asked.
    std::optional<ReserveResult> result() const { return result_; }

    QLabel* title_label() const { return title_; }
    QLabel* info_label() const { return info_; }
    QLineEdit* budget_edit() const { return budget_; }
    QLabel* hint_label() const { return hint_; }
    QRadioButton* fixed_choice() const { return fixed_; }
    QRadioButton* manual_choice() const { return manual_; }
    QLineEdit* seconds_edit() const { return seconds_; }
    QCheckBox* always_box() const { return always_; }
    QComboBox* group_box() const { return group_; }
    QRadioButton* mode_all() const { return mode_all_; }
    QRadioButton* mode_one() const { return mode_one_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

public slots:
    void done(int r) override;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void build(const Snipe* record);
    void update_hint();
    void update_modes();
    // Where the dialog is now, as `snipe_dlg_geom` holds it.
    QString geometry_text() const;
    // `snipe_dlg_geom` = geometry, and uistate.json saved; once per dialog.
    void store_geometry(const QString& geometry);
    void refuse(const QString& title, const QString& text, QWidget* focus);

    ReserveDialogItem item_;
    ReserveDialogLinks links_;
    std::optional<Guide> guide_;
    std::optional<ReserveResult> result_;
    bool geometry_stored_ = false;
    bool watch_outside_ = false;
    QPointer<QWidget> owner_;

    QLabel* title_ = nullptr;
    QLabel* info_ = nullptr;
    QLineEdit* budget_ = nullptr;
    QLabel* hint_ = nullptr;
    QRadioButton* fixed_ = nullptr;
    QRadioButton* manual_ = nullptr;
    QLineEdit* seconds_ = nullptr;
    QCheckBox* always_ = nullptr;
    QComboBox* group_ = nullptr;
    QRadioButton* mode_all_ = nullptr;
    QRadioButton* mode_one_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tamarisk
