#pragma once
// "入札に使うヤフオクID": the account slots, one row each with whether the slot has seen its
// login, and the buttons to switch, rename, add and delete. Tied to the main window, fixed in
// size; Escape closes it.
#include <QDialog>
#include <QString>

class QButtonGroup;
class QVBoxLayout;
class QWidget;

namespace tamarisk {

class AccountSwitch;

class AccountsDialog : public QDialog {
    Q_OBJECT
public:
    AccountsDialog(AccountSwitch& accounts, QWidget* parent);

    // The slot the radio buttons select.
    const QString& selected() const { return selected_; }
    void select(const QString& slot);

    void switch_selected();
    void rename_selected();
    void add_slot();
    void delete_selected();

private:
    // Rows again from the file; the selection falls back to the current slot when its slot vanished.
    void redraw();

    AccountSwitch& accounts_;
    QString selected_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    QButtonGroup* group_ = nullptr;
};

}  // namespace tamarisk
