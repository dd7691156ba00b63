/*
 * Gives the account switch its reach into the pane host and the watch model as a set of callbacks,
 * then joins the finished switch to a window's button. The callbacks hold references, so both
 * objects must outlive the switch returned here.
 */
#include "app/account_wiring.h"

#include <QPushButton>

#include "pane_host/pane_host.h"
#include "site/market_ext.h"
#include "ui/main_window.h"
#include "watch/watch_model.h"

namespace tamarisk {

std::unique_ptr<AccountSwitch> make_account_switch(AccountBook& book, PaneHost& host, WatchModel& watch,
                                                   PaneSnipes& snipes, Prompts& prompts) {
    AccountSwitchLinks l{book, snipes, prompts, {}, {}, {}, {}, {}, {}, {}};
    // Read on each call, so the switch gets the launch time of that moment and not the one at
    // wiring.
    l.pane_launched_at = [&host] { return host.snapshot().launch_time; };
    l.restart_pane = [&host] { host._restart_web_pane(); };
    l.andon_alert = [&host](const QString& msg) { host._andon_alert(msg, QStringLiteral("account")); };
    l.reset_watch_retries = [&watch] { watch.reset_retries(); };
    l.reload_watchlist = [&watch] { watch._reload_watchlist(); };
    return std::make_unique<AccountSwitch>(std::move(l));
}

void attach_account_button(AccountSwitch& accounts, MainWindow& win) {
    QPushButton* button = win.account_button();
    accounts.attach(&win, button);
    // Without the extension accounts.json is still honoured; only the button stays hidden.
    if (button) button->setVisible(market_extension() != nullptr);
}

}  // namespace tamarisk
