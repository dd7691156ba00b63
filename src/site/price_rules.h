#pragma once
// Price knowledge for used electric guitars and basses: title pattern → model, purchase
// ceiling and expected selling price. Every listed item is judged by it; the reservation
// dialog takes its budget hint from it. The user's own rules (my_rules.json, written by their
// scouting tool) come first and are picked up as soon as the file's content changes.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tamarisk {

extern const char* const MARK_BUY;       // "◎買い"
extern const char* const MARK_EDGE;      // "△ギリ"
extern const char* const MARK_HIGH;      // "✕高い"
extern const char* const MARK_NO_PRICE;  // "❓価格不明"
extern const char* const MARK_CHECK;     // "⚠要確認"
extern const char* const MODEL_UNKNOWN;  // "型番不明"
extern const char* const MY_RULES_FILE;  // "my_rules.json"

// User patterns run for every row; these limits keep one bad pattern from freezing the window.
constexpr int RULE_MATCH_LIMIT = 200'000;
constexpr int RULE_DEPTH_LIMIT = 5'000;
// Ceilings and selling prices are clamped to this, so the integer arithmetic cannot overflow.
constexpr int64_t RULE_MAX_YEN = 1'000'000'000'000;

struct Rule {
    QString re;
    QString model;
    int64_t ceiling = 0;
    int64_t sell = 0;
    QRegularExpression rx;  // compiled, case-insensitive, with the match limits
    bool search(const QString& title) const;
};
using RuleList = std::vector<Rule>;

struct BuiltinRule {
    const char* re;
    const char* model;
    int64_t ceiling;
    int64_t sell;
};
// RULES: the built-in table, in the order it is tried.
extern const BuiltinRule RULES[];
extern const int RULES_COUNT;

struct Verdict {
    QString mark;
    QString model;
    int64_t ceiling = 0;
    int64_t profit = 0;
};

// The current rule list (user rules, then RULES), replaced as a whole.
std::shared_ptr<const RuleList> rule_list();

Verdict judge(const QString& title, int64_t price);
Verdict judge_with(const RuleList& rules, const QString& title, int64_t price);
// Orders scan results: ◎買い 0, △ギリ 1, ⚠要確認 2, ❓価格不明 3, ✕高い 4, anything else 9.
int verdict_rank(const QString& mark);
QString guess_model(const QString& title);

// Compiles a pattern with the match limits; nullopt (and the reason) when it does not compile.
std::optional<QRegularExpression> compile_rule_pattern(const QString& pattern, QString* why = nullptr);

QString my_rules_path();
// SHA-256 hex of the file's bytes, nullopt when it cannot be read.
std::optional<QString> myrules_sig(const QString& path);
// The user rules in my_rules.json's bytes, in file order; a broken rule is skipped and its
// reason added to dropped. nullopt when the text is not a JSON array.
std::optional<RuleList> parse_my_rules(const QByteArray& bytes, QStringList* dropped = nullptr);
// Reads my_rules.json (a broken rule is skipped and reported through quiet) and publishes the
// new list. Returns the number of user rules kept.
int load_my_rules();
// Reloads when the file's digest differs from the last load's; true when it did.
bool maybe_reload_my_rules();
// Tests: built-in rules only, no digest remembered.
void reset_rules_for_tests();

struct Guide {
    int64_t ceiling = 0;
    int64_t sell = 0;
    QString model;
    QString src;  // "rules" when taken from the rule list
};
std::optional<Guide> rules_guide(const QString& title);
// A guide from scout_guide.json: values that do not convert to integers count as 0.
Guide guide_from_json(const Json& obj);

struct Hint {
    QString text;
    std::optional<QString> colour;  // "#RRGGBB"
};
Hint budget_guide_hint(int64_t amount, const Guide& guide);

}  // namespace tamarisk
