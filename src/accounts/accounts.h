#pragma once
// Auction accounts: each slot is one login of the auction site with its own browser profile.
// Where a slot's profile lives is decided here once, by a function no implementation can
// replace: a slot id comes from files and from the remote control, and it must never point
// outside the profiles folder.
#include <QString>

#include "core/paths.h"

namespace tamarisk {

constexpr int SLOT_ID_MAX_CHARS = 24;

// The id as a folder name may use it: only [A-Za-z0-9_-], at most 24 characters.
QString clean_slot_id(const QString& slot);
// <profiles>/webview_profile for "main" (and for an id that cleans to nothing), else
// <profiles>/webview_profile_<clean id>.
QString slot_profile_dir(const QString& profiles, const QString& slot);

class Accounts {
public:
    virtual ~Accounts() = default;
    virtual QString _current_slot() = 0;
    // The slot's label, or the slot id when it has none ("" = the current slot).
    virtual QString _slot_label(const QString& slot = {}) = 0;

    // Not virtual on purpose: every caller gets the cleaned folder in the profiles folder.
    QString account_profile_dir(const QString& slot) const { return slot_profile_dir(profiles_dir(), slot); }
};

}  // namespace tamarisk
