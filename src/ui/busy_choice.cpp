/*
 * Offers the choices for a snipe that is already bidding and passes the chosen one to Reservation.
 * Both actions close the window first and then call Reservation with the item id. Only that id is
 * kept from the Snipe, so the Snipe is not needed after construction.
 */
#include "ui/busy_choice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/workers.h"
#include "snipe/reservation.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

BusyChoice::BusyChoice(Reservation& reservation, const Snipe& s, QWidget* parent, Prompts& prompts)
    : QDialog(parent), reservation_(reservation), aid_(s.id()), prompts_(prompts) {
    setWindowTitle(QStringLiteral("入札の最中です"));
    auto* outer = new QVBoxLayout(this);
    auto* text = new QLabel(busy_choice_text(s), this);
    text->setTextFormat(Qt::PlainText);  // the title is the seller's text: never markup
    text->setWordWrap(true);
    outer->addWidget(text);
    auto* buttons = new QHBoxLayout;
    change_ = new QPushButton(QStringLiteral("予算を変える"), this);
    // Enter picks the budget change, not the cancellation.
    change_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("予約をやめる"), this);
    close_ = new QPushButton(QStringLiteral("閉じる"), this);
    buttons->addWidget(change_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    outer->addLayout(buttons);

    connect(change_, &QPushButton::clicked, this, [this] {
        run_callback([this] {
            // Copied before close(), so the call below does not depend on a member of a closing
            // window.
            const QString aid = aid_;
            close();
            reservation_._reserve_aid(aid);
        });
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        run_callback([this] {
            close();
            // This window is already closed, so the question is attached to its parent. Answering
            // no leaves the reservation untouched.
            if (prompts_.confirm(parentWidget(), QStringLiteral("予約をやめる"),
                                 QStringLiteral("この品の予約をやめて、これ以上入札しないようにしますか？")))
                reservation_._busy_cancel(aid_);
        });
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
}

BusyChoice* _busy_choice(Reservation& reservation, const Snipe& s, QWidget* parent) {
    auto* w = new BusyChoice(reservation, s, parent);
    // The returned pointer is good only until the window closes. show() does not wait for the
    // user.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return w;
}

}  // namespace tamarisk
