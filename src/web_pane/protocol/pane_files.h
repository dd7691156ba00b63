#pragma once
// The files through which the main process and the browser pane talk. Both sides share no
// memory, socket or pipe: every command, answer and report is a small file in the data folder.
// Single-record files are always written whole (temporary sibling + rename), so a poller never
// reads half a file; webdiag.txt and errors.log are appended.
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"

namespace tamarisk::pane {

// File names in the data folder.
inline constexpr char WEBNAV[] = "webnav.txt";
inline constexpr char WEBCMD[] = "webcmd.txt";
inline constexpr char WEBCMD_ACK[] = "webcmd_ack.txt";
inline constexpr char WEBWATCH[] = "webwatch.txt";
inline constexpr char WEBQUICK[] = "webquick.txt";
inline constexpr char WEBGONE[] = "webgone.txt";
inline constexpr char WEBBID[] = "webbid.txt";
inline constexpr char WEBDEL[] = "webdel.txt";
inline constexpr char WEBPING[] = "webping.txt";
inline constexpr char WEBURL[] = "weburl.txt";
inline constexpr char WEBSHOWN[] = "webshown.txt";
inline constexpr char WEBWIN[] = "webwin.txt";  // "<pid> <window id>", written with webshown.txt
inline constexpr char WEBBLOCKED[] = "webblocked.txt";
inline constexpr char WEBDIAG[] = "webdiag.txt";
inline constexpr char HELP_SHOWN[] = "netfx_help_shown.txt";

// Window titles of the pane.
inline constexpr char FRONT_TITLE[] = "CR_WEBPANE_8731";
inline constexpr char FETCH_TITLE[] = "CR_FETCH_HIDDEN";

// Exit codes of the pane process.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ENGINE_GONE = 3;  // the browser engine crashed; the host rebuilds the pane
inline constexpr int EXIT_NOT_SHOWN = 4;    // front window not shown within 20 s of the loop's start
inline constexpr int EXIT_NO_ENGINE = 5;    // the engine cannot start at all; never relaunched

// Tokens that become part of a file name or travel back in an answer: 1 to 40 characters of
// 0-9A-Za-z_-. Anything else could reach outside the data folder or forge another answer.
bool valid_token(const QString& token);

// webbid_<token>.txt, webq_<token>.req / .txt (token must be valid).
QString bid_file_name(const QString& token);
QString qcheck_request_name(const QString& token);
QString qcheck_answer_name(const QString& token);

// The file's text with surrounding whitespace stripped; "" when missing or unreadable.
QString _read(const QString& path);
// JSON of a file; nullopt when missing, unreadable or not JSON.
std::optional<Json> read_json_file(const QString& path);
// Writes a single-record file whole (temporary sibling + rename). Truncating a file is writing
// it empty. Returns false and the reason in *err on failure.
bool write_record(const QString& path, const QByteArray& bytes, QString* err = nullptr);
bool write_record(const QString& path, const QString& text, QString* err = nullptr);

// Main side: the per-token result if it exists, else the shared webbid.txt, else "" (the caller
// checks the first line against its token).
QString read_bid_result(const QString& token, const QString& base);
// The text after the first line when the first line equals the token and the rest is not empty.
std::optional<QString> token_record_body(const QString& text, const QString& token);
// True when since is 0, the modification time cannot be read, or it is no earlier than
// since - slack seconds.
bool _fresh_enough(const QString& path, double since, double slack = 2.0);
// JSON object of webquick.txt / webgone.txt when its "ts" is younger than max_age_s at now.
std::optional<Json> read_fresh_ts(const QString& path, double max_age_s, double now);
// webping.txt answer for this token.
std::optional<Json> read_ping_answer(const QString& path, const QString& token);

// Pane side: "<token>\n<text>" into webbid_<token>.txt, then into webbid.txt. A failure on one
// file is reported through on_error(tag, message) and does not stop the other. Returns true
// when both were written.
using WriteErrorFn = std::function<void(const QString& tag, const QString& message)>;
bool _write_bid_out(const QString& data_folder, const QString& token, const QString& text,
                    WriteErrorFn on_error = nullptr);

// webnav.txt is only ever followed to about:blank or an http(s) address.
bool allowed_nav_target(const QString& url);

}  // namespace tamarisk::pane
