/*
 * Converts between the plain values the site works with and the texts it sends or receives: times,
 * prices, HTML, JSON, URLs, forms and random or keyed hex. Times travel as epoch milliseconds; the
 * formatters break them down through utc_tm, and those for Japan time add JST_MS first. Form
 * parsing rests on split and url_decode, and js_string on script_json. The functions share
 * constant tables only, so no order of calls is needed.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim {

const char* const PROGRAM_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

namespace {

// Japan keeps no daylight saving time, so one fixed shift of 32,400,000 ms serves for every
// present-day date.
constexpr int64_t JST_MS = 9LL * 3600 * 1000;

std::tm utc_tm(int64_t ms) {
    // Rounds down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, the last second
    // of 1969, where plain division would give 0.
    time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm t{};
    gmtime_r(&secs, &t);
    return t;
}

// Indexed by tm_wday, where 0 is Sunday. Fixed English names keep the HTTP dates independent of
// the locale.
const char* const WDAY[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const WDAY_LONG[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MON[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// This clock follows system time adjustments and may step backwards, so it suits time stamps
// rather than measuring durations.
int64_t real_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(int64_t ms, bool utc) {
    // The shifted time is broken down as if it were UTC, which yields Japan's wall clock; the
    // suffix printed below must match the shift chosen here.
    std::tm t = utc_tm(utc ? ms : ms + JST_MS);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, utc ? "Z" : "+09:00");
    return buf;
}

std::string iso_time_ms(int64_t ms) {
    std::tm t = utc_tm(ms + JST_MS);
    char buf[48];
    // The double remainder keeps the fraction in 0 to 999 and in step with utc_tm's rounding: -1
    // ms gives (-1 + 1000) % 1000 = 999.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+09:00", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(((ms % 1000) + 1000) % 1000));
    return buf;
}

int64_t parse_iso_ms(const std::string& text) {
    int y, mo, d, h, mi, s;
    // All six fields are required, so a date alone or a time without seconds is unreadable.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    // 19 is the length of a fully padded "2025-08-04T22:00:00"; the fraction or offset starts
    // there.
    size_t pos = 19;
    int frac_ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
            // Digits after the third are read past but dropped, so the fraction is cut and not
            // rounded.
            if (digits < 3) frac_ms = frac_ms * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        // Scales short fractions to milliseconds: ".5" is read as 5 with one digit, then grows to
        // 50 and 500.
        for (; digits < 3; ++digits) frac_ms *= 10;
    }
    int64_t offset_ms = JST_MS;
    if (pos < text.size()) {
        char c = text[pos];
        if (c == 'Z' || c == 'z') {
            offset_ms = 0;
        } else if (c == '+' || c == '-') {
            int oh = 0, om = 0;
            // The minutes may be absent: "+09" is accepted and leaves om at 0.
            if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) < 1) return -1;
            // "-05:30" gives (18000 + 1800) * 1000 * -1 = -19,800,000.
            offset_ms = (oh * 3600LL + om * 60LL) * 1000 * (c == '-' ? -1 : 1);
        } else {
            return -1;
        }
    }
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever the machine's time zone, where mktime would apply
    // the local one. Subtracting the offset then gives the true instant: 09:00 at +09:00 is 00:00
    // UTC.
    int64_t secs = timegm(&t);
    return secs * 1000 + frac_ms - offset_ms;
}

std::string http_date(int64_t ms) {
    std::tm t = utc_tm(ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", WDAY[t.tm_wday], t.tm_mday,
                  MON[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string rfc850_date(int64_t ms) {
    std::tm t = utc_tm(ms);
    char buf[64];
    // tm_year counts from 1900, so 2025 is 125 and prints as 25.
    std::snprintf(buf, sizeof buf, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", WDAY_LONG[t.tm_wday], t.tm_mday,
                  MON[t.tm_mon], t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string asctime_date(int64_t ms) {
    std::tm t = utc_tm(ms);
    char buf[64];
    // The day is padded with a space, not a zero, as the asctime form requires.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", WDAY[t.tm_wday], MON[t.tm_mon], t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

std::string mmdd_hhmm(int64_t ms) {
    std::tm t = utc_tm(ms + JST_MS);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    return buf;
}

std::string group_digits(int64_t v) {
    bool neg = v < 0;
    // The sign is set aside so that only digits are counted for the commas.
    std::string d = std::to_string(neg ? -v : v);
    std::string out;
    int n = static_cast<int>(d.size());
    for (int i = 0; i < n; ++i) {
        out += d[i];
        int left = n - i - 1;
        // A comma follows a digit when a multiple of three digits remains: in 12345 three are left
        // after the 2, giving 12,345.
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return neg ? "-" + out : out;
}

std::string remain_text(int64_t ms_left) {
    if (ms_left <= 0) return "終了";
    int64_t s = ms_left / 1000;
    // Each unit is rounded down and only the two largest are shown. 11,400,000 ms is 11,400 s, so
    // 3 hours and 600 / 60 = 10 minutes; below 60 s all three are 0 and the last text is used.
    int64_t days = s / 86400, hours = (s % 86400) / 3600, mins = (s % 3600) / 60;
    if (days > 0) return "残り " + std::to_string(days) + "日" + std::to_string(hours) + "時間";
    if (hours > 0) return "残り " + std::to_string(hours) + "時間" + std::to_string(mins) + "分";
    if (mins > 0) return "残り " + std::to_string(mins) + "分";
    return "まもなく終了";
}

std::string html_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 16);
    // One pass over the input means the & of an entity just written is not escaped again. Both
    // quote kinds are covered, so the result fits quoted attributes as well as text.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string script_json(const Json& v) {
    // Outside strings JSON never holds < > &, so replacing them everywhere only touches strings.
    std::string raw = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 32);
    for (char c : raw) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

std::string js_string(const std::string& s) {
    return script_json(Json(s));
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 character becomes several escapes: ギ gives %E3%82%AE. The
    // unsigned type keeps c >> 4 within the hex table.
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string url_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            // An escape is decoded only when two hex digits follow; otherwise, as in "100%", the %
            // is kept as it is. The check also means stoi cannot throw.
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) &&
                   isxdigit((unsigned char)s[i + 2])) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> m;
    // Splitting comes before decoding, so an encoded & or = stays inside its value. Only the first
    // = separates: "a=b=c" gives a the value "b=c".
    for (const auto& part : split(body, '&')) {
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string::npos)
            m[url_decode(part)] = "";
        else
            m[url_decode(part.substr(0, eq))] = url_decode(part.substr(eq + 1));
    }
    return m;
}

std::string jstr(const Json& o, const char* key, const std::string& def) {
    if (!o.is_object()) return def;
    auto it = o.find(key);
    if (it == o.end()) return def;
    if (it->is_string()) return it->get<std::string>();
    // Lets ids sent as numbers be read as text; booleans, floats and null still give the default.
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return def;
}

int64_t jint(const Json& o, const char* key, int64_t def) {
    if (!o.is_object()) return def;
    auto it = o.find(key);
    if (it == o.end()) return def;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Converting a double outside the int64_t range is undefined, so large values are turned
        // away first. The cast below cuts towards zero: 2.9 gives 2.
        if (d > 9e15 || d < -9e15) return def;
        return static_cast<int64_t>(d);
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        // At most 17 characters means at most 17 digits, which fit in int64_t, so stoll cannot
        // overflow.
        if (s.empty() || s.size() > 17) return def;
        size_t i = (s[0] == '-') ? 1 : 0;
        if (i == s.size()) return def;
        for (size_t k = i; k < s.size(); ++k)
            if (!isdigit(static_cast<unsigned char>(s[k]))) return def;
        return std::stoll(s);
    }
    return def;
}

double jnum(const Json& o, const char* key, double def) {
    if (!o.is_object()) return def;
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return def;
    return it->get<double>();
}

bool jbool(const Json& o, const char* key, bool def) {
    if (!o.is_object()) return def;
    auto it = o.find(key);
    if (it == o.end()) return def;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<int64_t>() != 0;
    return def;
}

// Returns a copy, so changes to the result do not reach o.
Json jobj(const Json& o, const char* key) {
    if (!o.is_object()) return Json::object();
    auto it = o.find(key);
    if (it == o.end() || !it->is_object()) return Json::object();
    return *it;
}

Json parse_json(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

int64_t digits_of(const std::string& s) {
    int64_t v = 0;
    bool any = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            // Checked before multiplying, so the next digit cannot overflow v. Other characters
            // are skipped, signs and points included: "12.50" gives 1250.
            if (v > (INT64_MAX - 9) / 10) return -1;
            v = v * 10 + (c - '0');
            any = true;
        }
    }
    return any ? v : -1;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    // Searching backwards from position 0 tests only the start, without scanning the rest of s.
    return s.rfind(prefix, 0) == 0;
}

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "", "b", and an empty text gives
// one empty string. Callers skip the empties themselves.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

std::string random_hex(int n_bytes) {
    std::vector<unsigned char> buf(static_cast<size_t>(n_bytes));
    RAND_bytes(buf.data(), n_bytes);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : buf) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string random_code6() {
    unsigned char b[4];
    RAND_bytes(b, 4);
    uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    char buf[8];
    // Zero padding keeps the length at six: 42 becomes 000042.
    std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
    return buf;
}

std::string hmac_hex(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    static const char* hex = "0123456789abcdef";
    std::string s;
    // SHA-256 yields 32 bytes, so the text has 64 characters.
    for (unsigned int i = 0; i < len; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

}  // namespace sim
