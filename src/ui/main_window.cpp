/*
 * Builds the widget tree of the main window once, in the constructor, and afterwards only changes
 * texts, looks and visibility. Its handlers turn raw events into signals: a drop becomes one
 * string for dropped, a move or resize becomes geometry_changed, and a close becomes
 * close_requested until allow_close has been called. Buttons other than the banner's are left
 * unconnected here and handed out through the accessors. The divider follows a 3 : 2 split, kept
 * by the event filter, until the DIVIDER_PLACED property is set on the splitter.
 */
#include "ui/main_window.h"


#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "core/paths.h"
#include "core/text.h"
#include "ui/group_bar.h"
#include "ui/window_state.h"

namespace tamarisk {

const char* const APP_TITLE = "オークション自動入札ソフト タマリスク";
const char* const PREVIEW_TITLE_MARK = "【プレビュー：ダミーデータ】";

QString app_title() {
    QString t = QString::fromUtf8(APP_TITLE);
    if (is_preview()) t += QStringLiteral(" ") + QString::fromUtf8(PREVIEW_TITLE_MARK);
    return t;
}
// The disabled rule is needed because the fixed background would otherwise stay the same on a
// disabled button.
const char* const ACCENT_BUTTON_CSS =
    "QPushButton { background: #0560B6; color: #ffffff; font-weight: bold; border: 1px solid #044C90;"
    " border-radius: 3px; padding: 1px 6px; }"
    "QPushButton:disabled { background: #9DB8D6; border-color: #9DB8D6; }";
const char* const PLAIN_BUTTON_CSS = "QPushButton { padding: 1px 6px; }";
const char* const AWAKE_ON = "🔌 スリープ禁止 ON";
const char* const AWAKE_OFF = "🔌 スリープ禁止 OFF";
// The original wording names one desktop system; the switch holds off the automatic sleep of
// whatever the computer runs.
const char* const AWAKE_TIP =
    "予約中はスリープ禁止。ON＝入札予約がある間、パソコンの自動スリープ/"
    "休止を止めます（発動を寝過ごさない）。\n"
    "※電源ボタンやフタを閉じる手動操作は止められません。";

namespace {

// The texts of the window, each written once.
namespace text {
// Each row is a label and its tooltip. The row order is the order of view_buttons() and gives the
// number in the object name, so moving a row changes which view an index means.
const char* const VIEW_BUTTONS[][2] = {
    {"すべて", "開催中の商品をすべて表示"},
    {"⏱ 予約済み", "フェンウィック入札を予約済みの商品だけ"},
    {"🎉 落札", "落札できた戦利品だけ表示"},
    {"🏁 落札できず", "落札できなかった予約と、決着を確認できなかった予約（要確認）"},
};
const char* const ACCOUNT = "👤 ヤフオクID";
const char* const HEALTH = "🩺 調子";
const char* const REMOTE = "📱 スマホ連携";
const char* const REMOTE_TIP = "スマホから予約・解除できるようにつなぐ（QRコードを読むだけ）";
const char* const FEEDBACK = "💬 困った・ほしい機能";
const char* const REFRESH = "🔄 更新";
const char* const REFRESH_TIP = "ヤフオクのウォッチリストを最新に取り直す（F5）";
const char* const URL_RESERVE = "🔗 URLから予約";
const char* const URL_RESERVE_TIP = "ヤフオクの商品URL／IDを貼って、一覧に無い品でも直接スナイプ予約";
const char* const COLUMNS = "👁 表示する項目";
const char* const COLUMNS_TIP = "左の一覧に出す項目（列）を、チェックで選べます";
const char* const PREV = "◀ 前へ";
const char* const NEXT = "次へ ▶";
const char* const COPY = "📋 コピー";
const char* const RELOAD_TIP =
    "右ブラウザの今のページと、左の一覧（ウォッチリスト）を両方取り直す（発動中は待ってから）";
const char* const RESERVE_PAGE = "📌 この商品を予約";
const char* const SCAN_BACK = "↩ ウォッチリストに戻す";
const char* const SCAN_BACK_TIP = "検索の結果をやめて、ヤフオクのウォッチリストを取り直して表示します";
// The clock label and the lamp show these texts from construction until something else sets them.
const char* const CLOCK_FIRST = "⚪ 時刻補正 同期中…";
const char* const LAMP_FIRST = "🟢 正常";
}  // namespace text

// n characters of the window's font, as the width of a button or an entry.
int chars_wide(const QWidget* w, int n) {
    // The digit 0 stands in for an average character, and 12 pixels are added for borders and
    // padding. With a 7 pixel digit, n = 11 gives 7 * 11 + 12 = 89. The font is read at the time
    // of the call, so a later font change does not alter the width.
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n + 12;
}

// The parent owns the button. The label and tip are UTF-8 texts, the object name is plain Latin-1,
// and a null tip leaves the button without a tooltip.
QPushButton* button(QWidget* parent, const char* label, const char* tip, const char* name) {
    auto* b = new QPushButton(u(label), parent);
    b->setObjectName(QString::fromLatin1(name));
    if (tip) b->setToolTip(u(tip));
    b->setStyleSheet(QString::fromLatin1(PLAIN_BUTTON_CSS));
    b->setFocusPolicy(Qt::NoFocus);  // keys stay with the table
    return b;
}

// Installs the layout on w as it is created, so w must not have a layout yet.
QHBoxLayout* row_layout(QWidget* w) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(6, 3, 6, 3);
    l->setSpacing(4);
    return l;
}

}  // namespace

// Replaces the button's whole style sheet, so any other styling set on the button itself is lost.
// A null button is ignored.
void set_accent(QPushButton* b, bool on) {
    if (b) b->setStyleSheet(QString::fromLatin1(on ? ACCENT_BUTTON_CSS : PLAIN_BUTTON_CSS));
}

// Reports on the press, not on the release, and before the base class sees the event. Other mouse
// buttons emit nothing.
void ClickLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit left_clicked();
    if (e->button() == Qt::RightButton) emit right_clicked();
    QLabel::mousePressEvent(e);
}

// The vertical layout stacks widgets in the order they are added, so the order of the build calls
// is the order on screen: toolbars, group slot, body.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(app_title());
    setAcceptDrops(true);  // search, category and seller addresses start a scan
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    build_toolbar1(top);
    build_toolbar2(top);
    // The slot has no margins or spacing, so it adds no border of its own around what is placed in
    // it later.
    auto* group_host = new QWidget(central);
    group_host->setObjectName(QStringLiteral("group_slot"));
    group_slot_ = new QVBoxLayout(group_host);
    group_slot_->setContentsMargins(0, 0, 0, 0);
    group_slot_->setSpacing(0);
    top->addWidget(group_host);
    build_body(top);
    setCentralWidget(central);
    build_status_bar();
}

void MainWindow::build_toolbar1(QVBoxLayout* top) {
    toolbar1_ = new QWidget(this);
    toolbar1_->setObjectName(QStringLiteral("toolbar1"));
    QHBoxLayout* l = row_layout(toolbar1_);
    int i = 0;
    for (const auto& v : text::VIEW_BUTTONS) {
        QPushButton* b = button(toolbar1_, v[0], v[1], "view_button");
        // Replaces the shared name given by button(): the four views become view_button_0 to
        // view_button_3.
        b->setObjectName(QStringLiteral("view_button_%1").arg(i++));
        views_ << b;
        l->addWidget(b);
    }
    auto* sep = new QFrame(toolbar1_);
    sep->setFrameShape(QFrame::VLine);
    sep->setFrameShadow(QFrame::Sunken);
    l->addWidget(sep);
    // The stretch takes the spare width, which keeps the views on the left and pushes everything
    // added later to the right edge.
    l->addStretch(1);
    // Right edge inwards: mascot, account, health, phone remote, feedback, keep-awake.
    awake_ = button(toolbar1_, AWAKE_OFF, AWAKE_TIP, "awake_button");
    feedback_ = button(toolbar1_, text::FEEDBACK, nullptr, "feedback_button");
    remote_ = button(toolbar1_, text::REMOTE, text::REMOTE_TIP, "remote_button");
    health_ = button(toolbar1_, text::HEALTH, nullptr, "health_button");
    health_->setMinimumWidth(chars_wide(health_, 7));
    account_ = button(toolbar1_, text::ACCOUNT, nullptr, "account_button");
    account_->setMinimumWidth(chars_wide(account_, 11));
    account_->hide();  // only with the extension module
    mascot_ = new QWidget(toolbar1_);
    mascot_->setObjectName(QStringLiteral("mascot"));
    mascot_->setFixedSize(136, 46);
    // Added from left to right, so the keep-awake button comes first and the mascot ends at the
    // outer edge. The casts give the list one element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(awake_), static_cast<QWidget*>(feedback_),
                       static_cast<QWidget*>(remote_), static_cast<QWidget*>(health_), static_cast<QWidget*>(account_), mascot_})
        l->addWidget(w);
    top->addWidget(toolbar1_);
}

void MainWindow::build_toolbar2(QVBoxLayout* top) {
    toolbar2_ = new QWidget(this);
    toolbar2_->setObjectName(QStringLiteral("toolbar2"));
    QHBoxLayout* l = row_layout(toolbar2_);
    refresh_ = button(toolbar2_, text::REFRESH, text::REFRESH_TIP, "refresh_button");
    url_reserve_ = button(toolbar2_, text::URL_RESERVE, text::URL_RESERVE_TIP, "url_reserve_button");
    auto* lens = new QLabel(QStringLiteral("🔎"), toolbar2_);
    filter_ = new QLineEdit(toolbar2_);
    filter_->setObjectName(QStringLiteral("filter_edit"));
    filter_->setFixedWidth(chars_wide(filter_, 22));
    columns_ = new QToolButton(toolbar2_);
    columns_->setObjectName(QStringLiteral("columns_button"));
    columns_->setText(u(text::COLUMNS));
    columns_->setToolTip(u(text::COLUMNS_TIP));
    // A click opens the menu directly, without a separate arrow. The menu is created empty here
    // and belongs to the button.
    columns_->setPopupMode(QToolButton::InstantPopup);
    columns_->setFocusPolicy(Qt::NoFocus);
    columns_->setMenu(new QMenu(columns_));
    for (QWidget* w :
         {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(url_reserve_), static_cast<QWidget*>(lens),
          static_cast<QWidget*>(filter_), static_cast<QWidget*>(columns_)})
        l->addWidget(w);
    l->addStretch(1);
    top->addWidget(toolbar2_);
}

// A scan's results are not the watch list: while they are shown a banner says so and offers
// the way back.
void MainWindow::build_scan_banner(QVBoxLayout* left) {
    // Needs list_area_, so build_body creates that widget before it calls this.
    scan_banner_ = new QWidget(list_area_);
    scan_banner_->setObjectName(QStringLiteral("scan_banner"));
    // Lets the widget paint the background and border given by its style sheet. The #scan_banner
    // selector below keeps both off the label and the button inside.
    scan_banner_->setAttribute(Qt::WA_StyledBackground);
    scan_banner_->setStyleSheet(QStringLiteral("#scan_banner{background:#E8F0FE; border-bottom:1px solid #9DB7E8;}"));
    QHBoxLayout* bl = row_layout(scan_banner_);
    scan_text_ = new QLabel(scan_banner_);
    scan_text_->setObjectName(QStringLiteral("scan_text"));
    // Markup in the text is shown as typed instead of being rendered.
    scan_text_->setTextFormat(Qt::PlainText);
    scan_text_->setStyleSheet(QStringLiteral("color:#1c3f86; font-weight:bold;"));
    scan_back_ = button(scan_banner_, text::SCAN_BACK, text::SCAN_BACK_TIP, "scan_back_button");
    bl->addWidget(scan_text_, 1);
    bl->addWidget(scan_back_);
    connect(scan_back_, &QPushButton::clicked, this, &MainWindow::scan_back_requested);
    scan_banner_->hide();
    left->addWidget(scan_banner_);
}

// The text is replaced even when the banner is being hidden, so a caller passes the text each time
// it turns the banner on.
void MainWindow::set_scan_banner(bool on, const QString& text) {
    if (!scan_banner_) return;
    scan_text_->setText(text);
    scan_banner_->setVisible(on);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Addresses and bookmark files from outside; rows dragged from the list are not ours.
    const QMimeData* m = e->mimeData();
    // Returning without accepting leaves the drag refused by the window. dropEvent makes the same
    // test.
    if (m->hasFormat(QString::fromLatin1(GROUP_ROWS_MIME))) return;
    if (m->hasUrls() || m->hasText()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    const QMimeData* m = e->mimeData();
    if (m->hasFormat(QString::fromLatin1(GROUP_ROWS_MIME))) return;
    QString data;
    // Addresses take precedence over text, and only the first one counts: of three dropped files
    // the last two are ignored. A local file is passed on as its path, anything else as the
    // address itself.
    if (m->hasUrls() && !m->urls().isEmpty()) {
        const QUrl url = m->urls().first();
        data = url.isLocalFile() ? url.toLocalFile() : url.toString();
        // A browser's drag carries the page title beside the address.
        if (!url.isLocalFile() && m->hasText() && m->text().trimmed() != data) data = m->text().trimmed() + '\n' + data;
    } else if (m->hasText()) {
        data = m->text();
    }
    // The drop is accepted even when it yields no text, but dropped is emitted only for a
    // non-empty string.
    e->acceptProposedAction();
    if (!data.isEmpty()) emit dropped(data);
}

void MainWindow::build_body(QVBoxLayout* top) {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("main_split"));
    // Neither side can be dragged down to nothing; each stops at its minimum size.
    splitter_->setChildrenCollapsible(false);

    // Left: the table, then the pager.
    list_area_ = new QWidget(splitter_);
    list_area_->setObjectName(QStringLiteral("list_area"));
    auto* left = new QVBoxLayout(list_area_);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    build_scan_banner(left);
    table_slot_ = new QVBoxLayout();
    table_slot_->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the table all the spare height, while the banner above and the pager
    // below keep their own.
    left->addLayout(table_slot_, 1);
    auto* pager = new QWidget(list_area_);
    pager->setObjectName(QStringLiteral("pager"));
    QHBoxLayout* pl = row_layout(pager);
    prev_ = button(pager, text::PREV, nullptr, "prev_button");
    next_ = button(pager, text::NEXT, nullptr, "next_button");
    prev_->setMinimumWidth(chars_wide(prev_, 11));
    next_->setMinimumWidth(chars_wide(next_, 11));
    page_label_ = new QLabel(pager);
    page_label_->setObjectName(QStringLiteral("page_label"));
    page_label_->setAlignment(Qt::AlignCenter);
    page_label_->setStyleSheet(QStringLiteral("color: #333; font-size: 10pt;"));
    pl->addWidget(prev_);
    pl->addWidget(page_label_, 1);
    pl->addWidget(next_);
    left->addWidget(pager);

    // Right: the address bar, then the pane's host frame.
    pane_side_ = new QWidget(splitter_);
    pane_side_->setObjectName(QStringLiteral("pane_side"));
    auto* right = new QVBoxLayout(pane_side_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    auto* bar = new QWidget(pane_side_);
    bar->setObjectName(QStringLiteral("address_bar"));
    QHBoxLayout* al = row_layout(bar);
    al->addWidget(new QLabel(QStringLiteral("🔗"), bar));
    address_ = new QLineEdit(bar);
    address_->setObjectName(QStringLiteral("address_field"));
    address_->setReadOnly(true);
    // The Tab key skips the field, but a click still focuses it, so the address can be selected
    // and copied although it is read-only.
    address_->setFocusPolicy(Qt::ClickFocus);
    QFont af = address_->font();
    af.setPointSize(9);
    address_->setFont(af);
    al->addWidget(address_, 1);
    copy_ = button(bar, text::COPY, nullptr, "copy_button");
    reload_ = button(bar, text::REFRESH, text::RELOAD_TIP, "reload_button");
    reserve_page_ = button(bar, text::RESERVE_PAGE, nullptr, "reserve_page_button");
    set_accent(reserve_page_, true);
    al->addWidget(copy_);
    al->addWidget(reload_);
    al->addWidget(reserve_page_);
    right->addWidget(bar);
    pane_host_ = new QWidget(pane_side_);
    pane_host_->setObjectName(QStringLiteral("web_host"));
    // Without this the Window colour set in the palette below would not be painted.
    pane_host_->setAutoFillBackground(true);
    QPalette pal = pane_host_->palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#fafafa")));
    pane_host_->setPalette(pal);
    // An explicit minimum overrides the one asked for by the layout inside, so the embedded
    // content cannot stop the divider or the window from shrinking.
    pane_host_->setMinimumSize(1, 1);
    pane_host_->resize(420, 480);
    auto* hl = new QVBoxLayout(pane_host_);
    hl->setContentsMargins(0, 0, 0, 0);
    right->addWidget(pane_host_, 1);

    // This order fixes the indexes: 0 is the list and 1 is the pane. The stretch factors below and
    // setSizes in eventFilter rely on it.
    splitter_->addWidget(list_area_);
    splitter_->addWidget(pane_side_);
    // Extra width goes 3 : 2 to the list and the pane.
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);
    // The splitter would start from the two sides' natural widths, where the address bar's
    // buttons outweigh the list: until a stored place is applied or the user drags the divider,
    // every resize splits 3 : 2.
    splitter_->installEventFilter(this);
    // setSizes does not emit splitterMoved, so the split made in eventFilter does not set this
    // mark; dragging the divider does, and the automatic split then ends.
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { splitter_->setProperty(DIVIDER_PLACED, true); });
    top->addWidget(splitter_, 1);
}

void MainWindow::build_status_bar() {
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);  // status texts carry item titles
    status_->setStyleSheet(QStringLiteral("color: #555; font-size: 8pt;"));
    war_ = new QLabel(this);
    war_->setObjectName(QStringLiteral("war_panel"));
    war_->setTextFormat(Qt::PlainText);
    war_->setStyleSheet(QStringLiteral("color: #0560B6; font-size: 9pt; font-weight: bold;"));
    clock_ = new ClickLabel(u(text::CLOCK_FIRST), this);
    clock_->setObjectName(QStringLiteral("clock_label"));
    clock_->setTextFormat(Qt::PlainText);
    clock_->setCursor(Qt::PointingHandCursor);
    clock_->setToolTip(QStringLiteral("クリックで再同期・右クリックで時計の直し方"));
    andon_ = new ClickLabel(u(text::LAMP_FIRST), this);
    andon_->setObjectName(QStringLiteral("andon_lamp"));
    andon_->setTextFormat(Qt::PlainText);
    andon_->setCursor(Qt::PointingHandCursor);
    QFont lamp_font = andon_->font();
    lamp_font.setPointSize(9);
    lamp_font.setBold(true);
    andon_->setFont(lamp_font);
    andon_->setStyleSheet(QStringLiteral("color: #15803D;"));
    statusBar()->setObjectName(QStringLiteral("status_bar"));
    // The status text takes the free width on the left; the permanent widgets stand to its right
    // in the order they are added.
    statusBar()->addWidget(status_, 1);
    // Right edge inwards: clock, lamp, next firing.
    statusBar()->addPermanentWidget(war_);
    statusBar()->addPermanentWidget(andon_);
    statusBar()->addPermanentWidget(clock_);
}

bool MainWindow::eventFilter(QObject* obj, QEvent* e) {
    if (obj == splitter_ && e->type() == QEvent::Resize && !splitter_->property(DIVIDER_PLACED).toBool()) {
        // The splitter already has its new size when the event arrives. The handle is taken off
        // first: 1006 wide with a handle of 6 leaves 1000, split into 600 and 400. The second part
        // is the remainder, so rounding loses no pixel: 7 gives 4 and 3.
        const int w = splitter_->width() - splitter_->handleWidth();
        if (w > 1) splitter_->setSizes({w * 3 / 5, w - w * 3 / 5});
    }
    // The event is passed on, so the splitter still handles its own resize.
    return QMainWindow::eventFilter(obj, e);
}

void MainWindow::set_status(const QString& text) {
    // An unchanged text returns here and causes no repaint.
    if (status_->text() == text) return;
    status_->setText(text);
    // Painted now, so that the text shows before a long operation starts.
    if (isVisible()) status_->repaint();
}

// The colour goes into the style sheet as given, so it must be written as a style sheet accepts
// it, such as #15803D. The label's previous style sheet is replaced.
void MainWindow::set_clock_label(const QString& text, const QString& color) {
    clock_->setText(text);
    clock_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

QString MainWindow::geometry_text() const {
    // For a maximised or full-screen window this is the place it would return to, not the area it
    // covers now. The current geometry is used only when there is no valid normal one.
    QRect r = normalGeometry();
    if (!r.isValid()) r = geometry();
    auto signed_pos = [](int v) { return QStringLiteral("+%1").arg(v); };  // "+-8" for a negative place
    // A window of 1280 by 720 at x = -8, y = 40 gives "1280x720+-8+40": the plus sign is always
    // written and a negative number keeps its own sign, so a reader must expect both.
    return QStringLiteral("%1x%2%3%4")
        .arg(r.width())
        .arg(r.height())
        .arg(signed_pos(r.x()), signed_pos(r.y()));
}

// The base class handles the event before the signal goes out. A single drag of the window can
// emit it many times, so work connected to it should be light.
void MainWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    emit geometry_changed();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    emit geometry_changed();
}

// The first attempt is refused and only reported, so the window stays open while the listener
// finishes its work. The listener then calls allow_close and closes the window again; that second
// event is accepted. Without allow_close each attempt just emits the signal again.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
        return;
    }
    e->ignore();
    emit close_requested();
}

}  // namespace tamarisk
