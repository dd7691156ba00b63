#pragma once
// The main window's frame, top to bottom: two toolbar rows (the four views, the help and
// feedback buttons, the keep-awake switch and the mascot; refresh, reserve-from-address, the
// filter and the column menu), the slot of the group bar, the divided body (the list and its
// pager on the left; the address bar and the host of the browser pane on the right) and the
// status bar (status text, next-firing summary, andon lamp, clock label). A view only: App and
// the table decide what happens; the window reports clicks and the close button.
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

class QLineEdit;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace tamarisk {

extern const char* const APP_TITLE;  // "オークション自動入札ソフト タマリスク"
// Added to the title in preview mode, so that demo data is never taken for the user's own.
extern const char* const PREVIEW_TITLE_MARK;  // "【プレビュー：ダミーデータ】"
// The window's title: APP_TITLE, with the mark in preview mode.
QString app_title();

// The emphasised and the plain look of buttons.
extern const char* const ACCENT_BUTTON_CSS;
extern const char* const PLAIN_BUTTON_CSS;
void set_accent(QPushButton* b, bool on);

// The keep-awake switch: its two labels and its tooltip.
extern const char* const AWAKE_ON;   // "🔌 スリープ禁止 ON"
extern const char* const AWAKE_OFF;  // "🔌 スリープ禁止 OFF"
extern const char* const AWAKE_TIP;

// A label that reports left and right clicks (the clock label, the lamp).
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

    // The left part of the body: the table goes into table_slot(), above the pager.
    QWidget* list_area() const { return list_area_; }
    QVBoxLayout* table_slot() const { return table_slot_; }
    // The host frame of the browser pane (right, under the address bar).
    QWidget* pane_host() const { return pane_host_; }
    QWidget* pane_side() const { return pane_side_; }
    QSplitter* splitter() const { return splitter_; }
    // Under toolbar row 2; the group bar is placed here.
    QVBoxLayout* group_slot() const { return group_slot_; }
    QWidget* toolbar1() const { return toolbar1_; }
    QWidget* toolbar2() const { return toolbar2_; }

    // Toolbar row 1: the view buttons in view order, the right-hand buttons, the mascot.
    const QList<QPushButton*>& view_buttons() const { return views_; }
    QPushButton* health_button() const { return health_; }
    QPushButton* remote_button() const { return remote_; }
    QPushButton* feedback_button() const { return feedback_; }
    QPushButton* awake_button() const { return awake_; }
    QPushButton* account_button() const { return account_; }
    QWidget* mascot() const { return mascot_; }
    // Toolbar row 2.
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* url_reserve_button() const { return url_reserve_; }
    QLineEdit* filter_edit() const { return filter_; }
    QToolButton* columns_button() const { return columns_; }
    // Pager.
    QPushButton* prev_button() const { return prev_; }
    QPushButton* next_button() const { return next_; }
    QLabel* page_label() const { return page_label_; }
    // Address bar.
    QLineEdit* address_field() const { return address_; }
    QPushButton* copy_button() const { return copy_; }
    QPushButton* reload_button() const { return reload_; }
    QPushButton* reserve_page_button() const { return reserve_page_; }
    // Status bar.
    QLabel* status_label() const { return status_; }
    QLabel* war_label() const { return war_; }
    ClickLabel* clock_label() const { return clock_; }
    // The andon lamp, left of the clock label (a click acknowledges).
    ClickLabel* andon_label() const { return andon_; }

    // Shows the text at once, before a long operation starts.
    void set_status(const QString& text);
    void set_clock_label(const QString& text, const QString& color);
    // Lets the next close event through (the orderly close has run).
    void allow_close() { closing_ = true; }
    // "WxH+X+Y" of the window as it is now.
    QString geometry_text() const;

    // The banner over the list while a scan's results are shown instead of the watch list.
    void set_scan_banner(bool on, const QString& text);
    QWidget* scan_banner() const { return scan_banner_; }
    QPushButton* scan_back_button() const { return scan_back_; }

signals:
    void close_requested();
    // The user asked for the watch list instead of the scan's results.
    void scan_back_requested();
    // An address, a bookmark file or a text was dropped on the window.
    void dropped(const QString& data);
    // The window moved or changed size (an embedded foreign window must be told).
    void geometry_changed();

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void build_scan_banner(QVBoxLayout* left);
    void build_toolbar1(QVBoxLayout* top);
    void build_toolbar2(QVBoxLayout* top);
    void build_body(QVBoxLayout* top);
    void build_status_bar();

    QWidget* toolbar1_ = nullptr;
    QWidget* toolbar2_ = nullptr;
    QVBoxLayout* group_slot_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* list_area_ = nullptr;
    QVBoxLayout* table_slot_ = nullptr;
    QWidget* scan_banner_ = nullptr;
    QLabel* scan_text_ = nullptr;
    QPushButton* scan_back_ = nullptr;
    QWidget* pane_side_ = nullptr;
    QWidget* pane_host_ = nullptr;
    QList<QPushButton*> views_;
    QPushButton* health_ = nullptr;
    QPushButton* remote_ = nullptr;
    QPushButton* feedback_ = nullptr;
    QPushButton* awake_ = nullptr;
    QPushButton* account_ = nullptr;
    QWidget* mascot_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* url_reserve_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QToolButton* columns_ = nullptr;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* page_label_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* reserve_page_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* war_ = nullptr;
    ClickLabel* clock_ = nullptr;
    ClickLabel* andon_ = nullptr;
    bool closing_ = false;
};

}  // namespace tamarisk
