#pragma once
// The window's ways to the reservation dialog: the selected row (Enter, the row menu), an
// auction URL or id pasted into the "🔗 URLから予約" box, and the item page open in the
// browser pane ("📌 この商品を予約" above it, whose text follows the item's reservation).
// Every id that arrives here passes the one auction-id validator; a URL counts only when it is
// an http(s) address of an item page on the auction site's hosts.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/json.h"
#include "snipe/reservation.h"

class QPushButton;
class QWidget;

namespace tamarisk {

class GroupBook;
class Prompts;
class ReserveDialog;

constexpr int PAGE_BUTTON_REFRESH_MS = 500;

// What was read from the URL box: the id, or why not (Japanese, for the error box).
struct ReserveTarget {
    QString id;      // valid auction id; empty when refused
    QString reason;  // the first line of the refusal ("" when accepted)
    bool ok() const { return !id.isEmpty(); }
};
// A bare auction id, or an item address of the auction site.
ReserveTarget read_reserve_target(const QString& text);
// The auction id of an item address of the auction site: http or https, the site's main or
// item host, the path /jp/auction/<id> with or without a closing slash (a query and a fragment
// may follow). nullopt for anything else, an id with more characters after it included.
std::optional<QString> site_item_id(const QString& url);

// The 📌 button as it should look.
struct PageButtonState {
    QString text;
    bool enabled = false;
};
// aid: the item page's id ("" = no item page); record: its reservation, if any.
PageButtonState page_button_state(const QString& aid, const Snipe* record);

struct ReserveUiLinks {
    QWidget* parent = nullptr;                  // the main window
    QPushButton* page_button = nullptr;         // "📌 この商品を予約"
    std::function<QString()> page_url;          // the pane's last reported address
    std::function<QStringList()> selected_ids;  // in selection order
    Reservation& reservation;
    GroupBook& groups;
    Json& ui;
    std::function<void()> save_ui;
    Prompts& prompts;
    // The watch row of an id (title, price), when the list has one.
    std::function<std::optional<WatchRowBrief>(const QString&)> watch_row;
    std::function<void(const QString&)> status;  // the status line
    std::function<void()> bell;
    std::function<void()> cheer;  // the mascot's cheer
    bool preview = false;
    QString dir;  // folder of scout_guide.json; "" = the data folder
};

class ReserveUi : public QObject {
    Q_OBJECT
public:
    explicit ReserveUi(ReserveUiLinks links, QObject* parent = nullptr);
    ~ReserveUi() override;

    // Joins the 📌 button and starts its refresh every 500 ms (the first one 500 ms from now).
    void start();

    // `_add_snipe_dialog`: the dialog for the seed, or for the last selected row without one.
    // Returns the dialog (shown, deleted when closed), or nullptr when none opened.
    ReserveDialog* _add_snipe_dialog(const std::optional<ReserveSeed>& seed = std::nullopt);
    // Enter in the table.
    void _snipe_selected_btn();
    // "🔗 URLから予約".
    void _add_snipe_from_url();
    // "📌 この商品を予約".
    void _add_snipe_from_page();
    // The pane's address when it is an item page of the auction site, else "".
    QString _page_item_url() const;
    // The 📌 button's text and state; the text is set only when it changes.
    void _refresh_page_btn();

    // The open dialog, if any.
    ReserveDialog* dialog() const { return dialog_; }

private:
    void preview_refusal();

    ReserveUiLinks links_;
    QPointer<ReserveDialog> dialog_;
    QTimer page_timer_;
};

}  // namespace tamarisk
