#pragma once
// Wakes a waiting thread as soon as one of a few named files in a folder is written or renamed
// into place, so a loop that polls those files takes a change at once instead of at its next
// round. The poll stays the fallback: where the system offers no file events, or the watch could
// not be set up, wait() simply sleeps its time.
#include <QString>
#include <QStringList>
#include <functional>

namespace tamarisk {

class FileWake {
public:
    FileWake(const QString& folder, const QStringList& names);
    ~FileWake();
    FileWake(const FileWake&) = delete;
    FileWake& operator=(const FileWake&) = delete;

    // Whether file events arrive (false: wait() only sleeps).
    bool watching() const { return fd_ >= 0; }

    // Waits up to `seconds` for a write or rename of one of the names; true when one came.
    // `stop` is asked about every 50 ms; when it says so the wait ends at once (false).
    bool wait(double seconds, const std::function<bool()>& stop);

private:
    bool drain();  // reads the queued events; true when one of them names a watched file

    QStringList names_;
    int fd_ = -1;
};

}  // namespace tamarisk
