#pragma once
// The main window's frame: the list area on the left (the table comes later), the host for
// the browser pane on the right, and the status line with the clock label at its right end.
// A view only: App decides what happens; the window reports clicks and the close button.
#include <QLabel>
#include <QMainWindow>

class QSplitter;

namespace tamarisk {

extern const char* const APP_TITLE;  // "オークション自動入札ソフト タマリスク"

// A label that reports left and right clicks (the clock label).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void left_clicked();
    void right_clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    QWidget* list_area() const { return list_area_; }
    QWidget* pane_host() const { return pane_host_; }
    QSplitter* splitter() const { return splitter_; }
    QLabel* status_label() const { return status_; }
    ClickLabel* clock_label() const { return clock_; }
    // The andon lamp, left of the clock label (a click acknowledges).
    ClickLabel* andon_label() const { return andon_; }

    void set_status(const QString& text);
    void set_clock_label(const QString& text, const QString& color);
    // Lets the next close event through (the orderly close has run).
    void allow_close() { closing_ = true; }
    // "WxH+X+Y" of the window as it is now.
    QString geometry_text() const;

signals:
    void close_requested();
    // The window moved or changed size (an embedded foreign window must be told).
    void geometry_changed();

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QSplitter* splitter_;
    QWidget* list_area_;
    QWidget* pane_host_;
    QLabel* status_;
    ClickLabel* clock_;
    ClickLabel* andon_;
    bool closing_ = false;
};

}  // namespace tamarisk
