/*
 * Turns the layout kept in a shared Json map into column widths and a divider position, and writes
 * the live values back into it. The free functions do the arithmetic without touching a widget;
 * the two classes feed them live sizes, act on the answer, update the map and then call the save
 * callback. restore_widths has to run before build_menu, which reads the widths then in force and
 * the recorded defaults to learn what a hidden column gets back. For the divider, start() begins a
 * timed chain, and until it sets restored_ neither autosave nor save_into writes a position. Both
 * classes hold the map by reference, so it must outlive them.
 */
#include "ui/window_state.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QSplitter>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/errors.h"
#include "core/workers.h"
#include "watch/table_cells.h"

namespace tamarisk {
namespace {

constexpr int WIDTH_WHEN_NONE = 80;  // a column without a default or remembered width
constexpr int SHOWN_MIN_WIDTH = 20;  // a column shown again is never narrower
constexpr int TITLE_FIT_SLACK = 8;   // the table's frame and the last column's edge
constexpr int TITLE_FIT_STEP = 4;    // smaller changes would only make the title flicker
// Delay of the title fit after a column is shown or hidden.
constexpr int COLVIS_FIT_MS = 50;
// Columns that cannot be hidden.
const QStringList COLVIS_FIXED = {QString::fromLatin1(col::TITLE)};

// Four decimals: 400 of 1200 px is stored as 0.3333.
double round4(double f) {
    return std::round(f * 10000.0) / 10000.0;
}

// Both ends are excluded. NaN fails both comparisons and so is out of range too.
bool fraction_in_range(double f) {
    return f > SASH_MIN_FRAC && f < SASH_MAX_FRAC;
}

// A stored width, or nullopt when it is not a positive number.
std::optional<int> stored_width(const Json& cols, const QString& key) {
    if (!cols.is_object()) return std::nullopt;
    auto it = cols.find(key.toStdString());
    if (it == cols.end() || !it->is_number()) return std::nullopt;
    const double w = it->get<double>();
    // Checked before rounding, because lround has no defined result for NaN, infinity or a value
    // too large for long. 79.6 gives 80, while 0.6 is refused rather than rounded up to 1.
    if (!std::isfinite(w) || w < 1 || w > 100000) return std::nullopt;
    return int(std::lround(w));
}

bool is_fixed(const QString& key) {
    return COLVIS_FIXED.contains(key);
}

}  // namespace

// The disk is asked on each call, so the answer turns empty as soon as the folder is gone.
QString scout_tool_dir(const Json& ui) {
    if (!ui.is_object()) return {};
    const auto it = ui.find(UI_SCOUT_TOOL_DIR);
    if (it == ui.end() || !it->is_string()) return {};
    const QString raw = json_qstr(*it).trimmed();
    if (raw.isEmpty() || !QDir::isAbsolutePath(raw)) return {};
    const QFileInfo fi(QDir::cleanPath(raw));
    return fi.isDir() ? fi.absoluteFilePath() : QString();
}

// --- Rules ------------------------------------------------------------------------------------

QHash<QString, int> widths_at_build(Json& ui, const QList<QPair<QString, int>>& defaults) {
    // Widths stored under another version are ignored as a whole. Only the stamp changes here;
    // main_cols keeps its old numbers until save_into replaces them.
    const bool use_stored = jint(ui, "colfit_ver", 0) == COLFIT_VERSION;
    if (!use_stored) ui["colfit_ver"] = COLFIT_VERSION;
    static const Json none = Json::object();
    // The contains() test keeps operator[] from adding a null main_cols to ui.
    const Json& cols = use_stored && ui.contains("main_cols") ? ui["main_cols"] : none;
    QHash<QString, int> out;
    for (const auto& [key, def] : defaults) {
        int w = stored_width(cols, key).value_or(def);
        if (key == QLatin1String(col::IMAGE)) w = std::max(IMAGE_COLUMN_WIDTH, w);
        if (key == QLatin1String(col::EXT)) w = std::max(def, w);
        out.insert(key, w);
    }
    return out;
}

QHash<QString, int> fit_title(const QHash<QString, int>& widths, int table_width) {
    QHash<QString, int> out;
    if (table_width <= SQUEEZE_MIN_WIDTH) return out;
    const QString title = QString::fromLatin1(col::TITLE);
    int others = 0;
    // Hidden columns arrive with width 0 and take no room; a negative width counts as 0 too.
    for (auto it = widths.begin(); it != widths.end(); ++it)
        if (it.key() != title) others += std::max(0, it.value());
    // What the title lacks to reach its minimum. In a 600 px table with memo 150, seller 100 and
    // 200 px of other columns, the title has 600 - 450 - 8 = 142, so 58 is missing. Memo pays
    // first and can spare 90, so it drops to 92, seller stays at 100, and the title gets exactly
    // 200.
    int shortfall = TITLE_MIN_WIDTH - (table_width - others - TITLE_FIT_SLACK);
    for (const char* giver : {col::MEMO, col::SELLER}) {
        if (shortfall <= 0) break;
        const QString key = QString::fromLatin1(giver);
        if (!widths.contains(key)) continue;
        const int w = widths.value(key);
        // This also skips a hidden giver, whose width is 0, so a fit does not bring a hidden
        // column back.
        if (w <= SQUEEZE_MIN_WIDTH) continue;
        const int give = std::min(shortfall, w - SQUEEZE_MIN_WIDTH);
        out.insert(key, w - give);
        shortfall -= give;
        others -= give;
    }
    // When both givers are used up the title still gets its minimum, and the columns together may
    // then be wider than the table.
    const int want = std::max(TITLE_MIN_WIDTH, table_width - others - TITLE_FIT_SLACK);
    // The step applies to the title alone: a narrowed memo or seller is returned even when the
    // title is left out.
    if (std::abs(want - widths.value(title, 0)) > TITLE_FIT_STEP) out.insert(title, want);
    return out;
}

// A collapsed pane is refused by the range test: position 0 of 1200 gives 0.0 and so nullopt, and
// the callers then leave the stored value as it is.
std::optional<double> sash_fraction(int pos, int width) {
    if (width <= 1) return std::nullopt;
    const double f = double(pos) / double(width);
    if (!fraction_in_range(f)) return std::nullopt;
    return round4(f);
}

// Tells only that a position is present, not that it is usable: a main_sash_frac of 0.99 counts
// here, while stored_sash_fraction answers nullopt for it.
bool has_stored_sash(const Json& ui) {
    if (jhas(ui, "main_sash_frac")) return true;
    auto it = ui.find("main_sash");
    return it != ui.end() && it->is_array() && !it->empty() && (*it)[0].is_number();
}

std::optional<double> stored_sash_fraction(const Json& ui, int width) {
    if (!ui.is_object()) return std::nullopt;
    if (jhas(ui, "main_sash_frac")) {
        // An unreadable value is no position at all; the older form is only for files without it.
        const double f = jnum(ui, "main_sash_frac", -1);
        return fraction_in_range(f) ? std::optional<double>(f) : std::nullopt;
    }
    if (!has_stored_sash(ui) || width <= 1) return std::nullopt;
    // The older form depends on the present width: 480 px reads as 0.4 in a 1200 px pane and as
    // 0.48 in a 1000 px one.
    const double px = ui.at("main_sash").at(0).get<double>();
    if (!std::isfinite(px)) return std::nullopt;
    const double f = px / double(width);
    return fraction_in_range(f) ? std::optional<double>(f) : std::nullopt;
}

// --- The table's columns -----------------------------------------------------------------------

ColumnMemory::ColumnMemory(ColumnHost& host, Json& ui, std::function<void()> save, Timers* timers,
                           QObject* parent)
    : QObject(parent), host_(host), ui_(ui), save_(std::move(save)) {
    // Timers passed in stay the caller's and must outlive this object; own ones are made only when
    // none are given.
    if (!timers) own_timers_ = std::make_unique<QtTimers>(this);
    timers_ = timers ? timers : own_timers_.get();
}

ColumnMemory::~ColumnMemory() = default;

void ColumnMemory::restore_widths(const QList<QPair<QString, int>>& defaults) {
    // Recorded outside the try, so build_menu and reset_widths have the defaults even when the
    // widths could not be applied.
    defaults_.clear();
    for (const auto& [key, def] : defaults) defaults_.insert(key, def);
    try {
        const QHash<QString, int> widths = widths_at_build(ui_, defaults);
        // Columns the user has hidden get their width here as well; build_menu remembers it and
        // only then sets them to 0.
        for (const QString& key : host_.column_keys())
            if (widths.contains(key)) host_.set_column_width(key, widths.value(key));
    } catch (const std::exception& e) {
        quiet(QStringLiteral("restore_widths"), e);
    }
}

void ColumnMemory::build_menu(QMenu* menu) {
    if (!menu) return;
    menu_ = menu;
    // Drops the entries of an earlier build, so a second call does not list the columns twice.
    menu->clear();
    const QStringList keys = host_.column_keys();
    const Json vis = ui_.contains("col_vis") && ui_["col_vis"].is_object() ? ui_["col_vis"] : Json::object();
    for (const QString& key : keys) {
        // Must be read before the loop at the end hides columns. A column already at 0 falls back
        // to the image width or its default, and without a default to 80.
        const int w = host_.column_width(key);
        if (w > 0)
            remembered_.insert(key, w);
        else if (key == QLatin1String(col::IMAGE))
            remembered_.insert(key, IMAGE_COLUMN_WIDTH);
        else
            remembered_.insert(key, defaults_.value(key, WIDTH_WHEN_NONE));
        const QByteArray k = key.toUtf8();
        // A column without a readable entry counts as shown, so one that is new to the table
        // appears. A stored false for a fixed column is overruled.
        shown_.insert(key, is_fixed(key) || jopt_bool(vis, k.constData()).value_or(true));

        const bool fixed = is_fixed(key);
        QAction* a =
            menu->addAction(fixed ? QString::fromUtf8(COLVIS_TITLE_ITEM) : host_.column_heading(key));
        a->setData(key);
        a->setCheckable(true);
        a->setChecked(shown_.value(key));
        a->setEnabled(!fixed);
        // Connected after setChecked, so restoring a check mark does not run apply_colvis and
        // save.
        if (!fixed)
            connect(a, &QAction::toggled, this,
                    [this, key](bool on) { run_callback([&] { apply_colvis(key, on); }); });
    }
    menu->addSeparator();
    connect(menu->addAction(QString::fromUtf8(COLVIS_ALL_TEXT)), &QAction::triggered, this,
            [this] { run_callback([this] { colvis_all(); }); });
    connect(menu->addAction(QString::fromUtf8(COLVIS_RESET_TEXT)), &QAction::triggered, this,
            [this] { run_callback([this] { reset_widths(); }); });
    // shown_ is already false for these columns, but the hiding branch of apply_colvis does not
    // look at the previous state and still sets the width to 0. Nothing is saved, since this state
    // was just read from ui_.
    for (const QString& key : keys)
        if (!shown_.value(key)) apply_colvis(key, false, false);
}

void ColumnMemory::apply_colvis(const QString& key, bool shown, bool save) {
    if (!shown && is_fixed(key)) return;
    // Taken before shown_ changes; further down it tells a column coming back from one that is
    // already visible.
    const bool was_shown = this->shown(key);
    shown_.insert(key, shown);
    if (menu_) {
        for (QAction* a : menu_->actions()) {
            if (a->data().toString() != key) continue;
            // Without the blocker setChecked would emit toggled and enter this method again
            // through the menu's connection.
            const QSignalBlocker block(a);
            a->setChecked(shown);
        }
    }
    const int current = host_.column_width(key);
    if (!shown) {
        // Hiding an already hidden column must not replace its remembered width with 0.
        if (current > 0) remembered_.insert(key, current);
        host_.set_column_width(key, 0);
    } else if (!was_shown || current <= 0) {
        // Reached only by a column that was hidden or has no width; a visible one keeps the width
        // it has. A remembered 12 comes back as 20.
        host_.set_column_width(key, std::max(SHOWN_MIN_WIDTH, remembered_width(key)));
    }
    if (key == QLatin1String(col::IMAGE)) host_.set_row_height(shown ? ROW_HEIGHT : ROW_HEIGHT_NO_IMAGE);
    schedule_fit(COLVIS_FIT_MS);
    if (save) save_state();
}

// The columns are shown without saving and their fit requests supersede one another, so the whole
// batch ends in one save and one fit.
void ColumnMemory::colvis_all() {
    for (const QString& key : host_.column_keys())
        if (!shown(key)) apply_colvis(key, true, false);
    save_state();
}

void ColumnMemory::reset_widths() {
    for (const QString& key : host_.column_keys()) {
        // The title's width follows from the others in autofit_title; a column without a default
        // keeps its width.
        if (key == QLatin1String(col::TITLE) || !defaults_.contains(key)) continue;
        const int def = defaults_.value(key);
        // Giving a hidden column a width would make it visible, so its default is only remembered
        // for later.
        if (shown(key))
            host_.set_column_width(key, def);
        else
            remembered_.insert(key, def);
    }
    // Run directly rather than scheduled, so that save_state stores the fitted title width.
    autofit_title();
    save_state();
    host_.set_status(QString::fromUtf8(COLVIS_RESET_STATUS));
}

// Which heading was dragged does not matter, as the title is computed again from all current
// widths. Dragging the title's own edge is therefore undone when it leaves the fitted width by
// more than TITLE_FIT_STEP.
void ColumnMemory::col_resized(const QString&) {
    autofit_title();
    save_state();
}

// No timer is stopped; a call takes a new number, and a timer that finds a newer one does nothing.
// With calls at 0 and 100 ms and a 250 ms delay, the first wakes at 250 and leaves, the second
// fits at 350.
void ColumnMemory::schedule_fit(int ms) {
    const int seq = ++fit_seq_;
    QPointer<ColumnMemory> self(this);
    timers_->after(ms, [self, seq] {
        if (self && self->fit_seq_ == seq) self->autofit_title();
    });
}

void ColumnMemory::autofit_title() {
    try {
        QHash<QString, int> widths;
        // All widths are read before the first one is set, so the fit works on one consistent set.
        for (const QString& key : host_.column_keys()) widths.insert(key, host_.column_width(key));
        const QHash<QString, int> changed = fit_title(widths, host_.table_width());
        for (auto it = changed.begin(); it != changed.end(); ++it)
            host_.set_column_width(it.key(), it.value());
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_autofit_title"), e);
    }
}

// Until build_menu has filled shown_, every column counts as shown.
bool ColumnMemory::shown(const QString& key) const {
    return shown_.value(key, true);
}

// The result is at least 1, so a width saved for a hidden column is one that stored_width accepts.
int ColumnMemory::remembered_width(const QString& key) const {
    const int w = remembered_.value(key, 0);
    return w > 0 ? w : WIDTH_WHEN_NONE;
}

void ColumnMemory::save_into(Json& ui) const {
    // Copies of what ui holds, changed per column and moved back at the end, so entries of columns
    // not in the table are kept.
    Json cols = ui.contains("main_cols") && ui["main_cols"].is_object() ? ui["main_cols"] : Json::object();
    Json vis = ui.contains("col_vis") && ui["col_vis"].is_object() ? ui["col_vis"] : Json::object();
    for (const QString& key : host_.column_keys()) {
        const int w = host_.column_width(key);
        const std::string k = key.toStdString();
        // A hidden column is 0 wide on screen; storing that would lose its width, because the next
        // start reads 0 as unusable and takes the default.
        cols[k] = shown(key) && w > 0 ? w : remembered_width(key);
        vis[k] = shown(key);
    }
    ui["main_cols"] = std::move(cols);
    ui["col_vis"] = std::move(vis);
    ui["colfit_ver"] = COLFIT_VERSION;
}

void ColumnMemory::save_state() {
    try {
        save_into(ui_);
        // Without a callback the map is still updated, only not written out.
        if (save_) save_();
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_save_main_uistate"), e);
    }
}

// --- The divider ------------------------------------------------------------------------------

SashMemory::SashMemory(QSplitter* split, Json& ui, std::function<void()> save, Timers* timers,
                       QObject* parent)
    : QObject(parent), split_(split), ui_(ui), save_(std::move(save)) {
    if (!timers) own_timers_ = std::make_unique<QtTimers>(this);
    timers_ = timers ? timers : own_timers_.get();
}

SashMemory::~SashMemory() = default;

// split_ becomes null when the splitter is destroyed; the width 0 then makes sash_fraction refuse,
// so nothing is stored.
int SashMemory::pane_width() const {
    return split_ ? split_->width() : 0;
}

int SashMemory::position() const {
    if (!split_) return 0;
    const QList<int> sizes = split_->sizes();
    return sizes.isEmpty() ? 0 : sizes[0];
}

// split_ must not be null here; restore_step checks it first.
void SashMemory::set_position(int pos) {
    QList<int> sizes = split_->sizes();
    if (sizes.size() < 2) return;
    int both = sizes[0] + sizes[1];
    // A splitter not laid out yet reports no sizes; it will share its width when it is.
    if (both <= 0) both = std::max(0, split_->width() - split_->handleWidth());
    // The sizes exclude the handle; the position counts from the pane's left edge like the width.
    sizes[0] = std::clamp(pos, 0, both);
    // The second pane takes the rest, so the sum stays the same: 1200 px with position 480 becomes
    // 480 and 720.
    sizes[1] = both - sizes[0];
    split_->setSizes(sizes);
}

void SashMemory::start() {
    QPointer<SashMemory> self(this);
    timers_->after(SASH_REAPPLY_MS[0], [self] {
        if (self) self->restore_step(0, 0);
    });
}

// A call either ends the chain, waits again for a width, or places the divider and books the next
// step. step indexes SASH_REAPPLY_MS; size_tries counts the waits of the whole chain and does not
// start over with a new step.
void SashMemory::restore_step(int step, int size_tries) {
    if (!split_) return;
    QPointer<SashMemory> self(this);
    try {
        // Before the pane has a width the older pixel form cannot become a fraction, so the
        // width is awaited whenever either form is stored.
        if (!has_stored_sash(ui_)) {
            // With nothing stored there is nothing to protect, so autosave may write from now on.
            restored_ = true;
            return;
        }
        const int width = pane_width();
        if (width <= 1) {
            // Gives up after 30 waits of 200 ms, about 6 seconds in all.
            if (size_tries >= SASH_SIZE_TRIES) {
                restored_ = true;
                return;
            }
            timers_->after(SASH_SIZE_RETRY_MS, [self, step, size_tries] {
                if (self) self->restore_step(step, size_tries + 1);
            });
            return;
        }
        // Read again at each step: once on_release has stored a drag, the remaining steps apply
        // that position instead of undoing it.
        const auto frac = stored_sash_fraction(ui_, width);
        if (!frac) {
            restored_ = true;
            return;
        }
        set_position(int(std::lround(*frac * width)));
        // From now on the stored place holds; the window's own 3 : 2 default no longer follows resizes.
        split_->setProperty(DIVIDER_PLACED, true);
        if (step + 1 >= SASH_REAPPLY_COUNT) {
            restored_ = true;
            return;
        }
        // The table holds moments since start(), the timer needs the gap: from step 0 to step 1 it
        // is 900 - 250 = 650 ms.
        const int wait = std::max(50, SASH_REAPPLY_MS[step + 1] - SASH_REAPPLY_MS[step]);
        timers_->after(wait, [self, step, size_tries] {
            if (self) self->restore_step(step + 1, size_tries);
        });
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_restore_sash"), e);
    }
}

// Not held back by restored_, so a drag during the restore counts. The position is read when the
// timer fires, not at the release.
void SashMemory::on_release() {
    QPointer<SashMemory> self(this);
    timers_->after(SASH_RELEASE_SAVE_MS, [self] {
        if (!self) return;
        try {
            const auto frac = sash_fraction(self->position(), self->pane_width());
            if (!frac) return;
            self->ui_["main_sash_frac"] = *frac;
            if (self->save_) self->save_();
        } catch (const std::exception& e) {
            quiet(QStringLiteral("_save_sash"), e);
        }
    });
}

void SashMemory::autosave() {
    if (!restored_) return;
    try {
        const auto frac = sash_fraction(position(), pane_width());
        if (!frac) return;
        // Keeps small shifts from causing a write every second. In a 1200 px pane a move of 3 px
        // (0.0025) is ignored and one of 4 px (0.0033) is stored. Without a stored fraction the
        // position is written in any case.
        if (jhas(ui_, "main_sash_frac") &&
            std::abs(*frac - jnum(ui_, "main_sash_frac", -1)) <= SASH_AUTOSAVE_DELTA)
            return;
        ui_["main_sash_frac"] = *frac;
        if (save_) save_();
    } catch (const std::exception& e) {
        quiet(QStringLiteral("_autosave_sash"), e);
    }
}

void SashMemory::save_into(Json& ui) const {
    if (!restored_) return;
    // A position that cannot be stored leaves the value in ui untouched.
    if (const auto frac = sash_fraction(position(), pane_width())) ui["main_sash_frac"] = *frac;
}

}  // namespace tamarisk
