/*
 * Decides by a lock file which process owns a data folder, and lets a later start reach the owner
 * through a local socket. try_acquire() comes first, because it records the folder from which both
 * sides derive the socket path. The owner then calls listen(), the other process
 * activate_existing(); they exchange one line each way, the request and "ok".
 */
#include "platform/instance_guard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "core/errors.h"
#include "core/workers.h"

namespace tamarisk {

LocalInstanceGuard::LocalInstanceGuard() = default;
LocalInstanceGuard::~LocalInstanceGuard() = default;

QString LocalInstanceGuard::socket_path(const QString& data_dir) {
    // "/instance.sock" adds 14 bytes, so a folder path of up to 85 encoded bytes stays below the
    // limit.
    QString inside = data_dir + "/instance.sock";
    // sockaddr_un holds 108 bytes with the terminator.
    if (QFile::encodeName(inside).size() < 100) return inside;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    // Both processes must pass the same spelling of the folder, since the name is a hash of the
    // path text.
    QByteArray h =
        QCryptographicHash::hash(QFile::encodeName(data_dir), QCryptographicHash::Sha256).toHex().left(16);
    return runtime + "/tamarisk-" + QString::fromLatin1(h) + ".sock";
}

InstanceGuard::Acquire LocalInstanceGuard::try_acquire(const QString& data_dir) {
    data_dir_ = data_dir;
    lock_ = std::make_unique<QLockFile>(data_dir + "/" + LOCK_NAME);
    lock_->setStaleLockTime(0);  // age never makes a live holder stale; a dead holder's lock is taken over
    if (lock_->tryLock(0)) return Acquire::Held;
    // Read before reset() destroys the lock object. An empty lock_ afterwards makes listen()
    // refuse.
    QLockFile::LockError err = lock_->error();
    lock_.reset();
    if (err == QLockFile::LockFailedError) return Acquire::Exists;
    quiet("single_instance", note(QStringLiteral("lock error %1 in %2").arg(int(err)).arg(data_dir)));
    return Acquire::Failed;
}

bool LocalInstanceGuard::activate_existing(int timeout_ms) {
    QLocalSocket s;
    s.connectToServer(socket_path(data_dir_));
    // The timeout bounds each wait, not the whole exchange: with 2000 ms, connecting, writing and
    // one read can take 6 s together.
    if (!s.waitForConnected(timeout_ms)) return false;
    s.write(QByteArray(REQUEST) + "\n");
    if (!s.waitForBytesWritten(timeout_ms)) return false;
    while (!s.canReadLine())
        if (!s.waitForReadyRead(timeout_ms)) return false;
    return s.readLine().trimmed() == "ok";
}

bool LocalInstanceGuard::listen(std::function<void()> on_activate) {
    if (!lock_) return false;
    QString path = socket_path(data_dir_);
    // We hold the lock, so a socket file left behind belongs to a process that is gone.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        quiet("single_instance:listen", note(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, on_activate] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* c = server_->nextPendingConnection()) {
            connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            // The socket is the context object, so this handler goes away with it. An incomplete
            // line waits for the next readyRead; a complete line other than the request is closed
            // without an answer.
            connect(c, &QLocalSocket::readyRead, c, [c, on_activate] {
                if (!c->canReadLine()) {
                    if (c->bytesAvailable() > 64) c->abort();  // only one short word is ever accepted
                    return;
                }
                QByteArray line = c->readLine(64).trimmed();
                if (line == REQUEST) {
                    run_callback(on_activate);
                    c->write("ok\n");
                    c->flush();
                }
                c->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace tamarisk
