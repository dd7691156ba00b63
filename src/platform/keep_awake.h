#pragma once
// Holding the computer awake. On Linux this is a "block" inhibitor lock of systemd-logind for
// "sleep:idle": logind hands back a descriptor, and the lock stands exactly as long as the
// descriptor is open (the kernel closes it if we crash). While it stands, logind's own idle
// action does not suspend, and logind refuses a suspend or hibernation that is asked of it, the
// one the user picks from the desktop's menu included (a desktop may instead ask the user, who
// may override the lock). The lid switch and the power and suspend keys follow their own
// settings (logind's *IgnoreInhibited= or the desktop's): by default a closed lid still
// suspends. A desktop's own idle suspend may not look at logind's lock at all.
#include <QString>

namespace tamarisk {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Takes the hold unless one is held; true when a hold stands afterwards.
    virtual bool hold(QString* error) = 0;
    // Re-asserts the hold: one that was lost meanwhile is taken again (never two at once).
    virtual bool keep(QString* error) = 0;
    // Gives the hold back; nothing when none is held.
    virtual void release() = 0;
    virtual bool held() const = 0;
};

class LogindInhibitor : public KeepAwake {
public:
    struct Options {
        QString bus_address;    // empty = the system bus
        int timeout_ms = 2000;  // the caller is the event loop: never the 25 s default
        QString who = QStringLiteral("Tamarisk");
        QString why = QStringLiteral("予約待機中");
    };

    LogindInhibitor();
    explicit LogindInhibitor(Options opt);
    ~LogindInhibitor() override;
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    bool hold(QString* error) override;
    bool keep(QString* error) override;
    void release() override;
    bool held() const override { return fd_ >= 0; }

private:
    bool connected(QString* error);
    bool take(QString* error);
    bool lost() const;

    Options opt_;
    QString conn_name_;
    bool conn_open_ = false;
    int fd_ = -1;
};

}  // namespace tamarisk
