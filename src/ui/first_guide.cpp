/*
 * Fills the list area while it has no rows, with a mascot, a message and the three starting steps,
 * and adds a bar under the table for the last step. _update_empty() decides whether the panel
 * shows and what it says, then _guide_refresh() works out the progress and place_panel() centres
 * the result. Progress is not stored: it is asked from the callbacks in links_ each time. Only the
 * finished flag is kept, in the ui settings, and once set it hides the steps and the bar for good.
 */
#include "ui/first_guide.h"
#include "ui/fonts.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "core/text.h"
#include "ui/main_window.h"
#include "ui/mascot.h"
#include "watch/watch_rows.h"

namespace tamarisk {

// The order is fixed: _guide_refresh() pairs these with logged in, has rows and has snipes, and
// the bar uses the entry at index 2.
const char* const GUIDE_STEPS[3] = {
    "右側の画面で、ヤフオクにログインする",
    "ヤフオクで欲しい品の「☆ウォッチ」を押す（ここに並びます）",
    "左の品を選んで Enter（または右上の「📌 この商品を予約」）→ 予算を入れて「予約する」",
};
const char* const EMPTY_LOADING = "🦋 モグ君がウォッチリストを読み込み中…";

namespace {

const char* const GUIDE_HEADING = "はじめての方へ：3つでスタート";
const char* const GUIDE_NOTE =
    "予約したら、あとはソフトを開いておくだけ。終了間際（ふだんは30秒前）に自動で入札します。";
const char* const GUIDE_DISCLAIMER =
    "※個人開発・非公式（ヤフオク公式のソフトではありません）。ID・パスワードはこのソフトに入力しません。";
const char* const CIRCLED[3] = {"①", "②", "③"};
const char* const GUIDE_DONE_KEY = "guide_done";

// How a step line looks for where the user stands.
struct StepLook {
    const char* colour;
    bool bold;
};
constexpr StepLook LOOK_DONE{"#15803D", false};
constexpr StepLook LOOK_CURRENT{"#1F2937", true};
constexpr StepLook LOOK_LATER{"#9CA3AF", false};

constexpr double PANEL_REL_Y = 0.42;  // the panel's centre, down the list area
constexpr int STEP_WIDTH_CHARS = 46;

QFont guide_font(int points, bool bold) {
    return app_font(points, bold);
}

QLabel* label(QWidget* parent, const QString& text, int points, bool bold, const char* colour) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(guide_font(points, bold));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    // A null colour leaves the style alone. The step lines use that, because set_look() colours
    // them later.
    if (colour) l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
    return l;
}

void set_look(QLabel* l, const StepLook& look) {
    // Starts from the label's own font, so only the weight changes and the point size stays.
    QFont f = l->font();
    f.setBold(look.bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(look.colour)));
}

}  // namespace

FirstGuide::FirstGuide(GuideLinks links, QObject* parent) : QObject(parent), links_(std::move(links)) {
    // The panel and the bar must both exist before _update_empty() at the end of the constructor,
    // since that call shows, hides and fills them.
    build_panel();
    QWidget* area = links_.win.list_area();
    area_ = area;
    // No layout manages the panel inside the list area, so its position has to be worked out again
    // whenever the area is resized.
    area->installEventFilter(this);

    bar_ = new QLabel(area);
    bar_->setObjectName(QStringLiteral("guide_bar"));
    bar_->setTextFormat(Qt::PlainText);
    bar_->setWordWrap(true);
    bar_->setText(QStringLiteral("▶ ") + u(CIRCLED[2]) + QLatin1Char(' ') + u(GUIDE_STEPS[2]));
    QFont bf = bar_->font();
    bf.setPointSize(11);
    bf.setBold(true);
    bar_->setFont(bf);
    bar_->setStyleSheet(QStringLiteral("background: #FFF4CC; color: #5B3B00; padding: 6px 10px;"));
    bar_->hide();
    // Under the table, above the pager.
    links_.win.table_slot()->addWidget(bar_);

    message_->setText(u(EMPTY_LOADING));
    _update_empty();
}

void FirstGuide::build_panel() {
    QWidget* area = links_.win.list_area();
    const QColor bg = area->palette().color(QPalette::Base);
    panel_ = new QFrame(area);
    panel_->setObjectName(QStringLiteral("empty_panel"));
    // Filled with the list's own base colour, so the panel hides what lies beneath it and still
    // looks like part of the list.
    panel_->setAutoFillBackground(true);
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, bg);
    panel_->setPalette(pal);
    auto* l = new QVBoxLayout(panel_);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(6);

    big_ = new MogCanvas(QSize(170, 150), 2.6, QPointF(12, 2), panel_);
    big_->setObjectName(QStringLiteral("mog_big"));
    l->addWidget(big_, 0, Qt::AlignHCenter);

    message_ = new QLabel(panel_);
    message_->setObjectName(QStringLiteral("empty_message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    QFont mf = message_->font();
    mf.setPointSize(11);
    message_->setFont(mf);
    message_->setStyleSheet(QStringLiteral("color: #888;"));
    l->addWidget(message_);

    box_ = new QFrame(panel_);
    box_->setObjectName(QStringLiteral("guide_box"));
    auto* bl = new QVBoxLayout(box_);
    bl->setContentsMargins(0, 6, 0, 0);
    bl->setSpacing(4);
    bl->addWidget(label(box_, u(GUIDE_HEADING), 13, true, "#5B21B6"));
    for (int i = 0; i < 3; ++i) {
        steps_[i] = label(box_, QString(), 12, false, nullptr);
        steps_[i]->setObjectName(QStringLiteral("guide_step_%1").arg(i + 1));
        steps_[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A fixed width keeps the three lines aligned on the left and stops them shifting when
        // their text or weight changes. If a '0' is 9 pixels wide, each line gets 46 * 9 = 414.
        steps_[i]->setFixedWidth(steps_[i]->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                 STEP_WIDTH_CHARS);
        bl->addWidget(steps_[i], 0, Qt::AlignHCenter);
    }
    bl->addWidget(label(box_, u(GUIDE_NOTE), 10, false, "#666"));
    bl->addWidget(label(box_, u(GUIDE_DISCLAIMER), 9, false, "#888"));
    l->addWidget(box_);
    box_->hide();
}

bool FirstGuide::done() const {
    return jbool(links_.ui, GUIDE_DONE_KEY, false);
}

GuideState FirstGuide::_guide_state() const {
    GuideState s;
    s.has_rows = links_.has_rows && links_.has_rows();
    // Rows in the list count as proof of a login, even when the login callback is missing or says
    // no. A missing callback otherwise counts as false.
    s.logged_in = s.has_rows || (links_.logged_in && links_.logged_in());
    s.has_snipes = links_.has_snipes && links_.has_snipes();
    return s;
}

void FirstGuide::_guide_refresh() {
    const GuideState s = _guide_state();
    const bool steps_done[3] = {s.logged_in, s.has_rows, s.has_snipes};
    const bool all_done = steps_done[0] && steps_done[1] && steps_done[2];
    // One reservation is enough to finish the guide, whatever the other steps say. In preview the
    // flag is neither set nor saved.
    if (!links_.preview && !done() && (s.has_snipes || all_done)) {
        links_.ui[GUIDE_DONE_KEY] = true;
        if (links_.save_ui) links_.save_ui();
    }
    if (done()) {
        box_->hide();
        bar_->hide();
        // Hiding the box makes the panel smaller, so it is sized and centred again.
        place_panel();
        return;
    }
    // Finds the first step still open. With only the login done this is 1: the first line gets the
    // tick, the second the arrow and the third is grey. If all three are done, as can happen in
    // preview, it is 3 and no line gets the arrow.
    int current = 0;
    while (current < 3 && steps_done[current]) ++current;
    for (int i = 0; i < 3; ++i) {
        const QString step = u(GUIDE_STEPS[i]);
        const QString num = u(CIRCLED[i]);
        if (steps_done[i]) {
            steps_[i]->setText(QStringLiteral("✓ ") + step);
            set_look(steps_[i], LOOK_DONE);
        } else if (i == current) {
            steps_[i]->setText(QStringLiteral("▶ ") + num + QLatin1Char(' ') + step);
            set_look(steps_[i], LOOK_CURRENT);
        } else {
            // The full-width space stands where the other lines have their tick or arrow, so the
            // numbers stay roughly in line.
            steps_[i]->setText(QChar(0x3000) + num + QLatin1Char(' ') + step);
            set_look(steps_[i], LOOK_LATER);
        }
    }
    box_->show();
    // Shown only when the reservation is the one step left. By then the list usually has rows and
    // the panel with the steps is hidden.
    bar_->setVisible(s.logged_in && s.has_rows && !s.has_snipes);
    place_panel();
}

void FirstGuide::_update_empty(const std::optional<QString>& msg) {
    if (links_.shown_rows && links_.shown_rows()) {
        panel_->hide();
        // Still needed with the panel hidden, because the bar and the finished flag depend on it.
        _guide_refresh();
        return;
    }
    // Without msg the previous text stays, so callers can refresh the panel without knowing what
    // it says.
    if (msg) {
        // While the guide is unfinished, its steps take the place of the message in the unfiltered
        // "all" view. In another view, or with a filter typed, the list is empty for a different
        // reason and the message is shown. A filter of spaces counts as none.
        const bool guide_speaks = !done() && links_.view && links_.view() == u(VIEW_ALL) &&
                                  (!links_.filter || links_.filter().trimmed().isEmpty());
        message_->setText(guide_speaks ? QString() : *msg);
    }
    message_->setVisible(!message_->text().isEmpty());
    panel_->show();
    panel_->raise();
    _guide_refresh();
}

void FirstGuide::place_panel() {
    // isHidden() is false once show() was called, even if the window itself is not on screen yet,
    // so the panel is also placed during start-up.
    if (!panel_ || panel_->isHidden() || !area_) return;
    QWidget* area = area_;
    // The size must be settled before centring. In an 800x600 area the centre is x = 400 and y =
    // 600 * 0.42 = 252, so a 400x300 panel goes to (200, 102).
    panel_->adjustSize();
    const QSize s = panel_->size();
    const int cx = area->width() / 2;
    const int cy = int(std::lround(area->height() * PANEL_REL_Y));
    panel_->move(cx - s.width() / 2, cy - s.height() / 2);
    panel_->raise();
}

bool FirstGuide::eventFilter(QObject* obj, QEvent* e) {
    // The filter also sees the events the list's children send while the window is being
    // destroyed, when the window is no MainWindow any more: only our own pointer is compared.
    if (obj == area_ && e->type() == QEvent::Resize) place_panel();
    // The resize is only observed, not consumed, so the list area still handles it itself.
    return QObject::eventFilter(obj, e);
}

}  // namespace tamarisk
