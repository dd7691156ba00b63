#pragma once
// Autostart: the program comes back at the user's next log-on. On Linux that is a desktop entry
// in the autostart folder of the user's configuration ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart) whose Exec= line starts the running executable.
#include <QString>

namespace tamarisk {

class Autostart {
public:
    static constexpr const char* FILE_NAME = "tamarisk.desktop";

    // `exe`: what starts at log-on (empty = this executable); `config_home`: the folder that
    // holds autostart/ (empty = $XDG_CONFIG_HOME when it is an absolute path, else ~/.config).
    explicit Autostart(QString exe = {}, QString config_home = {});

    QString file_path() const;
    QString exe() const;
    // Whether the entry exists and is not switched off inside (see autostart_entry_enabled);
    // anything unreadable counts as off.
    bool _autostart_enabled() const;
    // Writes the entry (whole or not at all), enabled whatever was there before. On failure
    // `error` is the system's text.
    bool enable(QString* error);
    // Removes the entry; one that is already gone is not an error.
    bool disable(QString* error);

private:
    QString exe_;
    QString config_home_;
};

// One argument of an Exec= value: always double-quoted, `"` `` ` `` `$` `\` escaped inside the
// quotes, `%` doubled (no field code), then the escapes of a string value (`\` newline tab
// carriage return) on top; a literal backslash ends up as four.
QString desktop_exec_arg(const QString& arg);
// The whole entry for `exe`.
QByteArray autostart_entry(const QString& exe);
// Whether a session starts the entry `text`: not when its [Desktop Entry] group says
// Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(const QByteArray& text);

}  // namespace tamarisk
