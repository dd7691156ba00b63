#pragma once
// One reserved automatic bid. The record is kept as the JSON object it is stored as, so that
// fields this version does not know, and the difference between "absent" and "false", survive
// every load and save; the accessors below read it with the defaults readers must use (a
// missing number is 0, a missing flag false, a missing text empty).
#include <QString>
#include <cstdint>
#include <optional>

#include "core/json.h"

namespace tamarisk {

constexpr int SNIPE_MIN_LEAD = 30;   // seconds before the end
constexpr int SNIPE_MAX_LEAD = 600;  // largest lead the dialog offers
constexpr int REJECT_MSG_MAX_CHARS = 120;

class Snipe {
public:
    // A new record; nullopt unless id is a valid auction id (stored lower-cased).
    static std::optional<Snipe> make(const QString& id);
    // nullopt when obj is not an object or its id is not a valid auction id.
    static std::optional<Snipe> from_json(const Json& obj);
    const Json& json() const { return j_; }

    QString id() const { return jstr(j_, "id"); }

    QString title() const { return jstr(j_, "title"); }
    void set_title(const QString& v) { set("title", v); }
    int64_t amount() const { return jint(j_, "amount"); }
    void set_amount(int64_t v) { j_["amount"] = v; }
    int64_t lead() const { return jint(j_, "lead"); }
    void set_lead(int64_t v) { j_["lead"] = v; }
    QString end_iso() const { return jstr(j_, "end_iso"); }
    void set_end_iso(const QString& v);
    // The end instant of `end_iso`, parsed once when the text changes: the tick reads it every
    // second for every live record.
    std::optional<double> end_e() const { return end_e_; }
    QString status() const { return jstr(j_, "status"); }
    void set_status(const QString& v);
    bool fired() const { return jbool(j_, "fired"); }
    void set_fired(bool v) { j_["fired"] = v; }
    QString added_at() const { return jstr(j_, "added_at"); }
    void set_added_at(const QString& v) { set("added_at", v); }
    QString acct() const { return jstr(j_, "acct"); }
    void set_acct(const QString& v) { set("acct", v); }
    // Absent when the record belongs to no group.
    std::optional<QString> group() const { return opt_str("group"); }
    void set_group(const std::optional<QString>& v) { set_opt_str("group", v); }
    // Present once firing has begun.
    std::optional<QString> fired_at() const { return opt_str("fired_at"); }
    void set_fired_at(const std::optional<QString>& v) { set_opt_str("fired_at", v); }
    int64_t cur_price() const { return jint(j_, "cur_price"); }
    void set_cur_price(int64_t v) { j_["cur_price"] = v; }
    int64_t cur_bids() const { return jint(j_, "cur_bids"); }
    void set_cur_bids(int64_t v) { j_["cur_bids"] = v; }
    int64_t bids() const { return jint(j_, "bids"); }
    void set_bids(int64_t v) { j_["bids"] = v; }
    QString img() const { return jstr(j_, "img"); }
    void set_img(const QString& v) { set("img", v); }
    double end_verified_e() const { return jnum(j_, "end_verified_e"); }
    void set_end_verified_e(double v) { j_["end_verified_e"] = v; }
    int64_t final_price() const { return jint(j_, "final_price"); }
    // Only a price that was read (above 0) is stored.
    void set_final_price(int64_t v) {
        if (v > 0) j_["final_price"] = v;
    }
    QString final_tax() const { return jstr(j_, "final_tax"); }
    void set_final_tax(const QString& v) { set("final_tax", v); }
    bool was_highest() const { return jbool(j_, "was_highest"); }
    void set_was_highest(bool v) { j_["was_highest"] = v; }
    // false: seen to extend; true: bids did not extend it; nullopt: not known. Never collapsed.
    std::optional<bool> no_extend() const { return jopt_bool(j_, "no_extend"); }
    void set_no_extend(std::optional<bool> v);
    bool bid_no_effect() const { return jbool(j_, "bid_no_effect"); }
    void set_bid_no_effect(bool v) { j_["bid_no_effect"] = v; }
    QString reject_msg() const { return jstr(j_, "reject_msg"); }
    void set_reject_msg(const QString& v);  // cut to REJECT_MSG_MAX_CHARS
    QString qcheck() const { return jstr(j_, "qcheck"); }
    void set_qcheck(const QString& v) { set("qcheck", v); }
    QString group_skip() const { return jstr(j_, "group_skip"); }
    void set_group_skip(const QString& v) { set("group_skip", v); }
    QString demand_result() const { return jstr(j_, "demand_result"); }
    void set_demand_result(const QString& v) { set("demand_result", v); }
    bool missed_told() const { return jbool(j_, "missed_told"); }
    void set_missed_told(bool v) { j_["missed_told"] = v; }
    bool rehearsed() const { return jbool(j_, "rehearsed"); }
    void set_rehearsed(bool v) { j_["rehearsed"] = v; }
    bool final_verify() const { return jbool(j_, "_final_verify"); }
    void set_final_verify(bool v) { j_["_final_verify"] = v; }
    bool noarm_wait() const { return jbool(j_, "_noarm_wait"); }
    void set_noarm_wait(bool v) { j_["_noarm_wait"] = v; }
    int64_t recheck_n() const { return jint(j_, "_recheck_n"); }
    void set_recheck_n(int64_t v) { j_["_recheck_n"] = v; }
    double recheck_t() const { return jnum(j_, "_recheck_t"); }
    void set_recheck_t(double v) { j_["_recheck_t"] = v; }
    bool endslow_told() const { return jbool(j_, "_endslow_told"); }
    void set_endslow_told(bool v) { j_["_endslow_told"] = v; }

    bool has(const char* key) const { return jhas(j_, key); }
    void erase(const char* key);

    bool is_terminal() const { return terminal_; }
    bool is_live() const { return !is_terminal(); }

private:
    Snipe() = default;
    void set(const char* key, const QString& v) { j_[key] = to_json(v); }
    std::optional<QString> opt_str(const char* key) const;
    void set_opt_str(const char* key, const std::optional<QString>& v);
    // Keeps the derived values below in step with the JSON they come from.
    void derive();

    Json j_ = Json::object();
    std::optional<double> end_e_;
    bool terminal_ = false;
};

// A lead from the file, clamped so that a damaged record cannot push times out of range.
int64_t clamp_lead(int64_t lead);
// The firing time `fire_at`: the end minus the lead.
double fire_time(double end_e, const Snipe& s);

}  // namespace tamarisk
