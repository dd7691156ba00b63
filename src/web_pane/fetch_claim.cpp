/*
 * Hands one window to one job at a time under a single mutex, using owner numbers that count up
 * from 1 and are not reused.
 */
#include "web_pane/fetch_claim.h"

namespace tamarisk::pane {

std::optional<FetchClaim::Owner> FetchClaim::try_claim(double now) {
    std::lock_guard lk(mu_);
    if (owner_ != 0) return std::nullopt;
    owner_ = next_++;
    at_ = now;
    return owner_;
}

FetchClaim::Owner FetchClaim::claim_anyway(double now) {
    std::lock_guard lk(mu_);
    owner_ = next_++;
    at_ = now;
    return owner_;
}

bool FetchClaim::release(Owner owner) {
    std::lock_guard lk(mu_);
    // If claim 3 was released as stuck and 4 now holds the window, release(3) returns false and
    // leaves 4 in place.
    if (owner == 0 || owner_ != owner) return false;
    owner_ = 0;
    return true;
}

std::optional<double> FetchClaim::release_if_stuck(double now, double limit) {
    std::lock_guard lk(mu_);
    // A computer clock set back: the claim's age counts from now, not minutes in the future.
    if (now < at_) at_ = now;
    // Exactly 300 s is still held at the default limit; 300.1 s is released.
    if (owner_ == 0 || now - at_ <= limit) return std::nullopt;
    double age = now - at_;
    owner_ = 0;
    at_ = now;
    return age;
}

bool FetchClaim::busy() const {
    std::lock_guard lk(mu_);
    return owner_ != 0;
}

}  // namespace tamarisk::pane
