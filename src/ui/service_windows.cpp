/*
 * Builds two small dialogs from shared helpers: one makes the bare window, one the wrapped text
 * labels, and one fixes the size and shows the result. Both public functions return at once with
 * the window already on screen, so the user's response arrives later through the callback. The
 * windows delete themselves when closed, so a caller that keeps the returned pointer must expect
 * it to go stale.
 */
#include "ui/service_windows.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "core/text.h"
#include "ui/main_window.h"

namespace tamarisk {

namespace {

QDialog* small_window(QWidget* parent, const QString& title, const char* name) {
    auto* w = new QDialog(parent,
                          Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setObjectName(QString::fromLatin1(name));
    w->setModal(false);
    w->setWindowTitle(title);
    // It comes on its own, maybe while the user types elsewhere: it never takes the keyboard.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    return w;
}

// The format is set before the text, so a character such as < in the caller's string is shown as
// it is and not read as markup.
QLabel* plain(QWidget* parent, const QString& text) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    return l;
}

// The constraint ties the window to its layout's size hint. Call this last, when the layout is
// filled, so that the window opens at its final size.
void show_fixed(QDialog* w, QVBoxLayout* lay) {
    lay->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    w->show();
    w->raise();
}

}  // namespace

QDialog* show_first_use_notice(QWidget* parent, const QString& settings_place, std::function<void()> answered) {
    QDialog* w = small_window(parent, QStringLiteral("タマリスクからのお願い"), "first_use_notice");
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(16, 12, 16, 12);
    QLabel* text = plain(w, QStringLiteral("ソフトをより良くするため、落札のエラーや結果などを集めています。\n"
                                           "データは匿名ですのでご安心ください。"));
    text->setMaximumWidth(640);
    lay->addWidget(text);
    QLabel* small = plain(w, QStringLiteral("変えたいときは「%1」から変更できます。").arg(settings_place));
    QFont f = small->font();
    f.setPointSize(8);
    small->setFont(f);
    small->setStyleSheet(QStringLiteral("color:#666666;"));
    lay->addWidget(small);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), w);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    set_accent(ok, true);
    row->addWidget(ok);
    lay->addLayout(row);
    // OK and the user's closing of the window mean the same: answered once. A window taken
    // down with the program is no answer (and what it would answer to may be gone by then).
    auto once = std::make_shared<std::function<void()>>(std::move(answered));
    // The button only closes the window. The answer is sent from finished, which Esc and the title
    // bar's close button reach as well.
    QObject::connect(ok, &QPushButton::clicked, w, &QDialog::close);
    QObject::connect(w, &QDialog::finished, w, [once] {
        if (!*once) return;
        // The function is taken out and the shared slot emptied before the call, so a second
        // finished signal, even one raised while fn runs, finds nothing to call. An empty
        // `answered` ends at the test above.
        auto fn = std::move(*once);
        *once = nullptr;
        fn();
    });
    show_fixed(w, lay);
    return w;
}

QDialog* show_feedback_nudge(QWidget* parent, std::function<void()> open_page) {
    QDialog* w = small_window(parent, QStringLiteral("うまく使えていますか？"), "feedback_nudge");
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(16, 12, 16, 12);
    lay->addWidget(plain(w, QStringLiteral("タマリスクを使ってくださって、ありがとうございます。\n"
                                           "もし途中で困っていたら、一言だけ教えてください。次の版で直します。\n\n"
                                           "（この案内は1回だけです。あとから上の「💬 困った・ほしい機能」でも送れます）")));
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* tell = new QPushButton(QStringLiteral("教える（ページを開く）"), w);
    tell->setObjectName(QStringLiteral("tell"));
    set_accent(tell, true);
    auto* close = new QPushButton(QStringLiteral("閉じる"), w);
    close->setObjectName(QStringLiteral("close"));
    row->addWidget(tell);
    row->addWidget(close);
    lay->addLayout(row);
    // The page is opened before the window closes. With an empty open_page the button just closes
    // the window.
    QObject::connect(tell, &QPushButton::clicked, w, [w, open_page] {
        if (open_page) open_page();
        w->close();
    });
    QObject::connect(close, &QPushButton::clicked, w, &QDialog::close);
    show_fixed(w, lay);
    return w;
}

}  // namespace tamarisk
