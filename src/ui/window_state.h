#pragma once
// How the main window remembers its arrangement in uistate.json: which columns of the left list
// are shown and how wide they are, the title column that takes the remaining width, and the
// divider between the list and the browser pane. The rules are plain functions; ColumnMemory
// and SashMemory apply them to the table and the divider with their timers.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/timers.h"

class QMenu;
class QSplitter;
class QWidget;

namespace tamarisk {

constexpr int COLFIT_VERSION = 8;
constexpr int TITLE_MIN_WIDTH = 200;
constexpr int SQUEEZE_MIN_WIDTH = 60;  // memo and seller give width down to this
constexpr int TITLE_FIT_DEBOUNCE_MS = 250;
constexpr int TITLE_FIT_FIRST_MS = 1200;
constexpr double SASH_MIN_FRAC = 0.05;
constexpr double SASH_MAX_FRAC = 0.95;
constexpr double SASH_AUTOSAVE_DELTA = 0.003;
constexpr int SASH_RELEASE_SAVE_MS = 80;
constexpr int SASH_SIZE_RETRY_MS = 200;
constexpr int SASH_SIZE_TRIES = 30;
// Moments after start, in ms, at which the stored divider position is applied: the pane's
// width settles late (the browser pane and the window manager resize it more than once).
inline constexpr int SASH_REAPPLY_MS[] = {250, 900, 1800, 3200, 5000, 7000};
inline constexpr int SASH_REAPPLY_COUNT = int(std::size(SASH_REAPPLY_MS));

// A property of the divided pane: set once a stored divider position was applied or the user
// moved the divider. Until then the window keeps the default split on every resize.
inline constexpr char DIVIDER_PLACED[] = "divider_placed";

// uistate.json key of a setting that has no place of its own elsewhere: the scouting tool's own
// folder, a second place for its list of the items it added itself. (The account key at the
// maker's service is not kept here: remote.json holds it, private to the user.)
inline constexpr char UI_SCOUT_TOOL_DIR[] = "scout_tool_dir";
// The folder `scout_tool_dir` names when it is an absolute path of an existing folder, cleaned;
// "" for anything else (absent, not text, relative, missing, a file).
QString scout_tool_dir(const Json& ui);

// The column menu's button and its texts.
inline constexpr char COLVIS_BUTTON_TEXT[] = "👁 表示する項目";
inline constexpr char COLVIS_BUTTON_TIP[] = "左の一覧に出す項目（列）を、チェックで選べます";
inline constexpr char COLVIS_TITLE_ITEM[] = "タイトル（いつも表示）";
inline constexpr char COLVIS_ALL_TEXT[] = "すべて表示に戻す";
inline constexpr char COLVIS_RESET_TEXT[] = "列の幅をおまかせで並べ直す";
inline constexpr char COLVIS_RESET_STATUS[] =
    "列の幅を、おまかせの幅に並べ直しました（見出しの境目をつかめば1つずつ変えられます）";

// --- Rules ------------------------------------------------------------------------------------

// Widths at the window build: the stored `main_cols` when `colfit_ver` is 8, else the defaults
// (and `colfit_ver` becomes 8 in ui). `defaults`: key → default width for "#0" and every data
// column in order. The image column is at least 106 px and the extension column at least its
// default (the extension's width). A stored width that is not a positive number reads as the default.
QHash<QString, int> widths_at_build(Json& ui, const QList<QPair<QString, int>>& defaults);

// `_autofit_title`: the new widths of title, memo and seller for a table this wide, given the
// current widths of every column (hidden ones 0). Only the changed columns are in the answer;
// empty when the table is 60 px wide or less or nothing changes by more than 4 px (title).
QHash<QString, int> fit_title(const QHash<QString, int>& widths, int table_width);

// The divider position as a stored fraction: rounded to 4 decimals, nullopt unless the pane
// is wider than 1 px and the fraction lies strictly between 0.05 and 0.95.
std::optional<double> sash_fraction(int pos, int width);
// The stored fraction: `main_sash_frac`, else the first element of `main_sash` (pixels) over
// the width. nullopt when neither holds a fraction strictly between 0.05 and 0.95.
std::optional<double> stored_sash_fraction(const Json& ui, int width);
// Whether ui holds a divider position in either form, whatever the pane's width now.
bool has_stored_sash(const Json& ui);

// --- The table's columns -----------------------------------------------------------------------

// The table as the column memory drives it.
class ColumnHost {
public:
    virtual ~ColumnHost() = default;
    // Column keys, "#0" first, in table order.
    virtual QStringList column_keys() const = 0;
    virtual QString column_heading(const QString& key) const = 0;
    virtual int column_width(const QString& key) const = 0;
    // 0 hides the column.
    virtual void set_column_width(const QString& key, int width) = 0;
    // The width of the table's visible area.
    virtual int table_width() const = 0;
    virtual void set_row_height(int px) = 0;
    virtual void set_status(const QString& text) = 0;
};

class ColumnMemory : public QObject {
    Q_OBJECT
public:
    // save: writes the whole uistate map (not called in preview). timers: nullptr = the loop's.
    ColumnMemory(ColumnHost& host, Json& ui, std::function<void()> save, Timers* timers = nullptr,
                 QObject* parent = nullptr);
    ~ColumnMemory() override;

    // Applies the widths of the build (defaults: key → default width, "#0" first). Columns of
    // the host without a default keep their width.
    void restore_widths(const QList<QPair<QString, int>>& defaults);
    // `_build_colvis`: fills the column menu and hides the unchecked columns without saving.
    void build_menu(QMenu* menu);
    // The title column cannot be hidden. The menu's check mark follows.
    void apply_colvis(const QString& key, bool shown, bool save = true);
    // Shows every hidden column, then saves once.
    void colvis_all();
    // The widths of the build's defaults again (hidden columns stay hidden), fits the title.
    void reset_widths();
    // After a heading-edge drag.
    void col_resized(const QString& key);
    // The table's visible area changed size: fit 250 ms later (a pending fit is cancelled).
    void schedule_fit(int ms = TITLE_FIT_DEBOUNCE_MS);
    void autofit_title();
    bool shown(const QString& key) const;
    // `main_cols`, `col_vis` and `colfit_ver` into ui. A hidden column's width is the one it
    // gets when shown again. Widths of columns the table no longer has survive.
    void save_into(Json& ui) const;

private:
    // save_into(ui_), then the whole map; failures are recorded quietly.
    void save_state();
    int remembered_width(const QString& key) const;

    ColumnHost& host_;
    Json& ui_;
    std::function<void()> save_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;
    QHash<QString, bool> shown_;
    QHash<QString, int> remembered_;
    QHash<QString, int> defaults_;
    QPointer<QMenu> menu_;
    int fit_seq_ = 0;
};

// --- The divider ------------------------------------------------------------------------------

class SashMemory : public QObject {
    Q_OBJECT
public:
    // The splitter's first handle is the divider; its position is the left widget's width.
    SashMemory(QSplitter* split, Json& ui, std::function<void()> save, Timers* timers = nullptr,
               QObject* parent = nullptr);
    ~SashMemory() override;

    // The first application 250 ms after this call, then the re-applications.
    void start();
    // A left-button release on the divider: store 80 ms later.
    void on_release();
    // Once a second from the scheduler tick.
    void autosave();
    bool restored() const { return restored_; }
    // `main_sash_frac` into ui when the position can be stored and the divider counts as
    // restored (before that the stored position is the one being applied).
    void save_into(Json& ui) const;

private:
    void restore_step(int step, int size_tries);
    void set_position(int pos);
    int pane_width() const;
    int position() const;

    QPointer<QSplitter> split_;
    Json& ui_;
    std::function<void()> save_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;
    bool restored_ = false;
};

}  // namespace tamarisk
