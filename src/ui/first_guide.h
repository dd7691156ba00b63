#pragma once
// The panel over an empty list (the large mascot, the view's message, the guide box) and the
// three-step first-use guide with its yellow bar at the foot of the list. Once the first
// reservation exists, or all three steps are done, the guide is finished for good
// (`guide_done` in uistate.json); preview mode never records that.
#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"

namespace tamarisk {

class MainWindow;
class MogCanvas;

// The steps, in order.
extern const char* const GUIDE_STEPS[3];
extern const char* const EMPTY_LOADING;  // the panel's message at start-up

struct GuideLinks {
    MainWindow& win;
    Json& ui;                       // the uistate map
    std::function<void()> save_ui;  // writes uistate.json
    bool preview = false;
    // A watch-list read has succeeded.
    std::function<bool()> logged_in;
    std::function<bool()> has_rows;    // the watch list holds rows
    std::function<bool()> has_snipes;  // any snipe record exists
    std::function<bool()> shown_rows;  // the table shows rows
    std::function<QString()> view;     // the view's name
    std::function<QString()> filter;   // the filter text
};

struct GuideState {
    bool logged_in = false;
    bool has_rows = false;
    bool has_snipes = false;
};

class FirstGuide : public QObject {
    Q_OBJECT
public:
    explicit FirstGuide(GuideLinks links, QObject* parent = nullptr);

    GuideState _guide_state() const;
    void _guide_refresh();
    // msg: the empty view's message; none when the table shows rows.
    void _update_empty(const std::optional<QString>& msg = std::nullopt);
    bool done() const;

    QFrame* panel() const { return panel_; }
    MogCanvas* big_mascot() const { return big_; }
    QLabel* message() const { return message_; }
    QFrame* guide_box() const { return box_; }
    QLabel* step_label(int i) const { return steps_[i]; }
    QLabel* guide_bar() const { return bar_; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void build_panel();
    void place_panel();

    GuideLinks links_;
    QPointer<QWidget> area_;  // the list area the panel sits over, watched for its size
    QPointer<QFrame> panel_;
    MogCanvas* big_ = nullptr;
    QLabel* message_ = nullptr;
    QFrame* box_ = nullptr;
    QLabel* steps_[3] = {};
    QPointer<QLabel> bar_;
};

}  // namespace tamarisk
