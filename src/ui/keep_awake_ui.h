#pragma once
// The window's side of the keep-awake guard and of autostart: the 🔌 button's look, and the
// autostart switch with its boxes (the self-check dialog offers it).
class QPushButton;
class QWidget;

namespace tamarisk {

class Autostart;
class Prompts;

// "🔌 スリープ禁止 ON" emphasised when the guard is on, "… OFF" plain when it is off.
void _update_power_btn(QPushButton* button, bool on);

// Switches autostart and says so; a failure is shown with the system's text and changes
// nothing. Returns whether autostart is on afterwards.
bool _toggle_autostart(QWidget* parent, Autostart& autostart, Prompts& prompts);

extern const char* const AUTOSTART_DONE_TITLE;  // "設定しました"
extern const char* const AUTOSTART_FAIL_TITLE;  // "設定できませんでした"
extern const char* const AUTOSTART_ON_TEXT;
extern const char* const AUTOSTART_OFF_TEXT;

}  // namespace tamarisk
