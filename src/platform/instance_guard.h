#pragma once
// One main window per data folder. The first start holds a lock file in the data folder and
// listens on a private local socket; a second start finds the lock held, asks the first to
// bring its window to the front, and ends. Any failure of the check lets the start go on: a
// second instance is better than none.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace tamarisk {

class InstanceGuard {
public:
    enum class Acquire { Held, Exists, Failed };
    virtual ~InstanceGuard() = default;
    // Held: this process is the one (kept until it ends). Exists: another live process holds it.
    virtual Acquire try_acquire(const QString& data_dir) = 0;
    // Asks the holder to raise its window; true when it confirmed.
    virtual bool activate_existing(int timeout_ms = 2000) = 0;
    // After Held: answers "activate" requests by calling on_activate on the event loop.
    virtual bool listen(std::function<void()> on_activate) = 0;
};

// QLockFile (descriptor closed on exec, so children never inherit it) + QLocalServer.
class LocalInstanceGuard : public QObject, public InstanceGuard {
    Q_OBJECT
public:
    static constexpr const char* LOCK_NAME = "Tamarisk_Fenwick_SingleInstance.lock";
    static constexpr const char* REQUEST = "activate";

    LocalInstanceGuard();
    ~LocalInstanceGuard() override;
    Acquire try_acquire(const QString& data_dir) override;
    bool activate_existing(int timeout_ms = 2000) override;
    bool listen(std::function<void()> on_activate) override;

    // The socket path for a data folder: inside it when the path is short enough for a
    // local socket, else in the user's runtime folder under a name derived from it.
    static QString socket_path(const QString& data_dir);

private:
    QString data_dir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tamarisk
