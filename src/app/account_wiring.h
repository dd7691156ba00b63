#pragma once
// The account slots joined to the rest of the program: the switch rebuilds the pane and reads
// the watch list again, its alerts go to the pane's lamp, and the window's accounts button
// (shown only with the owner extension) opens the dialog.
#include <memory>

#include "ui/account_switch.h"

namespace tamarisk {

class MainWindow;
class PaneHost;
class WatchModel;

std::unique_ptr<AccountSwitch> make_account_switch(AccountBook& book, PaneHost& host, WatchModel& watch,
                                                   PaneSnipes& snipes, Prompts& prompts);
// The button opens the dialog and shows the current slot; it is visible only with the extension.
void attach_account_button(AccountSwitch& accounts, MainWindow& win);

}  // namespace tamarisk
