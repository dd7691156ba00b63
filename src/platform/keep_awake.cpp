#include "platform/keep_awake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tamarisk {

namespace {
const char* const LOGIND_SERVICE = "org.freedesktop.login1";
const char* const LOGIND_PATH = "/org/freedesktop/login1";
const char* const LOGIND_MANAGER = "org.freedesktop.login1.Manager";
// "idle" stops logind's idle action; "sleep" makes logind refuse a suspend asked of it, the
// user's own from the menu too (see keep_awake.h).
const char* const INHIBIT_WHAT = "sleep:idle";
const char* const INHIBIT_MODE = "block";

QString dbus_error_text(const QString& name, const QString& message) {
    if (message.isEmpty()) return name;
    if (name.isEmpty()) return message;
    return name + ": " + message;
}
}  // namespace

LogindInhibitor::LogindInhibitor() : LogindInhibitor(Options{}) {}

LogindInhibitor::LogindInhibitor(Options opt) : opt_(std::move(opt)) {
    static std::atomic<int> seq{0};
    conn_name_ = QStringLiteral("tamarisk_keep_awake_%1").arg(++seq);
}

LogindInhibitor::~LogindInhibitor() {
    release();
    if (conn_open_) QDBusConnection::disconnectFromBus(conn_name_);
}

bool LogindInhibitor::connected(QString* error) {
    if (conn_open_) {
        if (QDBusConnection(conn_name_).isConnected()) return true;
        // The bus went away (restarted): a new connection next.
        QDBusConnection::disconnectFromBus(conn_name_);
        conn_open_ = false;
    }
    QDBusConnection c = opt_.bus_address.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, conn_name_)
                            : QDBusConnection::connectToBus(opt_.bus_address, conn_name_);
    conn_open_ = true;
    if (c.isConnected()) return true;
    if (error) {
        QString e = dbus_error_text(c.lastError().name(), c.lastError().message());
        *error = e.isEmpty() ? QStringLiteral("Not connected to D-Bus server") : e;
    }
    QDBusConnection::disconnectFromBus(conn_name_);
    conn_open_ = false;
    return false;
}

bool LogindInhibitor::take(QString* error) {
    if (!connected(error)) return false;
    QDBusConnection c(conn_name_);
    if (!(c.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        if (error) *error = QStringLiteral("the bus cannot pass descriptors");
        return false;
    }
    QDBusMessage m =
        QDBusMessage::createMethodCall(QString::fromLatin1(LOGIND_SERVICE), QString::fromLatin1(LOGIND_PATH),
                                       QString::fromLatin1(LOGIND_MANAGER), QStringLiteral("Inhibit"));
    m << QString::fromLatin1(INHIBIT_WHAT) << opt_.who << opt_.why << QString::fromLatin1(INHIBIT_MODE);
    QDBusMessage r = c.call(m, QDBus::Block, opt_.timeout_ms);
    if (r.type() != QDBusMessage::ReplyMessage) {
        if (error) *error = dbus_error_text(r.errorName(), r.errorMessage());
        return false;
    }
    const QVariantList args = r.arguments();
    QDBusUnixFileDescriptor fd =
        args.isEmpty() ? QDBusUnixFileDescriptor() : qdbus_cast<QDBusUnixFileDescriptor>(args.first());
    if (!fd.isValid()) {
        if (error) *error = QStringLiteral("Inhibit returned no descriptor");
        return false;
    }
    // The reply's copy closes with the reply; ours is kept (and not handed to child processes).
    fd_ = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        if (error) *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

// logind keeps the other end of the descriptor; when it lets go (it restarted), our end shows
// a hang-up or an error, and the lock no longer stands.
bool LogindInhibitor::lost() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, 0, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool LogindInhibitor::hold(QString* error) {
    if (held()) return true;
    return take(error);
}

bool LogindInhibitor::keep(QString* error) {
    if (held() && !lost()) return true;
    release();  // a lost lock is closed first: never two at once
    return take(error);
}

void LogindInhibitor::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tamarisk
