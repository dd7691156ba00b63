#pragma once
// The bid log: the program's activity log that every subsystem writes to. Lines are
// "MM/DD HH:MM:SS" (synced clock, Japan time), two blanks, the message; the newest 200 are
// kept and saved as the JSON array bidlog.json, at most once per 800 ms. Lines that start
// with ⚠ 🚫 ✋ ⛔ are also shown on the status line: the log announces them with
// status_changed, and the main window, when there is one, shows them.
#include <QObject>
#include <QStringList>

namespace tamarisk {

class BidLog : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_LINES = 200;
    static constexpr int SAVE_DELAY_MS = 800;
    static constexpr int STATUS_CHARS = 160;

    explicit BidLog(QObject* parent = nullptr);

    // bidlog.json (or its .bak), else empty.
    void load();
    // Event loop only; worker threads use post_log().
    void log(const QString& msg);
    // Saves now and clears the pending mark.
    void _flush_log();
    // Puts a text on the status line without a log line (event loop only).
    void show_status(const QString& text);

    const QStringList& lines() const { return lines_; }
    bool save_pending() const { return pending_; }
    int save_count() const { return saves_; }

    // True for messages that the status line mirrors.
    static bool is_status_message(const QString& msg);
    // "HH:MM:SS  message" cut to 160 characters, from a full log line.
    static QString status_text(const QString& line);

signals:
    // A text for the status line (queued after the line that caused it).
    void status_changed(const QString& text);

private:
    QStringList lines_;
    bool pending_ = false;
    int saves_ = 0;
};

// The main process's bid log (created on first use, on the thread that first asks: the
// event loop's).
BidLog& bid_log();
// bid_log().log(msg)
void log(const QString& msg);
// From any thread: the line is appended on the event loop.
void post_log(const QString& msg);
// A notice that cannot be shown as a window is kept as one bid-log line:
// "{title}: {text on one line, first 120 characters}".
void log_notice(const QString& title, const QString& text);

}  // namespace tamarisk
