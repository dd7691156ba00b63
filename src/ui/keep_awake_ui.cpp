/*
 * Dresses the keep-awake button for its state and flips autostart, reporting the outcome in a box
 * through Prompts; neither function keeps state of its own.
 */
#include "ui/keep_awake_ui.h"

#include <QPushButton>

#include "platform/autostart.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

namespace tamarisk {

const char* const AUTOSTART_DONE_TITLE = "設定しました";
const char* const AUTOSTART_FAIL_TITLE = "設定できませんでした";
const char* const AUTOSTART_ON_TEXT =
    "パソコン起動時に、このアプリが自動で立ち上がるようにしました。\n（予約の取りこぼしが激減します）";
const char* const AUTOSTART_OFF_TEXT = "パソコン起動時の自動立ち上げを「切」にしました。";

namespace {
const int ERROR_CHARS = 200;
}

void _update_power_btn(QPushButton* button, bool on) {
    if (!button) return;
    button->setText(QString::fromUtf8(on ? AWAKE_ON : AWAKE_OFF));
    button->setToolTip(QString::fromUtf8(AWAKE_TIP));
    set_accent(button, on);
}

bool _toggle_autostart(QWidget* parent, Autostart& autostart, Prompts& prompts) {
    // Read once, before the switch: the old state picks disable or enable, then the text of the
    // box and the value returned.
    const bool was_on = autostart._autostart_enabled();
    QString err;
    const bool ok = was_on ? autostart.disable(&err) : autostart.enable(&err);
    if (!ok) {
        // Only the first 200 characters of the error text reach the box.
        prompts.warn(parent, QString::fromUtf8(AUTOSTART_FAIL_TITLE), err.left(ERROR_CHARS));
        return was_on;
    }
    prompts.info(parent, QString::fromUtf8(AUTOSTART_DONE_TITLE),
                 QString::fromUtf8(was_on ? AUTOSTART_OFF_TEXT : AUTOSTART_ON_TEXT));
    return !was_on;
}

}  // namespace tamarisk
