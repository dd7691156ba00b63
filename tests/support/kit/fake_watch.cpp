/*
 * Stamps pane interactions from the installed time source and stores snipe records built from
 * JSON.
 */
#include "support/kit/fake_watch.h"

#include <stdexcept>

#include "core/clock.h"

namespace tamarisk::test {

void FakeWatchPane::note_interaction() {
    interact = time_source().wall();
}

Snipe& FakeWatchSnipes::add(const Json& j) {
    auto s = Snipe::from_json(j);
    if (!s) throw std::invalid_argument("not a snipe record: " + j.dump());
    recs.push_back(*s);
    // The reference holds only until the next add, as push_back may move the records.
    return recs.back();
}

Snipe* FakeWatchSnipes::find(const QString& aid) {
    for (Snipe& s : recs)
        if (s.id() == aid) return &s;
    return nullptr;
}

}  // namespace tamarisk::test
