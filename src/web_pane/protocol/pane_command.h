#pragma once
// The command grammar of webcmd.txt: a verb, a colon and colon-separated fields. The main
// process builds commands with the make_* functions; the pane parses them with parse_command.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tamarisk::pane {

enum class Verb { GetWatch, Sting, Bid, EndCheck, Ping, DelWatch, Reload, Scroll, Quit, Other };

// The reason codes of a burst; the main process reads them back (one table, one spelling).
namespace reason {
inline constexpr char ENGINE_DEAD[] = "engine_dead";
inline constexpr char REJECTED[] = "rejected";
inline constexpr char NO_MIN[] = "no_min";
inline constexpr char OVER_BUDGET[] = "over_budget";
inline constexpr char CONFIRM_ONLY[] = "confirm_only";
inline constexpr char CONFIRM_FAIL[] = "confirm_fail:";  // + the fill's answer
inline constexpr char FINAL_FAIL[] = "final_fail:";      // + the submit's answer
inline constexpr char SNIPED_FULL[] = "sniped_full";
inline constexpr char ENDED[] = "ended";
inline constexpr char ALREADY_HIGHEST[] = "already_highest";
inline constexpr char CONTINUE[] = "continue";
inline constexpr char NO_EXTEND[] = "no_extend";
inline constexpr char MAXBIDS[] = "maxbids";
inline constexpr char ERR[] = "ERR ";   // + the message
inline constexpr char OPEN[] = "open";  // end check: the auction is still running
}  // namespace reason

struct PaneCommand {
    Verb verb = Verb::Other;
    QString text;        // the command as read
    QStringList fields;  // verb first
    // False when the command has fewer fields than its minimum, or a token or auction id in
    // it is not valid: it is acknowledged and does nothing.
    bool usable = false;

    QString token;
    QString aid;
    int64_t amount = 0;    // sting: budget; bid: amount
    bool confirm = false;  // sting: full; bid: confirm
    int maxbids = 0;
    bool ext_known = false;
    QString tax;       // sting: the tax mark the main process knows ("込", "別", "0"; "" = unknown)
    QStringList aids;  // delwatch: the valid, non-empty ids
    int scroll_px = 0;
    double quit_time = 0;  // 0 = unreadable or empty ("counts as current")
};

// Minimum number of fields, verb included.
int min_fields(Verb v);
PaneCommand parse_command(const QString& text);

// Main side: command texts. Ids and tokens must already be valid.
QString make_getwatch(const QString& token);
// `tax`, when known, rides as an optional last field: a pane that does not know it ignores it.
QString make_sting(const QString& token, const QString& aid, int64_t budget, bool full, int maxbids,
                   bool ext_known, const QString& tax = {});
QString make_bid(const QString& token, const QString& aid, int64_t amount, bool confirm);
QString make_endcheck(const QString& token, const QString& aid);
QString make_ping(const QString& token);
QString make_delwatch(const QString& token, const QStringList& aids);
QString make_reload(int64_t ms);
QString make_scroll(int pixels, int64_t ms);
QString make_quit(int64_t seconds);
// The bid token: "<milliseconds since epoch>-<auction id>".
QString make_bid_token(int64_t epoch_ms, const QString& aid);
// The priority commands, which the command queue never overwrites before they are taken.
bool is_priority(const QString& command);

}  // namespace tamarisk::pane
