/*
 * Builds and shows a notice window without waiting for an answer: show returns at once, and the
 * window later deletes itself when closed. An exception on the way is caught here, so the caller
 * gets a null pointer instead and the text goes to the bid log.
 */
#include "ui/notice_window.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/bid_log.h"
#include "core/errors.h"

namespace tamarisk {

QWidget* show_notice(QWidget* parent, const QString& title, const QString& text) {
    try {
        auto* w = new QDialog(
            parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // The returned pointer is valid only until the window is closed, so a caller that keeps it
        // needs a QPointer.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setObjectName(QStringLiteral("notice"));
        w->setModal(false);
        w->setWindowTitle(title);
        auto* lay = new QVBoxLayout(w);
        lay->setContentsMargins(16, 12, 16, 12);
        auto* label = new QLabel(w);
        label->setTextFormat(Qt::PlainText);  // notices carry outside text: never markup
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        label->setMaximumWidth(640);
        lay->addWidget(label);
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* ok = new QPushButton(QStringLiteral("OK"), w);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, w, &QDialog::close);
        row->addWidget(ok);
        lay->addLayout(row);
        // The window takes the size of its contents, with the wrapped text at most 640 wide.
        lay->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
        w->show();
        w->raise();
        return w;
    } catch (...) {
        quiet("_notice", error_from_current());
        log_notice(title, text);
        return nullptr;
    }
}

}  // namespace tamarisk
