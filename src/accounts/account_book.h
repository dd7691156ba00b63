#pragma once
// The account slots as the user keeps them: accounts.json in the data folder, read whole and
// put through normalize_accounts on every read, so a damaged or foreign file still gives one
// usable slot ("main") and bidding never stops over it. No password is ever kept here; a
// slot's login lives in its own browser profile.
#include <QString>

#include "accounts/accounts.h"
#include "core/json.h"

namespace tamarisk {

extern const char* const ACCOUNTS_FILE;    // "accounts.json"
extern const char* const MAIN_SLOT;        // "main"
extern const char* const MAIN_SLOT_LABEL;  // "ヤフオクID": the first slot's name, and the fallback
constexpr int MAX_SLOTS = 6;
constexpr int SLOT_LABEL_MAX_CHARS = 24;
constexpr int SLOT_FP_MAX_CHARS = 64;
constexpr int SLOT_USED_MAX_CHARS = 19;

// {"current": id, "slots": {id: {"label", "fp", "used"}}} from anything: ids cleaned (an entry
// whose key cleans to nothing is dropped, a later key cleaning to the same id wins), texts cut,
// "main" added when missing, at most MAX_SLOTS slots ("main" and the first others in file order),
// and `current` naming no slot read as "main".
Json normalize_accounts(const Json& value);
// "id2", "id3", …: the smallest number from 2 whose id is not a key of `slot_map` and, when
// `profiles` is given, whose profile folder is not on disk (a slot deleted a moment ago may
// still have its folder, and with it the old login).
QString new_slot_id(const Json& slot_map, const Accounts* profiles = nullptr);

// Deletes the profile folder of `slot` with everything in it: only a real folder directly in
// the profiles folder, never the main slot's, and never through a link (a link inside is removed
// itself, what it points to is left alone). A folder that is already gone is success.
bool remove_slot_profile(const Accounts& accounts, const QString& slot, QString* error = nullptr);

class AccountBook : public Accounts {
public:
    // data_dir: "" = data_dir() at each access.
    explicit AccountBook(QString data_dir = {}) : data_dir_(std::move(data_dir)) {}

    // The file, read again on every call and normalised.
    Json _load_accounts();
    // Normalises and writes the file whole (nothing in preview); false when not written.
    bool _save_accounts(const Json& record);
    // "main" when the file cannot be read (reported quietly).
    QString _current_slot() override;
    // The slot's label, the slot id for a slot the file does not hold, "ヤフオクID" on failure.
    QString _slot_label(const QString& slot = {}) override;

    QString file() const;

private:
    QString data_dir_;
};

}  // namespace tamarisk
