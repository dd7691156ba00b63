#pragma once
// JSON values at module boundaries. A missing or mistyped field reads as its default and
// never throws: files are written by older versions, other processes and other tools.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace tamarisk {

using Json = nlohmann::ordered_json;

// Parses text; nullopt when it is not JSON. A sequence that is not UTF-8 reads as U+FFFD.
std::optional<Json> parse_json(const QByteArray& bytes);
// Whether parse_json would read the text, without building the value.
bool json_parses(const QByteArray& bytes);
// One-space indent, UTF-8 written as is (the store format).
QByteArray dump_store(const Json& v);
// Compact, UTF-8 as is; invalid UTF-8 in strings replaced rather than throwing.
QByteArray dump_compact(const Json& v);

Json to_json(const QString& s);
QString json_qstr(const Json& v);  // a JSON string as QString; "" for any other type

// Field readers: obj may be anything; a wrong type gives the default.
QString jstr(const Json& obj, const char* key, const QString& def = {});
int64_t jint(const Json& obj, const char* key, int64_t def = 0);  // numbers or digit strings, clamped
double jnum(const Json& obj, const char* key, double def = 0.0);
bool jbool(const Json& obj, const char* key, bool def = false);
// true/false when the field holds a boolean (or 0/1), nullopt when absent or of another type.
std::optional<bool> jopt_bool(const Json& obj, const char* key);
bool jhas(const Json& obj, const char* key);

}  // namespace tamarisk
