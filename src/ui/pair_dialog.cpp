/*
 * Pairs a phone with this program through a QR code, or a short code typed by hand. start asks on
 * a worker whether a phone is already paired, then shows that state or calls issue_code;
 * code_answer stores the token, shows the code and starts watch, which asks again at intervals
 * until the phone has joined or the tries run out. Workers never touch the widgets: their answers
 * return through on_loop, which drops them when the window has closed or gen_ has moved on.
 */
#include "ui/pair_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/bid_log.h"
#include "core/text.h"
#include "core/workers.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

namespace tamarisk {

namespace {

namespace text {
const char* const TITLE = "スマホ連携";
const char* const HEAD_SCAN = "📱 スマホのカメラで、このQRコードを読むだけ";
const char* const HEAD_PAIRED = "📱 スマホとつながっています";
const char* const PREPARING = "コードを用意しています…";
const char* const TICK = "✅";
const char* const PAIRED_SMALL =
    "スマホの「タマリスク "
    "リモコン」から予約できます。\n別のスマホにつなぎ直す時は「つなぎ直す」を押してください。";
const char* const NO_CODE = "コードを発行できませんでした（%1）";
const char* const NO_QR = "スマホで %1 を開き、下の6桁を入力してください";
const char* const CODE_SMALL =
    "読めない時は %1 を開いて、この6桁を入力\n（コードは10分で切れます。切れたら開き直してください）";
const char* const WAITING = "スマホの操作を待っています…";
const char* const EXPIRED = "コードの期限が切れました。開き直してください";
const char* const JOINED = "つながりました";
const char* const JOINED_SMALL =
    "あとはスマホの「タマリスク "
    "リモコン」から予約できます。\n入札するのはこのPCなので、終了時刻にはPCを起動しておいてください。";
const char* const AUTO_CLOSE = "この窓は自動で閉じます";
const char* const JOINED_LOG = "📱 スマホ連携：つながりました";
const char* const UNPAIR = "連携を解除";
const char* const REPAIR = "つなぎ直す";
const char* const CLOSE = "閉じる";
const char* const UNPAIRED = "連携を解除しました。";
const char* const PREVIEW =
    "🧪 プレビュー中はスマホ連携を使えません（表示確認用モード）";
}  // namespace text

const char* const CODE_COLOR = "#1c5fd6";
const char* const SMALL_COLOR = "#666";
const char* const STATE_GREY = "#666";
const char* const STATE_AMBER = "#b45309";
const char* const STATE_GREEN = "#0a7d28";
constexpr int TICK_POINTS = 28;

// points of 0 or less keeps the default font size, and a null color the default colour.
QLabel* plain_label(QWidget* parent, int points, bool bold, const char* color) {
    auto* l = new QLabel(parent);
    // Texts from the relay are data: never rich text.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QFont f = l->font();
    if (points > 0) f.setPointSize(points);
    f.setBold(bold);
    l->setFont(f);
    if (color) l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    return l;
}

void set_colour(QLabel* l, const char* color) {
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
}

}  // namespace

QrView::QrView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QrView::set_modules(std::optional<QrModules> m) {
    m_ = std::move(m);
    // The size hint depends on the modules, so the layout must be told to ask again; update alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

QSize QrView::sizeHint() const {
    if (!m_) return {0, 0};
    // The quiet zone counts on both sides: 25 modules with a margin of 4 at 5 pixels each would
    // make (25 + 8) × 5 = 165.
    const int side = (m_->size + 2 * QR_QUIET_MODULES) * QR_MODULE_PX;
    return {side, side};
}

void QrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), Qt::white);
    if (!m_) return;
    const int modules = m_->size + 2 * QR_QUIET_MODULES;
    // Whole pixels per module keep the modules equally large. A 200-pixel side over 33 modules
    // gives 6; the 2 pixels left over are split by ox and oy, 1 before the code and 1 after.
    const int px = std::max(1, std::min(width(), height()) / modules);
    const int ox = (width() - modules * px) / 2 + QR_QUIET_MODULES * px;
    const int oy = (height() - modules * px) / 2 + QR_QUIET_MODULES * px;
    const QColor dark = QColor(QLatin1String(QR_DARK));
    for (int y = 0; y < m_->size; ++y)
        for (int x = 0; x < m_->size; ++x)
            if (m_->at(x, y)) p.fillRect(ox + x * px, oy + y * px, px, px, dark);
}

PairDialog::PairDialog(QWidget* parent, Prompts& prompts, bool preview)
    : QDialog(parent), prompts_(prompts), preview_(preview) {
    setWindowTitle(u(text::TITLE));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* l = new QVBoxLayout(this);
    l->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    heading_ = plain_label(this, 11, true, nullptr);
    heading_->setText(u(text::HEAD_SCAN));
    qr_text_ = plain_label(this, 0, false, nullptr);
    qr_text_->setMinimumWidth(320);
    qr_ = new QrView(this);
    qr_->hide();
    code_ = plain_label(this, 20, true, CODE_COLOR);
    small_ = plain_label(this, 9, false, SMALL_COLOR);
    state_ = plain_label(this, 10, true, STATE_GREY);
    l->addWidget(heading_);
    l->addWidget(qr_text_);
    l->addWidget(qr_, 0, Qt::AlignCenter);
    l->addWidget(code_);
    l->addWidget(small_);
    l->addWidget(state_);
    buttons_ = new QHBoxLayout;
    unpair_ = new QPushButton(u(text::UNPAIR), this);
    close_ = new QPushButton(u(text::CLOSE), this);
    for (QPushButton* b : {unpair_, close_}) {
        b->setStyleSheet(QString::fromLatin1(PLAIN_BUTTON_CSS));
        b->setAutoDefault(false);
    }
    buttons_->addWidget(unpair_);
    buttons_->addStretch(1);
    buttons_->addWidget(close_);
    l->addLayout(buttons_);
    show_qr_text(u(text::PREPARING));
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    connect(unpair_, &QPushButton::clicked, this, [this] {
        // The message in _remote_unpair has this window as its parent, so closing comes after it.
        _remote_unpair(this, prompts_, preview_);
        close();
    });
}

PairDialog::~PairDialog() = default;

void PairDialog::done(int r) {
    // Escape ends a dialog through reject and done, so the flag drops here as well as in
    // closeEvent. From then on on_loop and watch discard whatever is still under way.
    open_ = false;
    QDialog::done(r);
}

void PairDialog::closeEvent(QCloseEvent* e) {
    open_ = false;
    QDialog::closeEvent(e);
}

void PairDialog::on_loop(QPointer<PairDialog> self, int gen, std::function<void(PairDialog&)> fn) {
    // The application object, not the window, carries the call: the window may be gone by now.
    post_to_loop(QCoreApplication::instance(), [self, gen, fn = std::move(fn)] {
        // Tested when the call runs on the loop, not when the worker posts it. An answer asked for
        // under gen 3 is dropped if issue_code has since raised gen_ to 4.
        if (!self || !self->open_ || self->gen_ != gen) return;
        fn(*self);
    });
}

void PairDialog::show_qr_text(const QString& t, int point_size) {
    qr_->hide();
    // Starts from the dialog's font, not the label's, so the large size of the tick does not carry
    // over to the next text.
    QFont f = font();
    if (point_size > 0) f.setPointSize(point_size);
    qr_text_->setFont(f);
    qr_text_->setText(t);
    qr_text_->show();
}

void PairDialog::start() {
    if (preview_) {
        // The preview sends nothing anywhere.
        show_qr_text(u(text::PREVIEW));
        unpair_->hide();
        return;
    }
    const QString token = remote_token();
    QPointer<PairDialog> self(this);
    const int gen = gen_;
    run_on_worker([self, token, gen] {
        const Paired p = remote_paired_call(token);
        on_loop(self, gen, [p](PairDialog& d) {
            if (p == Paired::On) {
                d.show_paired_state();
            } else {
                d.unpair_->hide();
                d.issue_code();
            }
        });
    });
}

void PairDialog::show_paired_state() {
    heading_->setText(u(text::HEAD_PAIRED));
    show_qr_text(u(text::TICK), TICK_POINTS);
    small_->setText(u(text::PAIRED_SMALL));
    // The button is made once; a further call changes only the texts.
    if (repair_) return;
    repair_ = new QPushButton(u(text::REPAIR), this);
    repair_->setStyleSheet(QString::fromLatin1(PLAIN_BUTTON_CSS));
    repair_->setAutoDefault(false);
    buttons_->insertWidget(1, repair_);
    connect(repair_, &QPushButton::clicked, this, [this] {
        heading_->setText(u(text::HEAD_SCAN));
        small_->clear();
        show_qr_text(u(text::PREPARING));
        issue_code();
    });
}

// Raising gen_ also stops a watch still running for the previous code, so one loop at a time
// counts in tries_.
void PairDialog::issue_code() {
    // A newer code makes every answer about an older one stale.
    const int gen = ++gen_;
    const QString key = remote_account_key();
    QPointer<PairDialog> self(this);
    run_on_worker([self, key, gen] {
        const PairStartAnswer a = remote_pair_start_call(key);
        on_loop(self, gen, [a](PairDialog& d) { d.code_answer(a); });
    });
}

void PairDialog::code_answer(const PairStartAnswer& a) {
    if (!a.ok) {
        // A refusal leaves the stored token as it was and starts no watch.
        show_qr_text(QString::fromUtf8(text::NO_CODE).arg(cut_chars(a.reason, REMOTE_REASON_CHARS)));
        return;
    }
    // Must come before watch, which reads the token from the store on each round.
    store_remote_token(a.token);
    url_ = remote_pair_url(a.code);
    const QString page = remote_pair_page();
    // If no QR code can be made, a text with the page address takes its place; the code to type is
    // shown either way.
    if (auto m = remote_qr_modules(url_)) {
        qr_text_->hide();
        qr_->set_modules(std::move(m));
        qr_->show();
    } else {
        show_qr_text(QString::fromUtf8(text::NO_QR).arg(page));
    }
    code_->setText(a.code);
    small_->setText(QString::fromUtf8(text::CODE_SMALL).arg(page));
    state_->setText(u(text::WAITING));
    set_colour(state_, STATE_GREY);
    tries_ = 0;
    watch(gen_);
}

void PairDialog::watch(int gen) {
    QPointer<PairDialog> self(this);
    // A single shot, armed again only after an answer arrives, so requests do not overlap and a
    // slow answer lengthens the interval.
    QTimer::singleShot(PAIR_WATCH_MS, this, [self, gen] {
        if (!self || !self->open_ || self->gen_ != gen) return;
        PairDialog* d = self.data();
        // The limit is checked before asking: with a limit of 3, rounds 1 to 3 ask and the fourth
        // shows the expiry and ends the loop.
        if (++d->tries_ > PAIR_WATCH_TRIES) {
            d->state_->setText(u(text::EXPIRED));
            set_colour(d->state_, STATE_AMBER);
            return;
        }
        const QString token = remote_token();
        run_on_worker([self, token, gen] {
            const Paired p = remote_paired_call(token);
            on_loop(self, gen, [p, gen](PairDialog& w) {
                if (p != Paired::On) {
                    w.watch(gen);
                    return;
                }
                w.show_qr_text(u(text::TICK), TICK_POINTS);
                w.code_->setText(u(text::JOINED));
                w.small_->setText(u(text::JOINED_SMALL));
                w.state_->setText(u(text::AUTO_CLOSE));
                set_colour(w.state_, STATE_GREEN);
                log(u(text::JOINED_LOG));
                // The window is the timer's context, so the call is dropped if the window is
                // destroyed first, and w is not used after that.
                QTimer::singleShot(PAIR_CLOSE_MS, &w, [&w] { w.close(); });
            });
        });
    });
}

void _remote_unpair(QWidget* parent, Prompts& prompts, bool preview) {
    // Fetched before it is forgotten, because the worker still needs it to tell the relay.
    const QString token = remote_token();
    // Forgotten here at once; the relay is told on a worker so the window never waits on it.
    forget_remote_token();
    if (!token.isEmpty() && !preview) run_on_worker([token] { remote_unpair_call(token); });
    prompts.info(parent, u(text::TITLE), u(text::UNPAIRED));
}

}  // namespace tamarisk
