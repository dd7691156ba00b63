/*
 * Creates, reads and changes snipe records kept as JSON. The parsed end time and the terminal flag
 * are cached beside the JSON, so a change to end_iso or status has to pass through derive().
 */
#include "snipe/snipe_record.h"

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/numbers.h"
#include "core/text.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

std::optional<Snipe> Snipe::make(const QString& id) {
    auto valid = valid_auction_id(id);
    if (!valid) return std::nullopt;
    Snipe s;
    s.j_["id"] = to_json(*valid);
    s.derive();
    return s;
}

std::optional<Snipe> Snipe::from_json(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    auto id = valid_auction_id(jstr(obj, "id"));
    if (!id) return std::nullopt;
    Snipe s;
    s.j_ = obj;
    // The validated form replaces the stored id, so later lookups compare like with like.
    s.j_["id"] = to_json(*id);
    s.derive();
    return s;
}

void Snipe::set_no_extend(std::optional<bool> v) {
    if (v)
        j_["no_extend"] = *v;
    else
        j_.erase("no_extend");
}

void Snipe::set_reject_msg(const QString& v) {
    set("reject_msg", cut_chars(v, REJECT_MSG_MAX_CHARS));
}

// A value of the wrong type counts as absent, not as an empty text.
std::optional<QString> Snipe::opt_str(const char* key) const {
    if (!jhas(j_, key)) return std::nullopt;
    const Json& v = j_[key];
    if (!v.is_string()) return std::nullopt;
    return json_qstr(v);
}

void Snipe::set_opt_str(const char* key, const std::optional<QString>& v) {
    if (v)
        j_[key] = to_json(*v);
    else
        j_.erase(key);
}

void Snipe::set_end_iso(const QString& v) {
    set("end_iso", v);
    derive();
}

void Snipe::set_status(const QString& v) {
    set("status", v);
    derive();
}

// The key may be end_iso or status, hence the refresh.
void Snipe::erase(const char* key) {
    j_.erase(key);
    derive();
}

void Snipe::derive() {
    const QString end = end_iso();
    end_e_ = end.isEmpty() ? std::nullopt : parse_iso(end);
    terminal_ = is_terminal_status(status());
}

// Wider than the dialog's range: 90000 becomes 86400 and -5 becomes 0, while 10 stays 10.
int64_t clamp_lead(int64_t lead) {
    return clamp_i64(lead, 0, 86400);
}

double fire_time(double end_e, const Snipe& s) {
    return end_e - double(clamp_lead(s.lead()));
}

}  // namespace tamarisk
