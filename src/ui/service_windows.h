#pragma once
// The maker's two small windows: the first-use notice about anonymous data ("タマリスクからの
// お願い") and the one-time feedback nudge ("うまく使えていますか？"). Both are non-modal and
// kept on top; they never block the caller.
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace tamarisk {

// `answered` runs once, when OK is pressed or the user closes the window; not when the window
// is deleted with the program.
QDialog* show_first_use_notice(QWidget* parent, const QString& settings_place, std::function<void()> answered);

// `open_page` runs when the user asks to open the feedback page (the window then closes).
QDialog* show_feedback_nudge(QWidget* parent, std::function<void()> open_page);

}  // namespace tamarisk
