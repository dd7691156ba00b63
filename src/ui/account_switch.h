#pragma once
// Bidding with more than one auction account: which slot bids now, switching it (the browser
// pane is rebuilt on the other slot's profile), and watching the account the pane is really
// logged into. A silent change of the bidding account is the worst outcome, so every watch-list
// read teaches the slot the site's internal user id of the login it saw, a change inside one slot
// is reported loudly, and a switch is confirmed by the next read that shows a different id.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "accounts/account_book.h"
#include "core/timers.h"
#include "pane_host/host_seams.h"

class QPushButton;
class QWidget;

namespace tamarisk {

class Prompts;

// A read within this long after a switch tells whether the switch took.
constexpr double ACCT_EXPECT_S = 300.0;
// The watch list is read again this long after the pane was rebuilt on the other profile.
constexpr int ACCT_RELOAD_MS = 15000;
// Live snipes ending within this long make a switch risky.
constexpr double ACCT_SOON_S = 600.0;

struct AccountSwitchLinks {
    AccountBook& book;
    PaneSnipes& snipes;
    Prompts& prompts;
    // When the current browser pane was launched (computer epoch seconds; 0 = none yet).
    std::function<double()> pane_launched_at;
    // Rebuilds the pane; it starts on the current slot's profile.
    std::function<void()> restart_pane;
    std::function<void(const QString&)> andon_alert;
    // The watch list's retry count back to 0; a full read now.
    std::function<void()> reset_watch_retries;
    std::function<void()> reload_watchlist;
    // The notice window (default: a notice over the main window).
    std::function<void(const QString& title, const QString& text)> notice;
    QString data_dir;  // "" = data_dir(): where the pane writes the watch-list result
};

class AccountSwitch {
public:
    // The pending switch check.
    struct Expect {
        QString slot;
        double at = 0;  // computer epoch seconds
        QString prev_fp;
    };

    explicit AccountSwitch(AccountSwitchLinks links);
    ~AccountSwitch();

    // Seams (not owned; nullptr restores the built-in one).
    void set_timers(Timers* t);
    // The main window (parent of the boxes and the notice) and its accounts button.
    void attach(QWidget* window, QPushButton* button);

    // The page-data text of a successful watch-list read.
    void _note_account_fp(const QString& page_data);
    // "" or why switching now is risky.
    QString _acct_switch_blockers();
    // Whether it switched.
    bool _switch_account(const QString& slot);
    void _update_acct_button();
    // The dialog, modal over the window.
    void _accounts_dialog();

    AccountBook& book() { return links_.book; }
    Prompts& prompts() { return links_.prompts; }
    const std::optional<Expect>& _acct_expect() const { return expect_; }
    QString watch_result_file() const;

private:
    void notice(const QString& title, const QString& text);

    AccountSwitchLinks links_;
    std::unique_ptr<QObject> timer_ctx_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;
    QPointer<QWidget> window_;
    QPointer<QPushButton> button_;
    std::optional<Expect> expect_;
};

}  // namespace tamarisk
