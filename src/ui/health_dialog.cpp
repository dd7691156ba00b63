/*
 * Builds a window from a ParsedHealth report: a head, a row with a coloured dot per entry, consent
 * boxes if the links for them are set, and the buttons. The constructor lays out everything once,
 * so an open window does not follow later changes of the report. Its effects outside go through
 * the callbacks in links_, which are tested before use. The window deletes itself on closing, so
 * it must be made with new, as show_health_dialog does.
 */
#include "ui/health_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "service/service_core.h"
#include "ui/fonts.h"
#include "ui/main_window.h"

namespace tamarisk {

namespace {

const char* const TITLE = "調子しらべ";
const char* const AUTOSTART_OFF = "🚫 起動時の自動立ち上げを切る";
const char* const AUTOSTART_ON = "⚡ パソコン起動時に自動で立ち上げる";
const char* const CLOSE = "閉じる";

const char* const BACKGROUND = "#FCFCFD";
const char* const RULE = "#ECEEF1";
const char* const HEAD_RED = "#B4530A";
const char* const HEAD_GREEN = "#12794A";
const char* const TITLE_COLOR = "#1E232B";
const char* const HINT_COLOR = "#79818C";

struct LevelColor {
    const char* mark;
    const char* color;
};
constexpr LevelColor LEVEL_COLORS[] = {
    {"🟢", "#1F9D57"},
    {"🟡", "#D08700"},
    {"🔴", "#DC2626"},
    {"📊", "#0560B6"},
};
const char* const OTHER_LEVEL = "#9AA1AC";

// Greatest widths in pixels of the head, an entry's title and its hint; text_label makes shorter
// texts narrower.
constexpr int HEAD_WRAP = 430;
constexpr int TITLE_WRAP = 428;
constexpr int HINT_WRAP = 418;

// A plain label that wraps at `wrap` pixels, and is narrower when its text is.
QLabel* text_label(const QString& text, const QFont& font, const char* color, int wrap, QWidget* parent) {
    auto* l = new QLabel(parent);
    // Report text is shown as it stands, with nothing in it taken as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    // A wrap of 0 leaves the label at its natural size.
    if (wrap > 0) {
        l->setWordWrap(true);
        // A fixed width keeps a wrapping label from choosing its own shape. With wrap 430, a text
        // 200 pixels long gets 202 and one of 900 gets 430 and breaks into lines; the 2 spare
        // pixels keep a short text on one line.
        l->setFixedWidth(std::min(wrap, QFontMetrics(font).horizontalAdvance(text) + 2));
    }
    return l;
}

QFrame* rule(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFixedHeight(1);
    f->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(RULE)));
    return f;
}

}  // namespace

// The whole string must equal a mark: "🟡" gives #D08700, while an unknown or empty level gives
// OTHER_LEVEL.
QString HealthDialog::level_color(const QString& level) {
    for (const LevelColor& c : LEVEL_COLORS)
        if (level == u(c.mark)) return QLatin1String(c.color);
    return QLatin1String(OTHER_LEVEL);
}

// The parameter links is moved from here, so the body must use links_.
HealthDialog::HealthDialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links)
    : QDialog(parent), links_(std::move(links)) {
    setObjectName(QStringLiteral("health_dialog"));
    setWindowTitle(u(TITLE));
    setAttribute(Qt::WA_DeleteOnClose);
    // Selecting by object name limits the background to the window itself; its child widgets keep
    // their own.
    setStyleSheet(QStringLiteral("QDialog#health_dialog { background: %1; }").arg(QLatin1String(BACKGROUND)));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(18, 14, 18, 12);
    lay->setSpacing(8);

    // One red entry is enough for the warning head. Yellow entries alone, or no entries, keep the
    // green one.
    const bool red = std::any_of(report.entries.begin(), report.entries.end(),
                                 [](const HealthEntry& e) { return e.level == QStringLiteral("🔴"); });
    const char* head_color = red ? HEAD_RED : HEAD_GREEN;
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    QLabel* icon =
        text_label(red ? QStringLiteral("⚠") : QStringLiteral("✅"), app_font(20), head_color, 0, this);
    icon->setObjectName(QStringLiteral("head_icon"));
    QLabel* head_text = text_label(report.head, app_font(13, true), head_color, HEAD_WRAP, this);
    head_text->setObjectName(QStringLiteral("head_text"));
    head->addWidget(icon, 0, Qt::AlignTop);
    head->addWidget(head_text, 0, Qt::AlignVCenter);
    head->addStretch();
    lay->addLayout(head);
    lay->addWidget(rule(this));

    for (const HealthEntry& e : report.entries) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        // The colour is left empty because level_color gives a QString and text_label takes a char
        // pointer; the style sheet set next replaces this one entirely.
        QLabel* dot = text_label(QStringLiteral("●"), app_font(9), "", 0, this);
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(level_color(e.level)));
        dot->setObjectName(QStringLiteral("entry_dot"));
        row->addWidget(dot, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        QLabel* title = text_label(e.title, app_font(10), TITLE_COLOR, TITLE_WRAP, this);
        title->setObjectName(QStringLiteral("entry_title"));
        texts->addWidget(title);
        // No label for an empty hint, which would otherwise take up a blank line.
        if (!e.hint.isEmpty()) {
            QLabel* hint = text_label(e.hint, app_font(9), HINT_COLOR, HINT_WRAP, this);
            hint->setObjectName(QStringLiteral("entry_hint"));
            texts->addWidget(hint);
        }
        row->addLayout(texts);
        row->addStretch();
        lay->addLayout(row);
    }

    // Both are needed, one to read the present state and one to store a change.
    if (links_.consent && links_.set_consent) {
        lay->addWidget(rule(this));
        add_consent(lay);
    }

    lay->addWidget(rule(this));
    auto* buttons = new QHBoxLayout();
    // Asked once; the label need not follow a toggle, as the click closes the window. Without the
    // link the button offers to switch autostart on.
    const bool on = links_.autostart_on && links_.autostart_on();
    autostart_ = new QPushButton(u(on ? AUTOSTART_OFF : AUTOSTART_ON), this);
    autostart_->setObjectName(QStringLiteral("autostart_button"));
    autostart_->setStyleSheet(QString::fromLatin1(PLAIN_BUTTON_CSS));
    // Push buttons in a QDialog are auto-default, so otherwise Enter could change the autostart
    // setting by accident.
    autostart_->setAutoDefault(false);
    close_ = new QPushButton(u(CLOSE), this);
    close_->setObjectName(QStringLiteral("close_button"));
    set_accent(close_, true);
    close_->setAutoDefault(false);
    buttons->addWidget(autostart_);
    buttons->addStretch();
    buttons->addWidget(close_);
    lay->addLayout(buttons);

    connect(autostart_, &QPushButton::clicked, this, [this] {
        // Copied to a local because closing schedules this dialog for deletion. The toggle runs
        // after close, so that anything it shows does not appear behind this window.
        auto toggle = links_.toggle_autostart;
        close();
        if (toggle) toggle();
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    // Ties the window to the layout's size hint, so it fits its texts and the user cannot resize
    // it.
    lay->setSizeConstraint(QLayout::SetFixedSize);
}

void HealthDialog::add_consent(QVBoxLayout* lay) {
    auto box = [this, lay](Consent c, const char* text) {
        auto* b = new QCheckBox(u(text), this);
        b->setObjectName(c == Consent::Demand ? QStringLiteral("consent_demand") : QStringLiteral("send_errors"));
        // Set before the signal is connected, so showing the stored state is not saved as a change
        // by the user.
        b->setChecked(links_.consent(c));
        // Saved as soon as it is changed.
        connect(b, &QCheckBox::toggled, this, [this, c](bool on) { links_.set_consent(c, on); });
        lay->addWidget(b);
        return b;
    };
    demand_ = box(Consent::Demand, CONSENT_DEMAND_TEXT);
    auto* note = new QLabel(u(CONSENT_DEMAND_NOTE), this);
    note->setTextFormat(Qt::PlainText);
    // The margin sets the note in from the left, below the box it explains.
    note->setStyleSheet(QStringLiteral("color:%1; margin-left:22px;").arg(QLatin1String(HINT_COLOR)));
    lay->addWidget(note);
    errors_ = box(Consent::Errors, CONSENT_ERRORS_TEXT);
    auto* terms = new QPushButton(u(TERMS_LINK_TEXT), this);
    terms->setObjectName(QStringLiteral("terms_link"));
    terms->setFlat(true);
    terms->setCursor(Qt::PointingHandCursor);
    terms->setStyleSheet(QStringLiteral("QPushButton{color:#1c5fd6; text-decoration:underline; border:none;"
                                        " text-align:left; padding:0 0 0 2px;}"));
    terms->setAutoDefault(false);
    connect(terms, &QPushButton::clicked, this, [this] {
        // Without this link the button stays visible but does nothing.
        if (links_.open_terms) links_.open_terms();
    });
    lay->addWidget(terms, 0, Qt::AlignLeft);
}

HealthDialog* show_health_dialog(QWidget* parent, const ParsedHealth& report, HealthDialogLinks links) {
    auto* d = new HealthDialog(parent, report, std::move(links));
    // Settles the size before it is read below for the placing.
    d->adjustSize();
    if (parent) {
        const QRect p = parent->geometry();
        const QSize s = d->size();
        // Centred across, a third of the spare height down: a 500×400 dialog over a 1000×700
        // parent at (100, 50) goes to (350, 150). A dialog larger than the parent starts at its
        // corner, not outside it. Only a top-level parent has its geometry in screen coordinates.
        d->move(p.x() + std::max(0, (p.width() - s.width()) / 2),
                p.y() + std::max(0, (p.height() - s.height()) / 3));
    }
    // show does not wait for the user, so the caller gets the pointer while the window is open; it
    // becomes invalid once the window has closed.
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

}  // namespace tamarisk
