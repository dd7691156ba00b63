/*
 * Leads the user to a reservation from three starting points: the selected row of the list, a
 * pasted address or id, and the item page open in the browser pane. Addresses pass through
 * site_item_id(), which accepts item pages of the site and yields a checked auction id. The list
 * opens the dialog here directly, while the other two hand their id to the reservation. A timer
 * keeps the page button in step with the shown page and with the record stored for it. The
 * callbacks in the links may be empty and are tested before use.
 */
#include "ui/reserve_ui.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/endpoints.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/workers.h"
#include "site/item_page.h"
#include "snipe/groups.h"
#include "snipe/snipe_record.h"
#include "snipe/snipe_store.h"
#include "ui/busy_choice.h"
#include "ui/prompts.h"
#include "ui/reserve_dialog.h"

namespace tamarisk {

namespace {

namespace text {
const char* const PREVIEW = "🧪 プレビュー中は予約できません（表示確認用モード）";
const char* const RESERVE_TITLE = "スナイプ予約";
const char* const SELECT_FIRST = "一覧で商品を選んでから予約してください。";
const char* const SELECT_FIRST_STATUS = "← 一覧で商品を選んでから押してください";
const char* const URL_TITLE = "URLからスナイプ予約";
const char* const URL_PROMPT =
    "ヤフオクの商品URL、またはオークションIDを貼り付けてください（Ctrl+V）。\n例：%1";
const char* const URL_ERROR = "URLエラー";
const char* const URL_NO_ID = "オークションIDを読み取れませんでした。";
const char* const URL_HOW = "商品ページのURL、または英数字のオークションIDを入れてください。";
const char* const URL_SCHEME = "http・https のアドレスだけ受け付けます（「%1:」のアドレスは使えません）。";
const char* const URL_HOST = "ヤフオクの商品ページのアドレスではありません（%1）。";
const char* const URL_NOT_ITEM =
    "ヤフオクの商品ページ（/jp/auction/オークションID）のアドレスではありません（%1）。";
const char* const URL_BAD_ID = "「%1」はオークションIDの形ではありません（英字1つまでと数字8〜12けた）。";
const char* const URL_NO_SCHEME = "アドレスは http:// か https:// から貼り付けてください。";
const char* const URL_ACCEPTED = "🔗 オークションID %1 を読み取りました。予約の画面を開きます";
const char* const PAGE_BUTTON = "📌 この商品を予約";
const char* const PAGE_EDIT = "✏ 予約を直す（予算 %1円）";
const char* const PAGE_BUSY = "✏ 入札の最中（予算を変える・やめる）";
const char* const PAGE_DONE = "この品は%1です";
const char* const PAGE_TITLE = "この商品を予約";
const char* const PAGE_NONE =
    "右のブラウザで、予約したいヤフオクの商品ページを開いてから押してください。\n"
    "（ウォッチリストに入れていない商品でも予約できます）";
}  // namespace text

constexpr char EXAMPLE_ID[] = "x123456789";
// Limits how much of a pasted address is repeated in a refusal, so a very long one can't blow up
// the box.
constexpr int SHOWN_TEXT_CHARS = 60;

// A blank title is replaced by the id, so the dialog has something to show.
QString title_or_id(const QString& title, const QString& aid) {
    const QString t = title.trimmed();
    return t.isEmpty() ? aid : t;
}

}  // namespace

namespace {

// The path of an item page: /jp/auction/<one segment>, with or without a closing slash.
bool is_item_path(const QString& path) {
    // The pattern has to cover the whole path: "/jp/auction/x123456789" and the same with a
    // closing slash match, but "/jp/auction/x123456789/more" does not. \z, unlike $, also refuses
    // a trailing line break.
    static const QRegularExpression re(QStringLiteral(R"(\A/jp/auction/[^/]+/?\z)"));
    return re.match(path).hasMatch();
}

}  // namespace

std::optional<QString> site_item_id(const QString& url) {
    const QUrl q(url.trimmed(), QUrl::StrictMode);
    if (!q.isValid()) return std::nullopt;
    const QString scheme = q.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    const Endpoints& ep = endpoints();
    const QString host = Endpoints::host_of(q.toString());
    // The host must be equal to one of the two known hosts; a name that merely begins or ends with
    // one of them is turned away.
    if (host.isEmpty() || (host != ep.item_host() && host != ep.main_host())) return std::nullopt;
    // Only an item page's own path names the item (never a query, a fragment or a user name):
    // any other page of the site that mentions an id is about something else.
    const QString path = q.path(QUrl::FullyDecoded);
    // The path was fully decoded first, so an encoded slash counts as a separator here and can't
    // hide a second segment inside the id.
    if (!is_item_path(path)) return std::nullopt;
    const QString id = extract_auction_id(path);
    if (id.isEmpty()) return std::nullopt;
    return valid_auction_id(id);
}

// Turns what the user pasted into an id or a reason for refusing it. The checks run from the
// general to the particular, so the reason names the first thing that is wrong.
ReserveTarget read_reserve_target(const QString& input) {
    const QString t = input.trimmed();
    // A bare id has to be tried first, since it has no scheme and would be refused below as an
    // unreadable address.
    if (auto id = valid_auction_id(t)) return {*id, {}};
    const QUrl q(t, QUrl::StrictMode);
    const QString scheme = q.scheme().toLower();
    // "host/path" without a scheme, or "javascript:…", "file:…" and the like.
    if (scheme.isEmpty()) {
        const QString lower = t.toLower();
        // Text that starts with a known host is clearly an address that lost its beginning, so the
        // user is told about the missing scheme rather than about a missing id.
        if (lower.startsWith(endpoints().item_host()) || lower.startsWith(endpoints().main_host()))
            return {{}, u(text::URL_NO_SCHEME)};
        return {{}, u(text::URL_NO_ID)};
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {{}, u(text::URL_SCHEME).arg(cut_chars(scheme, 20))};
    if (!q.isValid() || q.host().isEmpty()) return {{}, u(text::URL_NO_ID)};
    const QString host = Endpoints::host_of(q.toString());
    if (host != endpoints().item_host() && host != endpoints().main_host())
        return {{}, u(text::URL_HOST).arg(cut_chars(host, SHOWN_TEXT_CHARS))};
    // Scheme and host are known to be good by now, so a failure here comes from the path or from
    // the id in it; the lines below find out which.
    if (auto id = site_item_id(t)) return {*id, {}};
    const QString path = q.path(QUrl::FullyDecoded);
    if (!is_item_path(path))
        return {{},
                u(text::URL_NOT_ITEM)
                    .arg(cut_chars(path.isEmpty() ? QStringLiteral("/") : path, SHOWN_TEXT_CHARS))};
    // Splitting "/jp/auction/abc" at the slashes gives an empty part 0, "jp", "auction" and then
    // "abc" as part 3, the segment that should have been the id.
    return {{}, u(text::URL_BAD_ID).arg(cut_chars(path.section(QLatin1Char('/'), 3, 3), SHOWN_TEXT_CHARS))};
}

PageButtonState page_button_state(const QString& aid, const Snipe* record) {
    if (aid.isEmpty()) return {u(text::PAGE_BUTTON), false};
    if (!record) return {u(text::PAGE_BUTTON), true};
    // Tested before the firing time, because a finished record may have one as well and must not
    // be offered as a bid in progress.
    if (record->is_terminal()) return {u(text::PAGE_DONE).arg(record->status()), false};
    if (record->fired_at()) return {u(text::PAGE_BUSY), true};
    return {u(text::PAGE_EDIT).arg(group_digits(record->amount())), true};
}

ReserveUi::ReserveUi(ReserveUiLinks links, QObject* parent) : QObject(parent), links_(std::move(links)) {
    // The timer is only prepared here; the button stays as it is until start() has been called and
    // the first interval is over.
    page_timer_.setInterval(PAGE_BUTTON_REFRESH_MS);
    connect(&page_timer_, &QTimer::timeout, this, [this] { run_callback([this] { _refresh_page_btn(); }); });
}

ReserveUi::~ReserveUi() {
    // The dialog is a child of the window, not of this object, so it would otherwise stay open
    // after its opener is gone.
    if (dialog_) delete dialog_.data();
}

// Meant to be called once: a second call would connect the button again, and one click would then
// run its action twice.
void ReserveUi::start() {
    if (links_.page_button)
        connect(links_.page_button, &QPushButton::clicked, this,
                [this] { run_callback([this] { _add_snipe_from_page(); }); });
    page_timer_.start();
}

void ReserveUi::preview_refusal() {
    log(u(text::PREVIEW));
}

// Opens the dialog for the seed if there is one, else for the selected row, and returns without
// waiting for an answer. It gives nullptr when no valid id is found: silently for a seed, with an
// information box for the selection.
ReserveDialog* ReserveUi::_add_snipe_dialog(const std::optional<ReserveSeed>& seed) {
    ReserveDialogItem item;
    if (seed) {
        const auto aid = valid_auction_id(seed->id);
        if (!aid) return nullptr;
        const auto row = links_.watch_row ? links_.watch_row(*aid) : std::nullopt;
        item.aid = *aid;
        const QString row_title = row ? row->title.trimmed() : QString();
        // The title in the watch list is preferred to the seed's, and the id stands in when both
        // are blank.
        item.title = title_or_id(row_title.isEmpty() ? seed->title : row_title, *aid);
        // Here the seed comes first: a seed price of 0 with a row price of 1500 gives 1500, and
        // without a row it stays 0, which the dialog treats as unknown.
        item.ref_price = seed->price > 0 ? seed->price : (row ? row->price : 0);
    } else {
        const QStringList sel = links_.selected_ids ? links_.selected_ids() : QStringList{};
        // With several rows selected, the last one in the list of ids is taken.
        const auto aid = sel.isEmpty() ? std::nullopt : valid_auction_id(sel.last());
        if (!aid) {
            links_.prompts.info(links_.parent, u(text::RESERVE_TITLE), u(text::SELECT_FIRST));
            return nullptr;
        }
        const auto row = links_.watch_row ? links_.watch_row(*aid) : std::nullopt;
        item.aid = *aid;
        if (row) {
            item.title = title_or_id(row->title, *aid);
            item.ref_price = row->price;
        } else if (const Snipe* s = links_.groups.store().find(*aid)) {
            // A reservation made by address has no watch row: its record is the row the
            // 予約済み view shows (and the title a confirmation writes back).
            item.title = title_or_id(s->title(), *aid);
            // A negative price is turned into 0, so the dialog shows no price and skips its
            // question about ten times the price.
            item.ref_price = std::max<int64_t>(0, s->cur_price());
        } else {
            item.title = *aid;
        }
    }
    // One reservation dialog at a time: a new one replaces the old (cancelled).
    if (dialog_ && dialog_->isVisible()) dialog_->reject();
    // The dialog keeps references to the reservation, the groups, the uistate map and the prompts,
    // so these must outlive it.
    auto* d = new ReserveDialog(item,
                                ReserveDialogLinks{links_.reservation, links_.groups, links_.ui,
                                                   links_.save_ui, links_.prompts, links_.dir},
                                links_.parent);
    // The dialog deletes itself after closing, so a caller must not hold on to the returned
    // pointer beyond that.
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Updates the page button as soon as the dialog ends instead of at the next tick of the timer.
    connect(d, &QDialog::finished, this, [this] { _refresh_page_btn(); });
    dialog_ = d;
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

void ReserveUi::_snipe_selected_btn() {
    const QStringList sel = links_.selected_ids ? links_.selected_ids() : QStringList{};
    // Handled here with a status line and the bell, so a press without a selection doesn't bring
    // up the modal box of _add_snipe_dialog().
    if (sel.isEmpty()) {
        if (links_.status) links_.status(u(text::SELECT_FIRST_STATUS));
        if (links_.bell) links_.bell();
        return;
    }
    if (links_.cheer) links_.cheer();
    _add_snipe_dialog();
}

void ReserveUi::_add_snipe_from_url() {
    if (links_.preview) {
        preview_refusal();
        return;
    }
    QInputDialog box(links_.parent);
    box.setWindowTitle(u(text::URL_TITLE));
    box.setLabelText(u(text::URL_PROMPT).arg(endpoints().item_url(QString::fromLatin1(EXAMPLE_ID))));
    box.setInputMode(QInputDialog::TextInput);
    // Pre-filled with the address of the open page when that is an item page, and empty otherwise.
    box.setTextValue(_page_item_url());
    links_.prompts.run_dialog(box);
    // run_dialog() returns nothing, so the outcome has to be read from the box itself.
    if (box.result() != QDialog::Accepted) return;
    const QString typed = box.textValue().trimmed();
    // An empty entry that was accepted is treated like a cancel, without an error box.
    if (typed.isEmpty()) return;
    const ReserveTarget t = read_reserve_target(typed);
    if (!t.ok()) {
        links_.prompts.warn(links_.parent, u(text::URL_ERROR),
                            t.reason + QLatin1Char('\n') + u(text::URL_HOW));
        return;
    }
    if (links_.status) links_.status(u(text::URL_ACCEPTED).arg(t.id));
    links_.reservation._reserve_aid(t.id);
}

QString ReserveUi::_page_item_url() const {
    const QString url = links_.page_url ? links_.page_url().trimmed() : QString();
    // Gives back the address, not the id, because the input box above shows it to the user;
    // callers that need the id run site_item_id() on it again.
    return site_item_id(url) ? url : QString();
}

void ReserveUi::_add_snipe_from_page() {
    if (links_.preview) {
        preview_refusal();
        return;
    }
    const auto aid = site_item_id(_page_item_url());
    if (!aid) {
        links_.prompts.info(links_.parent, u(text::PAGE_TITLE), u(text::PAGE_NONE));
        return;
    }
    const Snipe* s = links_.groups.store().find(*aid);
    // A snipe that has fired but isn't finished gets the choice for a bid in progress instead of
    // the reservation. This is the same state in which the button shows its busy text.
    if (s && s->fired_at() && !s->is_terminal()) {
        _busy_choice(links_.reservation, *s, links_.parent);
        return;
    }
    links_.reservation._reserve_aid(*aid);
}

void ReserveUi::_refresh_page_btn() {
    if (!links_.page_button) return;
    const auto aid = site_item_id(_page_item_url());
    const Snipe* s = aid ? links_.groups.store().find(*aid) : nullptr;
    const PageButtonState st = page_button_state(aid.value_or(QString()), s);
    // This runs at every tick, so the button is touched only when its text or state really
    // changes, which avoids needless repainting.
    if (links_.page_button->text() != st.text) links_.page_button->setText(st.text);
    if (links_.page_button->isEnabled() != st.enabled) links_.page_button->setEnabled(st.enabled);
}

}  // namespace tamarisk
