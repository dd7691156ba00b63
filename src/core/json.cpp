/*
 * Turns bytes into Json values and back, and reads single fields without throwing on a wrong
 * shape. Parsing tries the bytes as they are and, only if that fails, a copy with its bad UTF-8
 * replaced. The field readers share one lookup, which gives null for a non-object or an absent
 * key, and then convert by the type they find.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

#include "core/numbers.h"

namespace tamarisk {

namespace {

// The bytes with every sequence that is not UTF-8 replaced by U+FFFD; nullopt when there was
// none (the text failed to parse for another reason).
std::optional<QByteArray> mended_utf8(const QByteArray& bytes) {
    // A round trip through QString does the replacing; bytes that come back unchanged would only
    // fail to parse again.
    QByteArray mended = QString::fromUtf8(bytes).toUtf8();
    if (mended == bytes) return std::nullopt;
    return mended;
}

}  // namespace

std::optional<Json> parse_json(const QByteArray& bytes) {
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    Json v = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!v.is_discarded()) return v;
    // A byte that is not UTF-8 (a file edited by another program, an answer from outside) costs
    // its own character, not the whole document.
    if (auto mended = mended_utf8(bytes)) {
        v = Json::parse(mended->begin(), mended->end(), nullptr, false);
        if (!v.is_discarded()) return v;
    }
    return std::nullopt;
}

// Has to take the same two steps as parse_json, or the two would disagree about a text with a
// stray byte.
bool json_parses(const QByteArray& bytes) {
    if (Json::accept(bytes.begin(), bytes.end())) return true;
    auto mended = mended_utf8(bytes);
    return mended && Json::accept(mended->begin(), mended->end());
}

QByteArray dump_store(const Json& v) {
    std::string s = v.dump(1, ' ', false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(s);
}

QByteArray dump_compact(const Json& v) {
    return QByteArray::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json to_json(const QString& s) { return s.toStdString(); }

QString json_qstr(const Json& v) {
    if (!v.is_string()) return {};
    return QString::fromStdString(v.get_ref<const std::string&>());
}

// The pointer leads into obj, so it is valid only while obj is alive and unchanged. A key holding
// null is still found: jhas is true for it while jstr gives the default.
static const Json* field(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    return &*it;
}

bool jhas(const Json& obj, const char* key) { return field(obj, key) != nullptr; }

QString jstr(const Json& obj, const char* key, const QString& def) {
    const Json* f = field(obj, key);
    if (!f || !f->is_string()) return def;
    return json_qstr(*f);
}

int64_t jint(const Json& obj, const char* key, int64_t def) {
    const Json* f = field(obj, key);
    if (!f) return def;
    if (f->is_number_integer()) {
        if (f->is_number_unsigned()) {
            uint64_t u = f->get<uint64_t>();
            // A value above the int64_t maximum would turn negative in the cast.
            return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                       : int64_t(u);
        }
        return f->get<int64_t>();
    }
    if (f->is_number_float()) {
        double d = f->get<double>();
        if (!std::isfinite(d)) return def;
        // Both bounds lie just inside the int64_t range (about 9.223e18), so the cast below cannot
        // overflow; it drops the fraction, 12.9 to 12.
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return int64_t(d);
    }
    // Text is not clamped: " 12 " gives 12, but "12.5" or a number too large for int64_t gives the
    // default.
    if (f->is_string()) {
        auto n = parse_int64(json_qstr(*f).trimmed());
        return n ? *n : def;
    }
    return def;
}

double jnum(const Json& obj, const char* key, double def) {
    const Json* f = field(obj, key);
    if (!f) return def;
    if (f->is_number()) {
        double d = f->get<double>();
        return std::isfinite(d) ? d : def;
    }
    if (f->is_string()) {
        bool ok = false;
        double d = json_qstr(*f).trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? d : def;
    }
    return def;
}

bool jbool(const Json& obj, const char* key, bool def) {
    auto b = jopt_bool(obj, key);
    return b ? *b : def;
}

std::optional<bool> jopt_bool(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    if (!f) return std::nullopt;
    if (f->is_boolean()) return f->get<bool>();
    if (f->is_number_integer()) {
        int64_t n = f->get<int64_t>();
        // An integer such as 2 falls through to nullopt, and jbool then gives its default.
        if (n == 0 || n == 1) return n == 1;
    }
    return std::nullopt;
}

}  // namespace tamarisk
