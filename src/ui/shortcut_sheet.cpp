/*
 * Shows a fixed list of keys and their meanings in a small dialog over the main window. A request
 * builds the dialog when none is open, shows it and then places it; otherwise the open one is
 * brought to the front. The dialog deletes itself on close, which empties the guarded pointer and
 * so tells the next request to build anew. Failures end as one line in the log.
 */
#include "ui/shortcut_sheet.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace tamarisk {

const char* const SHORTCUTS_TITLE = "キーボードのショートカット";

namespace {

const char* const SHORTCUTS_HEADING = "⌨ キーボードのショートカット";
const char* const CLOSE_BUTTON = "閉じる（Esc）";
const char* const HELP_FAILED = "ヘルプを表示できませんでした：%1";
const char* const KEY_FONT = "Consolas";
const char* const KEY_COLOUR = "#1c5fd6";
constexpr int BELOW_TOP_PX = 80;

struct ShortcutRow {
    const char* key;
    const char* what;
};
// Shown from top to bottom in this order. build() loops over the array, so a new row needs no
// other change to appear, but adding one binds no key.
constexpr ShortcutRow SHORTCUTS[] = {
    {"Enter", "スナイプ予約ダイアログを開く"},
    {"Shift+Enter", "右ブラウザを下へスクロール"},
    {"ダブルクリック", "ヤフオクのページを開く"},
    {"右クリック", "メニュー（予約・解除…）"},
    {"Ctrl+A", "表示中を全部えらぶ"},
    {"Ctrl+C", "選んだ商品のURLをコピー"},
    {"Shift+↑ / ↓", "上下に範囲えらび"},
    {"Del", "選んだ行をウォッチ解除"},
    {"Home / End", "先頭 / 末尾の行へ"},
    {"PageUp / Down", "前 / 次のページへ"},
    {"Ctrl+F", "検索欄にジャンプ"},
    {"Esc", "絞り込みを解除"},
    {"F5", "左右をヤフオク最新に更新"},
    {"? / F1", "このヘルプを開く"},
};

// Esc is the dialog's own; F1 opened the sheet and closes it too.
class SheetDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The keypad flag is masked out before the comparison. F1 with Shift, Ctrl or Alt goes on
        // to QDialog like other keys.
        if (e->key() == Qt::Key_F1 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            close();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

ShortcutHelp::ShortcutHelp(QWidget* win, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), win_(win), log_(std::move(log)) {}

ShortcutHelp::~ShortcutHelp() {
    // The sheet's parent is the main window, not this object, so it would otherwise stay open. The
    // pointer is null when the sheet has already gone, and deleting null does nothing.
    delete sheet_.data();
}

void ShortcutHelp::_show_shortcuts_help() {
    try {
        if (!sheet_) {
            // Runs before build(), so a fault thrown here leaves no sheet behind.
            if (fault_) fault_();
            sheet_ = build();
            sheet_->show();
            // Comes after show(), because the centring needs the width that the fixed-size layout
            // gives the window.
            place();
        } else {
            // An open sheet keeps the place the user moved it to, as place() is not called again.
            sheet_->show();
        }
        sheet_->raise();
        sheet_->activateWindow();
    } catch (const std::exception& e) {
        // An error after build() would leave a half-finished sheet. Deleting it clears sheet_, so
        // the next request starts afresh.
        delete sheet_.data();
        if (log_) log_(u(HELP_FAILED).arg(_ja_exc(error_from(e), QStringLiteral("help"))));
    } catch (...) {
        delete sheet_.data();
        if (log_) log_(u(HELP_FAILED).arg(_ja_exc(error_from_current(), QStringLiteral("help"))));
    }
}

QDialog* ShortcutHelp::build() {
    auto* d = new SheetDialog(win_);
    d->setObjectName(QStringLiteral("shortcut_sheet"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(u(SHORTCUTS_TITLE));
    const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/mog.ico");
    if (QFile::exists(icon)) d->setWindowIcon(QIcon(icon));

    auto* top = new QVBoxLayout(d);
    top->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    top->setContentsMargins(16, 12, 16, 12);
    QLabel* heading = plain_label(u(SHORTCUTS_HEADING), d);
    QFont hf = heading->font();
    hf.setPointSize(13);
    hf.setBold(true);
    heading->setFont(hf);
    top->addWidget(heading);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(3);
    QFont kf(QString::fromLatin1(KEY_FONT));
    kf.setPointSize(10);
    kf.setBold(true);
    QFont wf = d->font();
    wf.setPointSize(10);
    int row = 0;
    for (const ShortcutRow& s : SHORTCUTS) {
        QLabel* key = plain_label(u(s.key), d);
        key->setFont(kf);
        key->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(KEY_COLOUR)));
        QLabel* what = plain_label(u(s.what), d);
        what->setFont(wf);
        grid->addWidget(key, row, 0);
        grid->addWidget(what, row, 1);
        ++row;
    }
    top->addLayout(grid);

    auto* close = new QPushButton(u(CLOSE_BUTTON), d);
    close->setObjectName(QStringLiteral("shortcut_close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, d, &QDialog::close);
    top->addWidget(close, 0, Qt::AlignHCenter);
    // With the focus here Space closes the sheet, and as the default button it answers Enter too.
    close->setFocus();
    return d;
}

void ShortcutHelp::place() {
    if (!win_ || !sheet_) return;
    const QPoint origin = win_->mapToGlobal(QPoint(0, 0));
    // Centres the sheet across the window. With the window at x 100 and 1200 wide, a sheet 400
    // wide goes to 100 + (1200 - 400) / 2 = 500. Negative results become 0.
    const int x = origin.x() + (win_->width() - sheet_->width()) / 2;
    const int y = origin.y() + BELOW_TOP_PX;
    sheet_->move(std::max(0, x), std::max(0, y));
}

}  // namespace tamarisk
