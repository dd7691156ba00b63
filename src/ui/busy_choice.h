#pragma once
// "入札の最中です": the small window for a reservation whose bidding has begun. Changing the
// budget opens the reservation dialog again (the change applies from the next burst);
// cancelling stops any further bids after the user confirms.
#include <QDialog>

class QPushButton;

#include "ui/prompts.h"

namespace tamarisk {

class Reservation;
class Snipe;

class BusyChoice : public QDialog {
    Q_OBJECT
public:
    BusyChoice(Reservation& reservation, const Snipe& s, QWidget* parent = nullptr,
               Prompts& prompts = real_prompts());

    QPushButton* change_button() const { return change_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* close_button() const { return close_; }

private:
    Reservation& reservation_;
    QString aid_;
    Prompts& prompts_;
    QPushButton* change_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* close_ = nullptr;
};

// `_busy_choice`: opens the window (deleted when closed) and returns it.
BusyChoice* _busy_choice(Reservation& reservation, const Snipe& s, QWidget* parent = nullptr);

}  // namespace tamarisk
