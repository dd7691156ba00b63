#pragma once
// Scenario documents: accounts, auctions, bots, clocks and knobs in one JSON object, with times
// relative to the site clock ("ends_in_s": 95). The admin API creates and patches auctions
// with the same field names.
#include <string>

#include "world.h"

namespace sim {

// Applies a whole scenario on top of the current world. Returns "" or an error text.
std::string load_scenario(World& w, const Json& scenario);

// Creates or updates an auction from scenario fields (only the fields present change).
void apply_auction_fields(World& w, Auction& a, const Json& j);
// Creates an auction (id from the fields, else the next free one) and returns its id.
std::string create_auction(World& w, const Json& j);
void apply_account_fields(World& w, Account& acc, const Json& j);
Bot parse_bot(World& w, const Auction& a, const Json& j);

void apply_block_json(World& w, const Json& j);
void apply_timesrv_json(World& w, const std::string& name, const Json& j);
// Binds a pairing code as the phone would (maker.cpp); false when unknown or expired.
bool maker_bind_code(World& w, const std::string& code);

// The admin view of an auction: price, top, next minimum, ends, extensions, bidders.
Json auction_state(World& w, const Auction& a);

}  // namespace sim
