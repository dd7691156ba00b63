#pragma once
// The command line as a user of a Linux program meets it: --help, --version, a refusal of what
// the program does not know, and the role words. Decided before anything else runs, so help and
// version work without a display and without touching the data folder. The help text is one
// table: the terminal help and both manual pages are written from it.
#include <QString>
#include <QStringList>

#include "core/paths.h"

namespace tamarisk {

// Exit codes of the main window and the preview (the help lists them).
inline constexpr int EXIT_UNEXPECTED_ERROR = 1;
inline constexpr int EXIT_BAD_COMMAND_LINE = 2;
inline constexpr int EXIT_NO_DISPLAY = 3;

// The role of this process: the first of --web-pane, --guard, --preview found anywhere among the
// arguments, else the main window.
RunMode mode_from_args(const QStringList& args);

struct CommandLine {
    enum class Ask { Run, Help, Version, Refused };
    Ask ask = Ask::Run;
    RunMode mode = RunMode::Main;
    QString refusal;  // one line for stderr when refused
};

// --help and --version win wherever they stand. The internal roles (--web-pane, --guard) are
// started by the program itself and pass their arguments on (the browser engine reads its own
// switches), so only the main window and the preview refuse what they do not know.
CommandLine read_command_line(const QStringList& args);

// What --help prints; `data_folder`, when given, is shown as the folder this user has now.
QString help_text(const QString& data_folder = {});
// What --version prints: "tamarisk <version>\n".
QString version_text();

// The manual page (roff) in one language, from the same table as the help.
enum class ManLanguage { Japanese, English };
QString man_page(ManLanguage lang);

// The one line a main window started without an X11 display prints before it exits.
QString no_display_text(const QString& display);

}  // namespace tamarisk
