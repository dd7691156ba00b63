#pragma once
// A search scan: reads the presets' pages on a worker through the request gate, drops
// accessories and basses from keyword searches, judges every item, and shows the results in
// place of the watch list until the next watch-list read. A search, category or seller address
// dropped on the window becomes a saved preset and is scanned at once.
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "site/search_scan.h"
#include "watch/watch_model.h"

namespace tamarisk {

// A scan result row: the watch row's keys plus the preset's name as `category`.
Json scan_row(const ListingItem& it, const QString& preset_name);

struct ScanLinks {
    bool preview = false;
    WatchModel& model;
    // The end times of the shown rows (after a scan).
    std::function<void()> refresh_ends;
    // Seams (tests): the page reading of every preset.
    PageReading reading;
};

class ScanRunner : public QObject {
    Q_OBJECT
public:
    explicit ScanRunner(ScanLinks links, QObject* parent = nullptr);

    void set_view(WatchView* v) { view_ = v ? v : &none_; }
    std::vector<Preset>& presets() { return presets_; }

    // With presets: the busy cursor, then the scan on a worker.
    void _start_scan(const std::vector<Preset>& presets);
    // The scan itself, on a worker: its window changes are posted to the runner's event loop
    // (dropped when the runner is gone).
    static void _run_scan(QPointer<ScanRunner> self, const std::vector<Preset>& presets, const PageReading& io);
    // What was dropped on the window (a bookmark file, an address with or without a name).
    void _on_drop(const QString& data);
    bool running() const { return running_; }

private:
    void _register_dropped(const QString& url, const QString& name);

    ScanLinks l_;
    NoWatchView none_;
    WatchView* view_ = &none_;
    std::vector<Preset> presets_;
    bool running_ = false;
};

}  // namespace tamarisk
