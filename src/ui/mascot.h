#pragma once
// モグ君, the mascot: the drawing (one shape table, scaled and shifted onto any canvas), the
// small one of the top bar with its speech bubble and cheer, and the large one of the
// empty-list panel. A click on the small one cheers; so do the big reservation button and a
// placed bid, through Mascot::_mog_cheer.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/timers.h"

class QPainter;

namespace tamarisk {

// The shouts of a cheer, used in turn.
extern const char* const MOG_SAYS[6];
// The mascot's name; its first character is the badge letter.
extern const char* const MOG_NAME;  // "モグ君"

// Draws the mascot from its 64 × 48 design box: every point (x, y) lands on (x·k + ox, y·k + oy).
// tap: the fist lowered by 10 units.
void _mog_shapes(QPainter& canvas, double k, double ox, double oy, bool tap);

// A canvas that shows the mascot at a fixed scale and place, and optionally the speech bubble.
class MogCanvas : public QWidget {
    Q_OBJECT
public:
    MogCanvas(QSize size, double k, QPointF offset, QWidget* parent = nullptr);

    bool tapping() const { return tap_; }
    void set_tap(bool tap);
    // "" removes the bubble.
    QString bubble() const { return bubble_; }
    void set_bubble(const QString& text);
    // The canvas as an image, at one device pixel per unit.
    QImage render_image();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void paint_on(QPainter& p);

    double k_;
    QPointF offset_;
    bool tap_ = false;
    QString bubble_;
};

// The small mascot of the top bar and its cheer.
class Mascot : public QObject {
    Q_OBJECT
public:
    // host: the top bar's mascot slot (the canvas fills it).
    explicit Mascot(QWidget* host, QObject* parent = nullptr);

    MogCanvas* canvas() const { return canvas_; }
    // Tests run the cheer's steps on fake time; nullptr restores the event loop's timers.
    void set_timers(Timers* timers) { timers_ = timers ? timers : &qt_timers_; }

    // Redraws the small mascot in the given pose.
    void _mog_draw(bool tap);
    // Shows the text in the bubble, replacing any earlier one.
    void _mog_bubble(const QString& text);
    // The next shout in the bubble, the fist tapping twice, the bubble gone after 1.2 s.
    void _mog_cheer();

private:
    MogCanvas* canvas_;
    QtTimers qt_timers_;
    Timers* timers_;
    int says_ = 0;  // next shout, for the life of the window
    int cheer_seq_ = 0;
};

}  // namespace tamarisk
