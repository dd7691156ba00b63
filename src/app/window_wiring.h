#pragma once
// The parts of the main window that act on the user's behalf, joined once the window exists:
// the list (WatchTable), the mouse and keyboard on it (TableInteraction), the reservation
// dialog and the address bar's 📌 button (ReserveUi), memos (MemoBook, MemoUi) and deletion
// (Deletion). ProgramServices builds this in its attach step and keeps it for the run.
#include <QPointer>
#include <memory>

#include "app/services.h"
#include "pane_host/browser_open.h"
#include "ui/memo_book.h"
#include "watch/deletion.h"

namespace tamarisk {

class FirstGuide;
class Mascot;
class MemoUi;
class ReserveUi;
class ShortcutHelp;
class TableInteraction;

struct WindowWiringLinks {
    WindowContext& ctx;
    WatchModel& watch;
    WatchSnipes& watch_snipes;
    SnipeWiring& snipes;
    PaneHost& host;
    ScoutLogs& scout;
    Prompts& prompts;
    // Keyboard back from the embedded pane to the list.
    std::function<void()> reclaim;
    bool preview = false;
};

class WindowWiring : public DeletionView {
public:
    explicit WindowWiring(WindowWiringLinks links);
    ~WindowWiring() override;

    WatchTable& table() { return *table_; }
    TableInteraction& interaction() { return *interaction_; }
    ReserveUi& reserve() { return *reserve_; }
    MemoUi& memo_ui() { return *memo_ui_; }
    MemoBook& memos() { return memos_; }
    Deletion& deletion() { return *deletion_; }
    // The mascot of the top bar; its _mog_cheer is also reached through SnipeWiring::_mog_cheer.
    Mascot& mascot() { return *mascot_; }
    FirstGuide& guide() { return *guide_; }
    ShortcutHelp& shortcuts() { return *help_; }

    // DeletionView
    QStringList selected_ids() override;
    int table_index(const QString& aid) override;
    void select_index(int idx) override;
    bool confirm(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    void set_status(const QString& text) override;
    void refresh_snipe_status() override;
    void update_tab_counts() override;
    void refresh_group_bar() override;

private:
    QPointer<MainWindow> win_;
    Prompts& prompts_;
    MemoBook memos_;
    SystemBrowser browser_;
    std::unique_ptr<Mascot> mascot_;
    std::unique_ptr<FirstGuide> guide_;
    std::unique_ptr<ShortcutHelp> help_;
    std::unique_ptr<WatchTable> table_;
    std::unique_ptr<TableInteraction> interaction_;
    std::unique_ptr<ReserveUi> reserve_;
    std::unique_ptr<MemoUi> memo_ui_;
    std::unique_ptr<Deletion> deletion_;
};

}  // namespace tamarisk
