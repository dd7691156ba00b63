/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder. The
 * file is the only state: enable() writes it, disable() deletes it, and the query reads and parses
 * it anew each time, so a change made by the desktop's own settings is seen. An empty exe or
 * config_home falls back to the running program and to the environment.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/json_store.h"

namespace tamarisk {

Autostart::Autostart(QString exe, QString config_home)
    : exe_(std::move(exe)), config_home_(std::move(config_home)) {}

QString Autostart::exe() const {
    return exe_.isEmpty() ? QCoreApplication::applicationFilePath() : exe_;
}

QString Autostart::file_path() const {
    QString home = config_home_;
    if (home.isEmpty()) {
        home = qEnvironmentVariable("XDG_CONFIG_HOME");
        // A relative value is invalid and must be ignored.
        if (home.isEmpty() || QDir::isRelativePath(home)) home = QDir::homePath() + "/.config";
    }
    return home + "/autostart/" + QString::fromLatin1(FILE_NAME);
}

bool Autostart::_autostart_enabled() const {
    try {
        // A missing file and an exception while reading both count as not enabled.
        std::optional<QByteArray> text = read_file(file_path());
        return text && autostart_entry_enabled(*text);
    } catch (...) {
        return false;
    }
}

bool Autostart::enable(QString* error) {
    const QString path = file_path();
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    // Each level in turn, so that the failing one leaves its own errno.
    for (qsizetype i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const QByteArray part = dir.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
    }
    return write_file_atomic(path, autostart_entry(exe()), error);
}

bool Autostart::disable(QString* error) {
    // A file that is already gone is the wanted result, so ENOENT counts as success.
    if (::unlink(QFile::encodeName(file_path()).constData()) == 0 || errno == ENOENT) return true;
    if (error) *error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

// Escapes in two layers, because a reader first undoes the escapes of a string value and then the
// quoting of the Exec argument. A dollar sign gets one backslash in the first pass and two in the
// second; a backslash in the path ends up as four. A percent sign is doubled since a single one
// starts a field code. Swapping the passes would give a different argument.
QString desktop_exec_arg(const QString& arg) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    QString value;
    for (QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

bool autostart_entry_enabled(const QByteArray& text) {
    bool in_entry = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            // Keys count only inside this group; those of other groups, such as actions, are
            // skipped.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // A session skips an entry marked hidden (the user's way to switch it off without
        // deleting it), and GNOME one whose own switch is off.
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // Reached when neither switch was found set to off, so an entry that lacks both keys counts as
    // enabled.
    return true;
}

QByteArray autostart_entry(const QString& exe) {
    // Joined, not formatted: the path may hold anything, place markers included.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tamarisk\nExec=") +
                         desktop_exec_arg(exe) + QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

}  // namespace tamarisk
