/*
 * Keeps the newest activity lines in memory and saves them in batches. log() stamps a line,
 * appends it, announces it for the status line if its first character is a warning mark, and
 * starts a save timer unless one is already waiting. Other threads go through post_log(), which
 * moves the call to the event loop, so the lines need no lock.
 */
#include "core/bid_log.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"

namespace tamarisk {

BidLog::BidLog(QObject* parent) : QObject(parent) {}

void BidLog::load() {
    Json v = _load_json(data_path("bidlog.json"), Json::array());
    lines_.clear();
    if (!v.is_array()) return;
    // Entries that are not strings are skipped, and a list that is too long loses its oldest lines
    // at the front.
    for (const Json& line : v)
        if (line.is_string()) lines_ << json_qstr(line);
    while (lines_.size() > MAX_LINES) lines_.removeFirst();
}

bool BidLog::is_status_message(const QString& msg) {
    static const char32_t marks[] = {U'⚠', U'🚫', U'✋', U'⛔'};
    if (msg.isEmpty()) return false;
    // 🚫 takes two UTF-16 units, so the surrogate pair is joined before comparing; the first unit
    // alone would match no mark.
    char32_t first = msg.at(0).isHighSurrogate() && msg.size() > 1
                         ? QChar::surrogateToUcs4(msg.at(0), msg.at(1))
                         : msg.at(0).unicode();
    for (char32_t m : marks)
        if (first == m) return true;
    return false;
}

QString BidLog::status_text(const QString& line) {
    // Six characters are the date and its blank: "07/04 12:30:05  text" becomes "12:30:05  text".
    return cut_chars(line.mid(6), STATUS_CHARS);
}

void BidLog::log(const QString& msg) {
    QString line = fmt_jst(now_synced_e(), QStringLiteral("MM/dd HH:mm:ss")) + "  " + msg;
    lines_ << line;
    if (is_status_message(msg)) {
        QString text = status_text(line);
        QTimer::singleShot(0, this, [this, text] { emit status_changed(text); });
    }
    while (lines_.size() > MAX_LINES) lines_.removeFirst();
    // Later lines ride on the timer already running and do not restart it, so a steady stream of
    // lines cannot put the save off.
    if (!pending_) {
        pending_ = true;
        QTimer::singleShot(SAVE_DELAY_MS, this, [this] {
            // A direct _flush_log() in the meantime has cleared the mark and saved, so the timer
            // then has nothing to do.
            if (pending_) _flush_log();
        });
    }
}

void BidLog::_flush_log() {
    pending_ = false;
    Json arr = Json::array();
    for (const QString& l : lines_) arr.push_back(to_json(l));
    ++saves_;
    _save_json(data_path("bidlog.json"), arr);
}

void BidLog::show_status(const QString& text) {
    emit status_changed(text);
}

BidLog& bid_log() {
    // Lives as long as the process (pending timers refer to it) and on the event loop's thread,
    // whichever thread asked first.
    static BidLog* b = [] {
        auto* x = new BidLog();
        if (auto* app = QCoreApplication::instance()) x->moveToThread(app->thread());
        return x;
    }();
    return *b;
}

void log(const QString& msg) {
    bid_log().log(msg);
}

void post_log(const QString& msg) {
    // Queued even when called on the event loop's own thread, so the line lands after those logged
    // directly in the meantime.
    QMetaObject::invokeMethod(
        &bid_log(), [msg] { bid_log().log(msg); }, Qt::QueuedConnection);
}

void log_notice(const QString& title, const QString& text) {
    QString flat = text;
    // The pair \r\n goes first, so that it becomes one blank and not two.
    flat.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
    log(title + ": " + cut_chars(flat, 120));
}

}  // namespace tamarisk
