/*
 * Shows how to repair the computer's clock and puts the commands on the clipboard; it runs none of
 * them itself. _show_clock_help() creates the dialog, centres it and turns an exception into a
 * line in the log. The buttons work through the two functions handed in: resync may be empty, but
 * log is called without a test and must be set.
 */
#include "ui/clock_help_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/clock_sync.h"
#include "core/errors.h"

namespace tamarisk {

namespace {
// A public NTP server in Japan.
constexpr const char* NTP_SERVER = "ntp.nict.jp";

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}
}  // namespace

// The equivalents of "resync now" and of "start the time service, name a server, resync".
const char* const ClockHelpDialog::SIMPLE_COMMAND = "sudo systemctl restart systemd-timesyncd";

// Gives three shell lines. The doubled backslash leaves \n for printf to expand, while the plain
// \n ends a line here. Writing goes through "sudo tee" because a plain redirection would be opened
// by the user's own shell, without root rights. tee replaces the file, so running the commands
// twice leaves the same result.
QString ClockHelpDialog::full_commands() {
    return QStringLiteral(
               "sudo timedatectl set-ntp true\n"
               "sudo mkdir -p /etc/systemd/timesyncd.conf.d && printf '[Time]\\nNTP=%1\\n' | "
               "sudo tee /etc/systemd/timesyncd.conf.d/tamarisk.conf\n"
               "sudo systemctl restart systemd-timesyncd")
        .arg(QLatin1String(NTP_SERVER));
}

ClockHelpDialog::ClockHelpDialog(QWidget* parent, double offset, std::function<void()> resync,
                                 std::function<void(const QString&)> log)
    : QDialog(parent) {
    setObjectName(QStringLiteral("clock_help"));
    setWindowTitle(QStringLiteral("PCの時計を直す"));
    // Nobody keeps a pointer to the dialog, so it has to delete itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    QLabel* heading = plain_label(QStringLiteral("🕒 PCの時計を根本から直す"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSize(hf.pointSize() + 2);
    heading->setFont(hf);
    lay->addWidget(heading);
    lay->addWidget(plain_label(
        QStringLiteral("入札はヤフオク時刻に合わせた補正済みの時計で行うので、このままでも発動は正確です。\n"
                       "ただ、このPCの時計そのものが約%1秒ずれています。\n"
                       "PCの時刻同期（自動で時刻を合わせる仕組み）がうまく動いていないようです。")
            .arg(fmt_signed(offset, 0)),
        this));
    lay->addSpacing(6);
    lay->addWidget(plain_label(QStringLiteral("① 一番かんたん"), this));
    lay->addWidget(
        plain_label(QStringLiteral("設定 → 日付と時刻 →「日付と時刻を自動的に設定」をオンにする"), this));
    lay->addSpacing(6);
    lay->addWidget(plain_label(QStringLiteral("② それでも直らないとき（管理者ターミナルで実行）"), this));
    auto* box = new QPlainTextEdit(full_commands(), this);
    box->setReadOnly(true);
    box->setObjectName(QStringLiteral("commands"));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for four lines plus 12 pixels. The commands take three, which leaves space for the
    // horizontal scroll bar that long unwrapped lines can bring up.
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 4 + 12);
    lay->addWidget(box);
    lay->addWidget(plain_label(
        QStringLiteral(
            "※ ターミナルは Ctrl+Alt+T などで開けます（chrony を使うPCでは sudo chronyc makestep）"),
        this));

    auto* row = new QHBoxLayout();
    auto* copy_simple = new QPushButton(QStringLiteral("📋 かんたんコマンドをコピー"), this);
    auto* copy_full = new QPushButton(QStringLiteral("📋 フル手順をコピー"), this);
    auto* again = new QPushButton(QStringLiteral("🔁 アプリを今すぐ再同期"), this);
    auto* close_btn = new QPushButton(QStringLiteral("閉じる"), this);
    for (QPushButton* b : {copy_simple, copy_full, again, close_btn}) row->addWidget(b);
    lay->addLayout(row);
    // The handlers hold their own copies of log and resync, since the constructor's parameters are
    // gone when a button is clicked.
    connect(copy_simple, &QPushButton::clicked, this, [log] {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(SIMPLE_COMMAND));
        log(QStringLiteral("📋 再同期コマンドをコピーしました（管理者ターミナルに貼り付け）"));
    });
    connect(copy_full, &QPushButton::clicked, this, [log] {
        QGuiApplication::clipboard()->setText(full_commands());
        log(QStringLiteral("📋 フル手順をコピーしました（管理者ターミナルに貼り付け）"));
    });
    connect(again, &QPushButton::clicked, this, [resync] {
        // With an empty resync the button does nothing; calling an empty std::function would
        // throw.
        if (resync) resync();
    });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    lay->setSizeConstraint(QLayout::SetFixedSize);
}

void _show_clock_help(QWidget* parent, double offset, std::function<void()> resync,
                      std::function<void(const QString&)> log) {
    try {
        // resync can be moved, but log is copied because the catch block below still needs it.
        auto* d = new ClockHelpDialog(parent, offset, std::move(resync), log);
        d->adjustSize();
        // Needs the final size from adjustSize(). A 1000x600 parent at (100, 50) has its centre at
        // (599, 349) and a 400x300 dialog has its own at (199, 149), so the dialog goes to (400,
        // 200). Without a parent the position is left to the window system.
        if (parent) d->move(parent->geometry().center() - d->rect().center());
        d->show();
        d->raise();
    } catch (...) {
        log(QStringLiteral("時計のヘルプを表示できませんでした：") +
            _ja_exc(error_from_current(), QStringLiteral("clock_help")));
    }
}

}  // namespace tamarisk
