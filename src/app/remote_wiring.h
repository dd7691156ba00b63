#pragma once
// The phone remote joined to the program: the phone's commands act through the reservation and
// the engine exactly as the window's own actions do (SnipeRemoteActions), the periodic push runs
// from tick(), and the window's 📱 button opens the pairing window.
//
// Built in the window-attach step, once the window and the snipe parts exist:
//   RemoteWiring(RemoteWiringLinks{win, engine, reservation, rows, watch_count, prompts, preview})
// and the start-up timer calls tick() (it reschedules itself).
#include <QPointer>
#include <functional>
#include <memory>

#include "service/remote.h"

namespace tamarisk {

class MainWindow;
class PairDialog;
class Prompts;
class SnipeEngine;

// The real RemoteActions: registration through `_register_snipe` (group kept, marked as coming
// from the phone), cancellation with the same steps as the busy window's "予約をやめる".
class SnipeRemoteActions : public RemoteActions {
public:
    SnipeRemoteActions(SnipeEngine& engine, Reservation& reservation, ReserveView& rows,
                       std::function<int64_t()> watch_count);

    QString watch_title(const QString& aid) override;
    ReserveResult register_snipe(const QString& aid, const QString& title, int64_t amount,
                                 int64_t lead) override;
    bool delete_snipe(const QString& aid) override;
    void log_line(const QString& text) override;
    const std::vector<Snipe>& snipes() override;
    int64_t watch_count() override;

private:
    SnipeEngine& engine_;
    Reservation& reservation_;
    ReserveView& rows_;
    std::function<int64_t()> watch_count_;
};

struct RemoteWiringLinks {
    MainWindow& win;
    SnipeEngine& engine;
    Reservation& reservation;              // SnipeWiring::settle().reservation
    ReserveView& rows;                     // SnipeWiring: the watch row (title) of an id
    std::function<int64_t()> watch_count;  // rows in the window's list
    Prompts& prompts;
    bool preview = false;
};

class RemoteWiring {
public:
    explicit RemoteWiring(RemoteWiringLinks links);
    ~RemoteWiring();

    // The periodic push (first run 30 s after the window starts; it reschedules itself).
    void tick() { remote_._remote_tick(); }
    Remote& remote() { return remote_; }
    SnipeRemoteActions& actions() { return actions_; }

    // `_remote_pair_dialog`: opens the pairing window over the main window, or raises the open one.
    PairDialog* _remote_pair_dialog();

private:
    RemoteWiringLinks l_;
    SnipeRemoteActions actions_;
    Remote remote_;
    QPointer<PairDialog> dialog_;
};

}  // namespace tamarisk
