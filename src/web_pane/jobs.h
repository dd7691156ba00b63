#pragma once
// The jobs the command loop starts, each on its own thread.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "web_pane/fetch_claim.h"
#include "web_pane/item_state.h"
#include "web_pane/pane_core.h"
#include "web_pane/protocol/pane_command.h"

namespace tamarisk::pane {

// The sentence of the site's block page.
inline constexpr char BLOCK_TEXT[] = "ページは現在表示できません";

// Watch list (fetch window). The fetch claim `owner` was taken by the loop; the job releases it.
void _fetch_watchlist(PaneCore& c, WebWin& w, const QString& token, FetchClaim::Owner owner);
// Waits for the list now shown to finish rendering: the best page extract, or the latest
// answer when none had items (a login page is still reported); "" when nothing answered.
QString _fetch_one_page(PaneCore& c, WebWin& w);
// The removal waits for the fetch window itself (up to 60 s, then takes it anyway).
void _do_delwatch(PaneCore& c, const QString& token, const QStringList& aids);
// The quick read: the loop starts it when it could claim the fetch window (a pane without a
// fetch window answers "no_window").
void _quick_poll(PaneCore& c, FetchClaim::Owner owner);
// One step of the live un-watch detection on the front window, which shows `last_url`.
void _live_unwatch(PaneCore& c, WebWin& front, GoneMemory& mem, const QString& last_url, double now);

// Bidding and reading (front window, under _frontlock).
void _do_sting(PaneCore& c, const PaneCommand& cmd);
void _do_bid(PaneCore& c, const PaneCommand& cmd);
void _do_endcheck(PaneCore& c, const QString& token, const QString& aid);

// Question check (fetch window).
std::optional<std::pair<QString, QString>> _qcheck_pick(const QString& data_folder);
void _do_qcheck(PaneCore& c, WebWin& w, const QString& token, const QString& aid, FetchClaim::Owner owner);

// The ping answer.
void _ping(PaneCore& c, const QString& token);

}  // namespace tamarisk::pane
