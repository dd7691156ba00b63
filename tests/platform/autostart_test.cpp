// Autostart as a desktop entry: the Exec= line must give back the executable's path exactly,
// whatever characters it holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/autostart.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// A reader's view of the Exec= value: the escapes of a string value first, then one
// double-quoted argument with its backslash escapes, `%%` as one `%`.
QString exec_path(const QString& value) {
    // The order of the two passes matters: a `$` in a path arrives as `\\$`, the first pass makes
    // that `\$`, and only then can the second pass drop the remaining backslash.
    QString s;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it stands.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            s += n == u'n'   ? QChar(u'\n')
                 : n == u't' ? QChar(u'\t')
                 : n == u'r' ? QChar(u'\r')
                 : n == u's' ? QChar(u' ')
                             : n;
        } else {
            s += value[i];
        }
    }
    // Only an EXPECT, since gtest's ASSERT macros need a function returning void; decoding goes on
    // after a failure.
    EXPECT_TRUE(s.startsWith(u'"') && s.endsWith(u'"')) << s.toStdString();
    QString out;
    // Starts at 1 and stops before the last character, so the surrounding quotes stay out of the
    // result.
    for (qsizetype i = 1; i + 1 < s.size(); ++i) {
        // The bound of 2 keeps the escaped character inside the closing quote: in `"a\"` the
        // backslash at index 2 of 4 is copied literally instead of swallowing the quote.
        if (s[i] == u'\\' && i + 2 < s.size())
            out += s[++i];
        else if (s[i] == u'%' && i + 2 < s.size() && s[i + 1] == u'%')
            out += s[++i];
        else
            out += s[i];
    }
    return out;
}

// Gives the first Exec= line still escaped, whichever group it is in. An unreadable file or a
// missing line gives an empty string, which then fails the quote check in exec_path.
QString exec_value(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    return {};
}

}  // namespace

TEST(DesktopExec, quotes_and_escapes_by_the_desktop_entry_rules) {
    struct Case {
        const char* path;
        const char* value;
    } cases[] = {
        {"/opt/tamarisk/tamarisk", R"("/opt/tamarisk/tamarisk")"},
        {"/home/a b/tamarisk", R"("/home/a b/tamarisk")"},
        {R"(/x/"q"/t)", R"("/x/\\"q\\"/t")"},
        {"/x/$HOME/`id`/t", R"("/x/\\$HOME/\\`id\\`/t")"},
        {R"(/x\y/t)", R"("/x\\\\y/t")"},
        {"/x/100%/%f", R"("/x/100%%/%%f")"},
    };
    // Each path is checked against the exact text and then by decoding it again. The single
    // backslash in `/x\y/t` is doubled by the quoting and doubled again as a string value, hence
    // four; exec_path halves them twice.
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_exec_arg(QString::fromUtf8(c.path)), QString::fromUtf8(c.value)) << c.path;
        EXPECT_EQ(exec_path(desktop_exec_arg(QString::fromUtf8(c.path))), QString::fromUtf8(c.path))
            << c.path;
    }
}

// On writes the entry under $XDG_CONFIG_HOME/autostart, and it reads back as the same path;
// off removes it, and off again is no error.
TEST(Autostart, on_and_off_under_the_users_config_folder) {
    test::TempEnv env;
    // The final `%` puts a doubled `%%` directly before the closing quote, the tightest spot for
    // the bounds in exec_path.
    const QString exe = env.root() + "/my \"apps\"/$t`x`/タマリスク 100%";
    Autostart a(exe);
    EXPECT_EQ(a.file_path(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/tamarisk.desktop");
    EXPECT_FALSE(a._autostart_enabled());

    QString err;
    ASSERT_TRUE(a.enable(&err)) << err.toStdString();
    EXPECT_TRUE(a._autostart_enabled());
    QFile f(a.file_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_EQ(exec_path(exec_value(a.file_path())), exe);

    ASSERT_TRUE(a.disable(&err));
    EXPECT_FALSE(a._autostart_enabled());
    EXPECT_TRUE(a.disable(&err));
}

// An entry switched off inside (by the desktop's own settings) is off; switching on rewrites it
// enabled.
TEST(Autostart, an_entry_switched_off_inside_reads_as_off_until_switched_on) {
    // Without either key an entry counts as on, and blanks around key and value don't matter. In
    // the last case Hidden=true stands only in a comment and in another group, so it has no
    // effect.
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=t\n", true},
        {"[Desktop Entry]\nExec=t\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=t\n Hidden = true \n", false},
        {"[Desktop Entry]\nExec=t\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=t\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=t\nX-GNOME-Autostart-enabled=true\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=t\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.on) << c.text;

    test::TempEnv env;
    Autostart a("/opt/t");
    QString err;
    ASSERT_TRUE(a.enable(&err)) << err.toStdString();
    QFile f(a.file_path());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Hidden=true\n");
    // Closing flushes the buffered line, so the check below finds it on disk, and lets the same
    // QFile be opened again later.
    f.close();
    EXPECT_FALSE(a._autostart_enabled());
    ASSERT_TRUE(a.enable(&err)) << err.toStdString();
    EXPECT_TRUE(a._autostart_enabled());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("Hidden"));
}

TEST(Autostart, config_folder_falls_back_to_home_and_failures_carry_the_system_text) {
    test::TempEnv env;
    // A relative XDG_CONFIG_HOME is ignored rather than resolved against the working directory.
    // The default-constructed objects are only asked for their paths, so nothing is written to the
    // home folder.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(Autostart().file_path(), QDir::homePath() + "/.config/autostart/tamarisk.desktop");
    EXPECT_EQ(Autostart().exe(), QCoreApplication::applicationFilePath());

    // A file where the folder should be.
    QFile blocker(env.root() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    Autostart a("/opt/t", env.root() + "/blocked");
    QString err;
    EXPECT_FALSE(a.enable(&err));
    // Compared through strerror rather than fixed words, because the system text can vary with the
    // locale.
    EXPECT_EQ(err, QString::fromLocal8Bit(strerror(ENOTDIR)));
    EXPECT_FALSE(a._autostart_enabled());
}
