/*
 * Draws the mascot from a table of shapes in a small design box and animates its cheer.
 * _mog_shapes scales and shifts the table onto a painter; paint_on calls it for both the screen
 * and render_image, then adds the bubble when there is text. A left press on the canvas emits
 * clicked, which Mascot turns into a cheer. The cheer sets pose and bubble at once and again from
 * timers, and a sequence number lets a later cheer silence the timers of an earlier one.
 */
#include "ui/mascot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/text.h"

namespace tamarisk {

const char* const MOG_SAYS[6] = {"えいっ！", "せいっ！", "そーれっ", "もぐっ！", "とりゃっ", "ぷにっ"};
const char* const MOG_NAME = "モグ君";

namespace {

enum class Kind { Oval, Rect, Arc, Letter };
enum class Pen { None, Thin, Scaled };  // no outline, 1 px, max(1, round(2k))

// One row of the drawing, in design units before scaling. line may be null only where pen is None
// and the shape is not the letter: the letter ignores pen and takes its colour from line.
struct MogShape {
    Kind kind;
    double x1, y1, x2, y2;  // the two corners (the letter: its centre twice)
    const char* fill;       // nullptr: not filled
    const char* line;       // outline, arc or letter colour
    Pen pen;
    bool fist;  // lowered in the tapping pose
};

// Drawn in this order, each over the ones before.
constexpr MogShape MOG_TABLE[] = {
    {Kind::Oval, 10, 12, 54, 44, "#8B5CF6", "#5B21B6", Pen::Scaled, false},  // body
    {Kind::Oval, 20, 24, 44, 42, "#B79CF5", nullptr, Pen::None, false},      // belly
    {Kind::Rect, 11, 15, 53, 22, "#E23B3B", nullptr, Pen::None, false},      // headband
    {Kind::Oval, 27, 13, 37, 23, "#FFFFFF", "#E23B3B", Pen::Thin, false},    // badge
    {Kind::Letter, 32, 18, 32, 18, nullptr, "#C0272D", Pen::None, false},    // badge letter
    {Kind::Oval, 24, 26, 32, 36, "#FFFFFF", "#5B21B6", Pen::Thin, false},    // left eye
    {Kind::Oval, 35, 26, 43, 36, "#FFFFFF", "#5B21B6", Pen::Thin, false},    // right eye
    {Kind::Oval, 26, 29, 30, 34, "#26203B", nullptr, Pen::None, false},      // left pupil
    {Kind::Oval, 37, 29, 41, 34, "#26203B", nullptr, Pen::None, false},      // right pupil
    {Kind::Oval, 15, 32, 21, 37, "#F9A8D4", nullptr, Pen::None, false},      // left cheek
    {Kind::Oval, 45, 32, 51, 37, "#F9A8D4", nullptr, Pen::None, false},      // right cheek
    {Kind::Arc, 28, 33, 38, 43, nullptr, "#4C1D95", Pen::Scaled, false},     // mouth
    {Kind::Oval, 2, 18, 14, 30, "#8B5CF6", "#5B21B6", Pen::Scaled, true},    // fist
};
// In design units, so it grows with the scale: at k = 1 the fist's box moves from y 18–30 to
// 28–40, at k = 3 the drop is 30 pixels.
constexpr double FIST_DROP = 10;
// Qt counts angles anticlockwise from three o'clock, so 200 to 340 degrees passes through 270, the
// lowest point, and the arc reads as a smile.
constexpr int MOUTH_START_DEG = 200;
constexpr int MOUTH_EXTENT_DEG = 140;

// The bubble of the small canvas, in its pixels.
constexpr QRect BUBBLE_BOX(QPoint(62, 4), QPoint(133, 25));  // (62,4)–(134,26) as corners
constexpr QPointF BUBBLE_TEXT_AT(98, 15);
const char* const BUBBLE_INK = "#5B21B6";

// The cheer: pose changes after the start, then the bubble goes.
struct CheerStep {
    int at_ms;
    bool tap;
};
// The fist is already down when the cheer starts, so raising it at 150 ms, lowering it at 300 and
// raising it at 450 makes two taps. The last step must leave it raised, since nothing later in the
// cheer resets the pose.
constexpr CheerStep CHEER_STEPS[] = {{150, false}, {300, true}, {450, false}};
constexpr int BUBBLE_GONE_MS = 1200;

QColor colour(const char* c) {
    return QColor(QString::fromLatin1(c));
}

}  // namespace

void _mog_shapes(QPainter& p, double k, double ox, double oy, bool tap) {
    // The outline follows the scale but keeps at least one pixel: k = 3 gives 6, while k = 0.2
    // rounds to 0 and is lifted to 1.
    const double w = std::max(1.0, std::round(2 * k));
    auto at = [&](double x, double y) { return QPointF(x * k + ox, y * k + oy); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const MogShape& s : MOG_TABLE) {
        const double d = s.fist && tap ? FIST_DROP : 0;
        const QRectF box(at(s.x1, s.y1 + d), at(s.x2, s.y2 + d));
        if (s.kind == Kind::Letter) {
            QFont f = p.font();
            f.setBold(true);
            f.setPointSize(std::max(6, int(std::lround(8 * k))));
            p.setFont(f);
            p.setPen(colour(s.line));
            // The letter's two corners coincide, so its box is empty and only the centre counts;
            // the text is centred in a 100 by 100 square laid around that point.
            const QPointF c = box.center();
            p.drawText(QRectF(c.x() - 50, c.y() - 50, 100, 100), Qt::AlignCenter, u(MOG_NAME).left(1));
            continue;
        }
        // Pen and brush are set anew for each of these shapes, because the painter would otherwise
        // carry them over from the one before.
        if (s.pen == Pen::None)
            p.setPen(Qt::NoPen);
        else
            p.setPen(QPen(colour(s.line), s.pen == Pen::Scaled ? w : 1.0));
        p.setBrush(s.fill ? QBrush(colour(s.fill)) : QBrush(Qt::NoBrush));
        switch (s.kind) {
            case Kind::Oval:
                p.drawEllipse(box);
                break;
            case Kind::Rect:
                p.drawRect(box);
                break;
            case Kind::Arc:
                p.drawArc(box, MOUTH_START_DEG * 16, MOUTH_EXTENT_DEG * 16);
                break;
            case Kind::Letter:
                break;
        }
    }
    p.restore();
}

// --- MogCanvas -----------------------------------------------------------------------------

MogCanvas::MogCanvas(QSize size, double k, QPointF offset, QWidget* parent)
    : QWidget(parent), k_(k), offset_(offset) {
    setFixedSize(size);
    // Qt then does not clear the background before a paint, so paint_on has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MogCanvas::set_tap(bool tap) {
    tap_ = tap;
    update();
}

void MogCanvas::set_bubble(const QString& text) {
    bubble_ = text;
    update();
}

QImage MogCanvas::render_image() {
    // The new image's pixels are uninitialised; the fill at the start of paint_on is what gives
    // them a defined value.
    QImage img(size(), QImage::Format_ARGB32);
    QPainter p(&img);
    paint_on(p);
    return img;
}

void MogCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_on(p);
}

void MogCanvas::paint_on(QPainter& p) {
    p.fillRect(rect(), palette().color(backgroundRole()));
    _mog_shapes(p, k_, offset_.x(), offset_.y(), tap_);
    if (bubble_.isEmpty()) return;
    const QColor ink = colour(BUBBLE_INK);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawRect(BUBBLE_BOX);
    p.drawPolygon(QPolygonF({QPointF(62, 14), QPointF(54, 20), QPointF(62, 24)}));
    // The rectangle's edge would cut the pointer off from the bubble.
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPoint(62, 5), QPoint(62, 25));
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(11);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(BUBBLE_TEXT_AT.x() - 40, BUBBLE_TEXT_AT.y() - 15, 80, 30), Qt::AlignCenter, bubble_);
    p.restore();
}

void MogCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit clicked();
    QWidget::mousePressEvent(e);
}

// --- Mascot --------------------------------------------------------------------------------

Mascot::Mascot(QWidget* host, QObject* parent)
    : QObject(parent),
      canvas_(new MogCanvas(QSize(136, 46), 1.0, QPointF(0, 0), host)),
      qt_timers_(this),
      timers_(&qt_timers_) {
    canvas_->setObjectName(QStringLiteral("mog_small"));
    canvas_->setCursor(Qt::PointingHandCursor);
    canvas_->setToolTip(u(MOG_NAME));
    // A host that already has a layout keeps it; the canvas is then only its child and is not
    // placed here.
    if (host && !host->layout()) {
        auto* l = new QVBoxLayout(host);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(canvas_);
    }
    connect(canvas_, &MogCanvas::clicked, this,
            [this] { run_guarded("callback", [this] { _mog_cheer(); }); });
}

void Mascot::_mog_draw(bool tap) {
    canvas_->set_tap(tap);
}

void Mascot::_mog_bubble(const QString& text) {
    canvas_->set_bubble(text);
}

void Mascot::_mog_cheer() {
    const QString shout = u(MOG_SAYS[says_]);
    says_ = (says_ + 1) % int(std::size(MOG_SAYS));
    // A cheer during a cheer takes over: the earlier one's remaining steps do nothing.
    const int seq = ++cheer_seq_;
    _mog_bubble(shout);
    _mog_draw(true);
    QPointer<Mascot> self(this);
    for (const CheerStep& s : CHEER_STEPS)
        timers_->after(s.at_ms, [self, seq, tap = s.tap] {
            // If one cheer starts at 0 ms and the next at 200 ms, the first one's steps due at 300
            // and 450 find a newer number in cheer_seq_ and do nothing. The QPointer covers a
            // Mascot destroyed while the timer is pending.
            if (self && self->cheer_seq_ == seq) self->_mog_draw(tap);
        });
    timers_->after(BUBBLE_GONE_MS, [self, seq] {
        // Under the same check, so in that example the second shout stays until 1400 ms instead of
        // vanishing at 1200.
        if (self && self->cheer_seq_ == seq) self->_mog_bubble(QString());
    });
}

}  // namespace tamarisk
