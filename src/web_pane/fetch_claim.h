#pragma once
// The fetch window is shared by the watch-list read, the quick read, the question check and the
// un-watch job. A job claims it atomically and gets an owner number; only that owner can clear
// the claim. A claim older than 300 s is released by the command loop (the hung job is not
// stopped), and when that job finally ends its late clear does nothing, so it can never free
// the window under a newer job.
#include <cstdint>
#include <mutex>
#include <optional>

namespace tamarisk::pane {

inline constexpr double FETCH_STUCK_SEC = 300.0;

class FetchClaim {
public:
    using Owner = uint64_t;
    // Claims the window if it is free; nullopt when another job holds it.
    std::optional<Owner> try_claim(double now);
    // Takes the window whoever holds it (the un-watch job after its wait).
    Owner claim_anyway(double now);
    // Clears the claim when `owner` still holds it; true when it did.
    bool release(Owner owner);
    // Releases a claim held for more than `limit` seconds; returns its age when it did.
    std::optional<double> release_if_stuck(double now, double limit = FETCH_STUCK_SEC);
    bool busy() const;

private:
    mutable std::mutex mu_;
    Owner owner_ = 0;  // 0 = free
    double at_ = 0;
    Owner next_ = 1;
};

// Releases the claim when its owner's scope ends, unless released already.
class FetchGuard {
public:
    FetchGuard(FetchClaim& claim, FetchClaim::Owner owner) : claim_(claim), owner_(owner) {}
    ~FetchGuard() { claim_.release(owner_); }
    FetchGuard(const FetchGuard&) = delete;
    FetchGuard& operator=(const FetchGuard&) = delete;

private:
    FetchClaim& claim_;
    FetchClaim::Owner owner_;
};

}  // namespace tamarisk::pane
