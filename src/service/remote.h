#pragma once
// The phone remote: pairing with the maker's relay, the PC token in remote.json, the state
// summary pushed every 20 s and the phone's commands that come back with each push. The PC and
// the phone never talk directly; bidding stays with the snipe engine on this PC.
//
// The relay calls block and are for worker threads; everything else runs on the event loop.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/timers.h"
#include "snipe/reservation.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

inline constexpr char REMOTE_FILE[] = "remote.json";
constexpr int REMOTE_TICK_MS = 20000;  // from the start of one push to the next
constexpr int REMOTE_IDLE_MS = 60000;  // look again for a token this often
constexpr int REMOTE_RESULT_LINES = 5;
constexpr int REMOTE_REASON_CHARS = 60;

// Time-outs of the relay's actions, seconds.
constexpr double REMOTE_PAIR_START_S = 10.0;
constexpr double REMOTE_PAIR_STATUS_S = 8.0;
constexpr double REMOTE_UNPAIR_S = 8.0;
constexpr double REMOTE_PUSH_S = 10.0;

// The relay's address and the page the phone opens.
QString remote_api_url();
QString remote_pair_page();
// The pairing page with "?c=" and the code (the code is checked to be digits first).
QString remote_pair_url(const QString& code);

// remote.json: the PC token (a secret: never logged) and the optional account key.
QString remote_file_path();
QString remote_token();        // "" when none or the file cannot be read
QString remote_account_key();  // "" when none
// Replaces the token; the account key stays. The file is written whole with mode 0600.
bool store_remote_token(const QString& token);
// Forgets the token (the account key stays).
bool forget_remote_token();

// `_remote_paired`: On, Off (not paired or no token), Unknown (the relay could not be read).
enum class Paired { On, Off, Unknown };

struct PairStartAnswer {
    bool ok = false;
    QString token;
    QString code;
    QString reason;  // on failure, at most 60 characters, plain text
};

// The relay's answers as read: the body as an object (nullopt when it is not a JSON object),
// then what each action makes of it. An answer that could not be had is nullopt; `error` says
// why for the pairing window.
std::optional<Json> relay_answer_object(const QByteArray& body);
Paired read_pair_status(const std::optional<Json>& answer);
PairStartAnswer read_pair_start(const std::optional<Json>& answer, const QString& error);
// The phone's commands in the answer to a state push; empty when there are none.
Json push_answer_cmds(const std::optional<Json>& answer);

// Blocking relay calls (worker threads only).
Paired remote_paired_call(const QString& token);
PairStartAnswer remote_pair_start_call(const QString& key);
void remote_unpair_call(const QString& token);
// The commands the phone left; empty on any failure.
Json remote_push_call(const QString& token, const Json& state);

// `_remote_state` from its inputs: the snipe list in order and the number of rows in the list.
Json remote_state_summary(const std::vector<Snipe>& records, int64_t watch_count);

// One command from the relay, checked before anything acts on it.
struct RemoteCmd {
    enum Kind { Set, Del, Ignore, Refused };
    Kind kind = Ignore;
    QString aid;  // valid (lower-cased) when Set or Del; for Refused only when it passed
    int64_t amount = 0;
    int64_t lead = 0;
    QString reason;  // Refused: why, in Japanese
};
RemoteCmd parse_remote_cmd(const Json& cmd);

// The QR code of a text: level M, one bool per module, row by row; nullopt when none can be made.
struct QrModules {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};
std::optional<QrModules> remote_qr_modules(const QString& text);
constexpr int QR_MODULE_PX = 7;
constexpr int QR_QUIET_MODULES = 3;
inline constexpr char QR_DARK[] = "#232936";
// `_remote_qr_png`: 7 px per module, a quiet zone of 3 modules, #232936 on white.
std::optional<QByteArray> _remote_qr_png(const QString& url);

// What applying the phone's commands and building the summary need of the program.
class RemoteActions {
public:
    virtual ~RemoteActions() = default;
    // The watch row's title, "" when the item is not in the list.
    virtual QString watch_title(const QString& aid) = 0;
    // Registration with the group kept, marked as coming from the phone.
    virtual ReserveResult register_snipe(const QString& aid, const QString& title, int64_t amount,
                                         int64_t lead) = 0;
    // Stops the runtime, removes the record, saves and redraws; false when there was none.
    virtual bool delete_snipe(const QString& aid) = 0;
    virtual void log_line(const QString& text) = 0;
    virtual const std::vector<Snipe>& snipes() = 0;
    virtual int64_t watch_count() = 0;
};

class Remote {
public:
    Remote(RemoteActions& actions, bool preview);
    ~Remote();

    // Seam (not owned; nullptr restores the real one).
    void set_timers(Timers* t);

    bool preview() const { return preview_; }
    Json _remote_state();
    // The periodic push; reschedules itself (a second call while one is scheduled is ignored).
    void _remote_tick();
    void _remote_apply_cmds(const Json& cmds);

    // Pushes that came back (tests wait on it).
    int pushes_done() const { return pushes_done_; }

private:
    void schedule(int ms);

    RemoteActions& actions_;
    bool preview_;
    QObject ctx_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;
    bool scheduled_ = false;
    int pushes_done_ = 0;
};

}  // namespace tamarisk
