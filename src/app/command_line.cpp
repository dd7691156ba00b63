/*
 * Turns the program's arguments into a decision and holds the texts that explain them.
 * read_command_line picks a role and then answers help, version or a refusal before anything is
 * started. One set of bilingual tables, gathered in SECTIONS, feeds both help_text and man_page,
 * so an entry added to a table appears in both. The functions only build and return values;
 * printing and exit codes are left to the caller.
 */
#include "app/command_line.h"

#include <span>

#include "core/version.h"

namespace tamarisk {
namespace {

const QString HELP = QStringLiteral("--help");
const QString HELP_SHORT = QStringLiteral("-h");
const QString VERSION = QStringLiteral("--version");
const QString PREVIEW = QStringLiteral("--preview");

// One entry: the term as typed and its explanation in both languages. The strings are UTF-8 and go
// through u8() before use.
struct HelpItem {
    const char* term;
    const char* ja;
    const char* en;
};

// The span only points at a table, which must therefore have static storage, as the arrays below
// do.
struct HelpSection {
    const char* ja;
    const char* en;
    const char* man_en;  // the manual's section heading
    std::span<const HelpItem> items;
    // Both notes go together: the readers test note_ja alone and then use note_en as well, so a
    // section has either both or neither.
    const char* note_ja = nullptr;  // a closing paragraph
    const char* note_en = nullptr;
};

constexpr HelpItem USAGE[] = {
    {"tamarisk", "メイン画面を開きます。", "Opens the main window."},
    {"tamarisk --preview", "見本のデータでメイン画面を開きます。サイトにもデータにも触れません。",
     "Opens the main window with demo data; touches neither the site nor your data."},
    {"tamarisk --help, -h", "この説明を表示します。", "Shows this help."},
    {"tamarisk --version", "版を表示します。", "Shows the version."},
};

constexpr HelpItem ROLES[] = {
    {"--web-pane", "メイン画面が起動するブラウザ部分（ペイン）のプロセス。",
     "The browser pane process the main window starts."},
    {"--guard PID", "メイン画面 PID が異常終了したときに起動し直す見張りのプロセス。",
     "The guardian that relaunches main window PID when it dies."},
};

constexpr HelpItem ENVIRONMENT[] = {
    {"DISPLAY", "メイン画面を出す X11 のディスプレイ。", "The X11 display of the main window."},
    {"QT_QPA_PLATFORM", "未設定なら xcb（X11）。Wayland のデスクトップでは XWayland を通して動きます。",
     "xcb (X11) when unset; on a Wayland desktop the program runs through XWayland."},
    {"LOCALAPPDATA", "データフォルダの親。設定されていればこれが優先です。",
     "The parent of the data folder; wins when set."},
    {"XDG_DATA_HOME", "それ以外のときのデータフォルダの親（既定 ~/.local/share）。",
     "The parent of the data folder otherwise (default ~/.local/share)."},
    {"XDG_CONFIG_HOME", "自動起動の登録 autostart/tamarisk.desktop の置き場所（既定 ~/.config）。",
     "Where the autostart entry autostart/tamarisk.desktop is written (default ~/.config)."},
    {"TAMARISK_ENDPOINTS",
     "接続先（サイト、サービス、時刻サーバー）を差し替える JSON ファイル。練習サイト用。",
     "A JSON file that overrides the site, service and time-server addresses (for the practice site)."},
    {"TAMARISK_CA_FILE", "練習サイトの https 画像ホストの認証局。",
     "The certificate authority of the practice site's https image host."},
    {"TAMARISK_QUIT_AFTER_MS", "テスト用：n ミリ秒後に通常の手順で閉じます。",
     "For tests: closes in the usual order after n milliseconds."},
    {"TAMARISK_SCREENSHOT", "テスト用：その前に画面を PNG ファイルに保存します。",
     "For tests: saves the window as a PNG file before that close."},
};

constexpr HelpItem DATA_FOLDER[] = {
    {"$LOCALAPPDATA/Tamarisk", "LOCALAPPDATA が設定されているとき。", "When LOCALAPPDATA is set."},
    {"$XDG_DATA_HOME/Tamarisk", "それ以外のとき（既定 ~/.local/share/Tamarisk）。",
     "Otherwise (by default ~/.local/share/Tamarisk)."},
    {"Corrie", "同じ親にあるブラウザのプロフィール（サイトへのログイン）。",
     "Beside it: the browser profiles (your logins to the site)."},
    {"Tamarisk_preview", "--preview が使うフォルダ。", "The folder --preview uses."},
};

// These codes are plain text, not tied to the constants the program returns; a changed exit code
// has to be changed here too.
constexpr HelpItem EXIT_STATUS[] = {
    {"0", "正常に終わりました。動いているメイン画面を前に出したときも 0 です。",
     "A normal end, also when an already running main window was brought to the front."},
    {"1", "予期しないエラー（データフォルダの errors.log に記録されます）。",
     "An unexpected error (written to errors.log in the data folder)."},
    {"2", "コマンドラインの誤り。", "A bad command line."},
    {"3", "X11 のディスプレイが開けません。", "No X11 display could be opened."},
    {"5", "（--web-pane）ブラウザエンジンが起動できません。",
     "(--web-pane) The browser engine cannot start."},
};

// The order here is the order of the sections in the help and in the manual.
const HelpSection SECTIONS[] = {
    {"使い方", "Usage", "SYNOPSIS", USAGE},
    {"内部の役割（メイン画面が自分で起動します）", "Internal roles (the main window starts them itself)",
     "INTERNAL ROLES", ROLES},
    {"環境変数", "Environment", "ENVIRONMENT", ENVIRONMENT},
    {"データフォルダ", "Data folder", "FILES", DATA_FOLDER,
     "フォルダは 0700、ファイルは 0600 で作られます。バックアップは、タマリスクを閉じてから Tamarisk と "
     "Corrie の二つのフォルダを丸ごとコピーします。",
     "Folders are created 0700 and files 0600. To back up, close Tamarisk and copy the two folders "
     "Tamarisk and Corrie whole."},
    {"終了コード", "Exit status", "EXIT STATUS", EXIT_STATUS},
};

const char TITLE_JA[] = "オークション自動入札ソフト タマリスク";
const char TITLE_EN[] = "reserves bids on a Japanese auction site and places them at the last moment";
const char ABOUT_JA[] =
    "ウォッチリストを表示し、商品ごとに上限額と発動の秒数を予約すると、終了間際にログイン済みの"
    "ブラウザ部分から自動で入札します。データフォルダごとにメイン画面は一つだけ動きます。"
    "画面には X11 のディスプレイが必要です。";
const char ABOUT_EN[] =
    "Shows your watch list; reserve a maximum bid and a lead time on an item and the program bids "
    "automatically just before the end, through its own browser pane logged in to your account. "
    "One main window runs per data folder. The window needs an X11 display.";

// Decodes as UTF-8; a Latin-1 conversion would garble the Japanese text.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Leaves at least one space after the term. At width 26, "--web-pane" (10 characters) gets 16
// spaces, while a term of 30 characters gets one and pushes its text to the right.
QString pad(const QString& s, int width) { return s.size() >= width ? s + ' ' : s.leftJustified(width); }

// Text for roff: backslashes and minus signs escaped, no line taken for a request.
QString roff(const QString& text) {
    // For example "--preview" becomes "\-\-preview", which roff prints as real minus signs that
    // can be copied to a shell.
    QString out;
    for (QChar c : text) {
        if (c == '\\')
            out += QStringLiteral("\\e");
        else if (c == '-')
            out += QStringLiteral("\\-");
        else
            out += c;
    }
    // A dot or quote opens a request only at the start of a line, and the zero-width "\&" prevents
    // that. Just the first character is tested, so the text passed in must not contain line
    // breaks.
    if (out.startsWith('.') || out.startsWith('\'')) out.prepend(QStringLiteral("\\&"));
    return out;
}

}  // namespace

// Compares whole arguments, so "--guard=12" is no match. The order of the tests settles conflicts,
// not the order typed: "--preview --guard 12" gives Guard.
RunMode mode_from_args(const QStringList& args) {
    if (args.contains(QStringLiteral("--web-pane"))) return RunMode::WebPane;
    if (args.contains(QStringLiteral("--guard"))) return RunMode::Guard;
    if (args.contains(PREVIEW)) return RunMode::Preview;
    return RunMode::Main;
}

// The checks run from strongest to weakest: help, version, internal role, then a search for bad
// arguments. "--version -h" therefore shows the help, and "--help --bogus" is not refused. What
// remains is returned with the initial `ask` of CommandLine.
CommandLine read_command_line(const QStringList& args) {
    CommandLine cl;
    cl.mode = mode_from_args(args);
    if (args.contains(HELP) || args.contains(HELP_SHORT)) {
        cl.ask = CommandLine::Ask::Help;
        return cl;
    }
    if (args.contains(VERSION)) {
        cl.ask = CommandLine::Ask::Version;
        return cl;
    }
    // The internal roles take further arguments, such as the PID after --guard, so theirs are not
    // checked here.
    if (cl.mode == RunMode::WebPane || cl.mode == RunMode::Guard) return cl;
    for (const QString& a : args) {
        // Repeating --preview is harmless.
        if (a == PREVIEW) continue;
        // A lone "-" counts as an argument, not as an option; "-x" is an option.
        const bool option = a.startsWith('-') && a.size() > 1;
        // The first offender ends the search: "--preview foo --bar" names only foo. The text has
        // no line break at its end; the caller adds one.
        cl.ask = CommandLine::Ask::Refused;
        cl.refusal = (option ? u8("tamarisk: 知らないオプションです / unknown option: ")
                             : u8("tamarisk: 余計な引数です / unexpected argument: ")) +
                     a + u8("（tamarisk --help で使い方を表示 / see tamarisk --help）");
        return cl;
    }
    return cl;
}

// Each item takes two lines, Japanese beside the term and English below it. An empty data_folder
// leaves out the line with the current folder.
QString help_text(const QString& data_folder) {
    QString out = QStringLiteral("tamarisk %1 — %2\n  %3\n\n")
                      .arg(QString::fromLatin1(APP_VERSION), u8(TITLE_JA), u8(TITLE_EN));
    for (const HelpSection& s : SECTIONS) {
        out += u8(s.ja) + QStringLiteral(" / ") + u8(s.en) + '\n';
        for (const HelpItem& item : s.items) {
            // Two spaces plus the 26 of pad() make the 28 columns by which the English line is
            // indented; change the three numbers together.
            out += QStringLiteral("  ") + pad(u8(item.term), 26) + u8(item.ja) + '\n';
            out += QString(28, ' ') + u8(item.en) + '\n';
        }
        if (s.note_ja)
            out += QStringLiteral("  ") + u8(s.note_ja) + QStringLiteral("\n  ") + u8(s.note_en) + '\n';
        // Recognises the section by the address of its table, so renaming or moving the section
        // does not lose this line.
        if (s.items.data() == DATA_FOLDER && !data_folder.isEmpty())
            out += u8("  いまのデータフォルダ / your data folder now: ") + data_folder + '\n';
        out += '\n';
    }
    return out;
}

QString version_text() { return QStringLiteral("tamarisk %1\n").arg(QString::fromLatin1(APP_VERSION)); }

// Returns roff source in one language, where help_text shows both. Each section becomes .SH and
// each of its items a .TP paragraph with the term in bold.
QString man_page(ManLanguage lang) {
    const bool ja = lang == ManLanguage::Japanese;
    // Chooses between the two texts of a pair, already decoded.
    auto pick = [ja](const char* j, const char* e) { return u8(ja ? j : e); };
    QString out;
    out += QStringLiteral(".TH TAMARISK 1 \"\" \"tamarisk %1\" \"%2\"\n")
               .arg(QString::fromLatin1(APP_VERSION), pick("ユーザーコマンド", "User Commands"));
    // Japanese has no spaces to stretch: justified lines would leave groff unable to adjust them.
    if (ja) out += QStringLiteral(".ad l\n");
    out +=
        QStringLiteral(".SH %1\ntamarisk \\- %2\n").arg(pick("名前", "NAME"), roff(pick(TITLE_JA, TITLE_EN)));
    out += QStringLiteral(".SH %1\n%2\n").arg(pick("説明", "DESCRIPTION"), roff(pick(ABOUT_JA, ABOUT_EN)));
    for (const HelpSection& s : SECTIONS) {
        // The Japanese manual reuses the headings of the help, while the English one has its own
        // in man_en, such as "SYNOPSIS" for "Usage".
        out += QStringLiteral(".SH %1\n").arg(ja ? u8(s.ja) : u8(s.man_en));
        for (const HelpItem& item : s.items)
            out += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(u8(item.term)), roff(pick(item.ja, item.en)));
        // .PP ends the indentation of the last item, so the note stands as a paragraph of its own.
        if (s.note_ja) out += QStringLiteral(".PP\n%1\n").arg(roff(pick(s.note_ja, s.note_en)));
    }
    return out;
}

// An unset and an empty DISPLAY give the same message. Otherwise arg() replaces both %1 marks, so
// ":7" appears in the Japanese and in the English half.
QString no_display_text(const QString& display) {
    return display.isEmpty()
               ? u8("tamarisk: 画面には X11 のディスプレイが必要です（DISPLAY が設定されていません） / "
                    "the window needs an X11 display (DISPLAY is not set)")
               : u8("tamarisk: 画面には X11 のディスプレイが必要です（DISPLAY=%1 を開けません） / "
                    "the window needs an X11 display (cannot open DISPLAY=%1)")
                     .arg(display);
}

}  // namespace tamarisk
