#pragma once
// Small helpers shared by every part of the practice site: the site clock, time and money
// texts, HTML and URL escaping, form bodies and JSON field readers that never throw.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

using Json = nlohmann::ordered_json;

// The program's browser User-Agent; direct reads must send exactly this.
extern const char* const PROGRAM_UA;

// Real wall time in epoch milliseconds.
int64_t real_now_ms();

// "2025-08-04T22:00:00+09:00" (Japan time) or "2025-08-04T13:00:00Z" (UTC).
std::string iso_time(int64_t ms, bool utc = false);
// "2025-08-04T22:00:00.123+09:00": bid records keep milliseconds.
std::string iso_time_ms(int64_t ms);
// Parses ISO 8601 with offset or Z (no offset = Japan time); -1 when unreadable.
int64_t parse_iso_ms(const std::string& text);
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form of the Date header.
std::string http_date(int64_t ms);
// The two older HTTP date forms, for time servers that answer in them.
std::string rfc850_date(int64_t ms);
std::string asctime_date(int64_t ms);
// "08/04 22:00" in Japan time.
std::string mmdd_hhmm(int64_t ms);

// "12,345"
std::string group_digits(int64_t v);
// The remaining-time wording of the watch list: "残り 2日5時間", "残り 3時間10分", "残り 7分",
// "まもなく終了", "終了".
std::string remain_text(int64_t ms_left);

std::string html_escape(const std::string& s);
// Compact JSON that can never close the script element it sits in.
std::string script_json(const Json& v);
// Quoted JavaScript string literal (JSON form, with < > & escaped).
std::string js_string(const std::string& s);

std::string url_encode(const std::string& s);
std::string url_decode(const std::string& s);
// application/x-www-form-urlencoded body or query string; a repeated key keeps the last value.
std::map<std::string, std::string> parse_form(const std::string& body);

// JSON readers: a missing or mistyped field gives the default.
std::string jstr(const Json& o, const char* key, const std::string& def = {});
int64_t jint(const Json& o, const char* key, int64_t def = 0);
double jnum(const Json& o, const char* key, double def = 0.0);
bool jbool(const Json& o, const char* key, bool def = false);
Json jobj(const Json& o, const char* key);  // an object, else {}
// Parses text; a discarded value (is_discarded()) when it is not JSON.
Json parse_json(const std::string& text);

// Digits only of a text ("12,500円" -> 12500); -1 when there are none or it overflows.
int64_t digits_of(const std::string& s);
// Lower-case ASCII copy.
std::string lower(std::string s);
bool contains(const std::string& hay, const std::string& needle);
bool starts_with(const std::string& s, const std::string& prefix);
std::vector<std::string> split(const std::string& s, char sep);

// Hex of n random bytes from the system's random source.
std::string random_hex(int n_bytes);
// Six random decimal digits.
std::string random_code6();
// HMAC-SHA256 as lower-case hex.
std::string hmac_hex(const std::string& key, const std::string& data);

}  // namespace sim
