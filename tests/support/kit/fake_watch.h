#pragma once
// The watch list's contacts as tests replace them: the pane (commands recorded, presence and
// the user's last touch set by the test), the snipe records, the window (everything it was
// told recorded), the item-page reads and the demo data.
#include <QString>
#include <QStringList>
#include <vector>

#include "watch/watch_seams.h"

namespace tamarisk::test {

struct FakeWatchPane : WatchPane {
    bool with_pane = true;
    bool in_place = true;
    bool write_ok = true;
    double interact = 0;
    QStringList cmds;
    bool web_mode() override { return with_pane; }
    bool window_in_place() override { return in_place; }
    bool _web_cmd(const QString& cmd) override {
        cmds << cmd;
        return write_ok;
    }
    double last_interact() override { return interact; }
    void note_interaction() override;
};

struct FakeWatchSnipes : WatchSnipes {
    std::vector<Snipe> recs;
    int saves = 0;
    QStringList fresh;
    std::vector<Snipe>& records() override { return recs; }
    bool save_snipes() override {
        ++saves;
        return true;
    }
    void fresh_campaign(const QString& aid) override { fresh << aid; }
    // Adds a record from JSON; the id must be a valid auction id.
    Snipe& add(const Json& j);
    Snipe* find(const QString& aid);
};

struct RecordingWatchView : WatchView {
    QStringList statuses;
    QStringList infos;  // "title|text"
    bool busy = false;
    int guides = 0;
    int tables = 0;
    int images = 0;
    int time_cells = 0;
    int tab_counts = 0;
    int snipe_status = 0;
    Pager pager;
    QString selected;
    QStringList selects;  // ids selected by the model
    QList<int> index_selects;
    QStringList urls;

    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    void set_status(const QString& text) override { statuses << text; }
    void set_busy(bool on) override { busy = on; }
    void info_box(const QString& title, const QString& text) override { infos << title + "|" + text; }
    void refresh_guide() override { ++guides; }
    void refresh_table() override { ++tables; }
    void show_pager(const Pager& p) override { pager = p; }
    bool select_row(const QString& aid) override {
        selects << aid;
        selected = aid;
        return true;
    }
    void select_index(int idx) override { index_selects << idx; }
    QString selected_id() override { return selected; }
    bool is_selected(const QString& aid) override { return aid == selected; }
    void refresh_time_cells() override { ++time_cells; }
    void update_tab_counts() override { ++tab_counts; }
    void refresh_snipe_status() override { ++snipe_status; }
    void load_images() override { ++images; }
    void pane_url_changed(const QString& url) override { urls << url; }
};

struct FakeEndReads : WatchEndReads {
    int passes = 0;
    int visible = 0;
    int soon = 0;
    QStringList urgent;
    void _load_times() override { ++passes; }
    void _refresh_visible_ends() override { ++visible; }
    void _refresh_ending_soon() override { ++soon; }
    void _refresh_end_urgent(const QString& aid) override { urgent << aid; }
};

struct FakeDemo : WatchDemo {
    int loads = 0;
    void _load_preview_data() override { ++loads; }
};

}  // namespace tamarisk::test
