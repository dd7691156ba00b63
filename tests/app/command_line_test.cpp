#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/command_line.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

struct Outcome {
    int code = -1;
    QString out, err;
    QStringList files;  // whatever the run left under its home
};

// The built program in an environment of only what the case names plus a private home: no
// display, no platform chosen, nothing inherited from the test run.
Outcome run_tamarisk(const QStringList& args, const QStringList& env_vars) {
    QTemporaryDir home;
    QProcessEnvironment env;
    env.insert("HOME", home.path());
    env.insert("LOCALAPPDATA", home.path() + "/local");
    env.insert("XDG_RUNTIME_DIR", home.path());
    for (const QString& kv : env_vars) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(test::tamarisk_exe(), args);
    Outcome r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) r.files << it.next().mid(home.path().size());
    return r;
}

}  // namespace

// Answers and refusals come before any display or data folder: the program is started with no
// DISPLAY at all, and none of these runs may leave a file behind.
TEST(CommandLine, help_version_refusals_and_a_missing_display_without_qt_aborting) {
    struct Case {
        QStringList args;
        QStringList env;
        int code;
        const char* out_has;  // on stdout (stderr must stay empty)
        const char* err_has;  // on stderr, one line (stdout must stay empty)
    } cases[] = {
        {{"--help"}, {}, 0, "TAMARISK_ENDPOINTS", nullptr},
        {{"-h"}, {}, 0, "終了コード / Exit status", nullptr},
        {{"--preview", "--help"}, {}, 0, "--guard PID", nullptr},
        {{"--version"}, {}, 0, "tamarisk ", nullptr},
        {{"--bogus"}, {}, 2, nullptr, "unknown option: --bogus"},
        {{"--preview", "-x"}, {}, 2, nullptr, "unknown option: -x"},
        {{"--help=1"}, {}, 2, nullptr, "unknown option: --help=1"},
        {{"stray"}, {}, 2, nullptr, "unexpected argument: stray"},
        {{}, {}, 3, nullptr, "DISPLAY is not set"},
        {{"--preview"}, {}, 3, nullptr, "X11 のディスプレイが必要です"},
        {{}, {"DISPLAY=:65000"}, 3, nullptr, "cannot open DISPLAY=:65000"},
        {{}, {"QT_QPA_PLATFORM=xcb"}, 3, nullptr, "DISPLAY is not set"},
        // A Wayland desktop without XWayland: the window still needs X11.
        {{}, {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0"}, 3, nullptr, "needs an X11 display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ') + " | " + c.env.join(' ')));
        Outcome r = run_tamarisk(c.args, c.env);
        EXPECT_EQ(r.code, c.code);
        if (c.out_has) {
            EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.out_has))) << qPrintable(r.out);
            EXPECT_EQ(r.err, "");
        }
        if (c.err_has) {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err_has))) << qPrintable(r.err);
            EXPECT_EQ(r.err.count('\n'), 1) << qPrintable(r.err);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(r.files.isEmpty()) << qPrintable(r.files.join(", "));
    }
}

TEST(CommandLine, version_is_the_build_version_alone) {
    Outcome r = run_tamarisk({"--version"}, {});
    EXPECT_EQ(r.out, version_text());
    EXPECT_TRUE(version_text().contains(QRegularExpression("^tamarisk [0-9]+\\.[0-9]+\\.[0-9]+\n$")));
}

// The help names the folder this user's environment gives, without creating it.
TEST(CommandLine, help_shows_the_data_folder_the_environment_names) {
    Outcome r = run_tamarisk({"--help"}, {"LOCALAPPDATA=/nonexistent/base"});
    EXPECT_TRUE(r.out.contains("your data folder now: /nonexistent/base/Tamarisk\n")) << qPrintable(r.out);
    r = run_tamarisk({"--help"}, {"LOCALAPPDATA=", "XDG_DATA_HOME=/x/data"});
    EXPECT_TRUE(r.out.contains("your data folder now: /x/data/Tamarisk\n")) << qPrintable(r.out);
}

// The internal roles are started by the program itself and keep their arguments (the pane's
// engine reads its own switches); the user-facing roles refuse what they do not know.
TEST(CommandLine, role_words_and_what_each_role_accepts) {
    using Ask = CommandLine::Ask;
    struct Case {
        QStringList args;
        Ask ask;
        RunMode mode;
    } cases[] = {
        {{}, Ask::Run, RunMode::Main},
        {{"--preview"}, Ask::Run, RunMode::Preview},
        {{"--guard", "1234"}, Ask::Run, RunMode::Guard},
        {{"--web-pane", "--remote-debugging-port=9222"}, Ask::Run, RunMode::WebPane},
        {{"x", "--preview", "--guard", "9"}, Ask::Run, RunMode::Guard},
        {{"--preview", "--web-pane"}, Ask::Run, RunMode::WebPane},
        {{"--preview", "--preview"}, Ask::Run, RunMode::Preview},
        {{"--web-pane", "--version"}, Ask::Version, RunMode::WebPane},
        {{"-"}, Ask::Refused, RunMode::Main},
        {{"--preview", "9"}, Ask::Refused, RunMode::Preview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        CommandLine cl = read_command_line(c.args);
        EXPECT_EQ(cl.ask, c.ask);
        EXPECT_EQ(cl.mode, c.mode);
        EXPECT_EQ(cl.refusal.isEmpty(), c.ask != Ask::Refused);
    }
}
