#pragma once
// The notice window: a small non-modal window kept on top, with a title, a plain text and an
// "OK" button. It never blocks the caller, so the scheduler tick may raise one.
#include <QString>

class QWidget;

namespace tamarisk {

// Shows the window (deleted when closed) and returns it; nullptr when it could not be made, in
// which case the failure went to quiet and the bid log got "{title}: {text, one line, 120}".
QWidget* show_notice(QWidget* parent, const QString& title, const QString& text);

}  // namespace tamarisk
