#pragma once
// The real pane against the practice site: a fresh data folder, the simulator with a scenario,
// the pane logged in as the scenario's user, and helpers that send a command and wait for its
// answer. What the site recorded is read from its admin interface.
#include <QString>
#include <memory>

#include "pane_harness.h"
#include "support/sim_process.h"
#include "support/test_env.h"

namespace tamarisk::test {

class SimPane {
public:
    // `scenario`: accounts and auctions; the user is the account `user`.
    explicit SimPane(const SimJson& scenario, const std::string& user = "alice",
                     const QStringList& extra_env = {});
    bool ready() const { return ready_; }
    QString error() const { return error_; }

    // Sends one command with a fresh bid token and returns the answer's JSON (null on timeout).
    // `tax`: the mark the main process knows, sent as the command's last field.
    Json sting(const std::string& aid, int64_t budget, bool full = true, int maxbids = 30,
               bool ext_known = false, double timeout_s = 90, const QString& tax = {});
    Json endcheck(const std::string& aid, double timeout_s = 60);
    // The plain bid's status line ("" on timeout).
    QString bid(const std::string& aid, int64_t amount, bool confirm, double timeout_s = 60);
    // Waits for the answer of a token.
    QString wait_answer(const QString& token, double timeout_s);
    QString new_token(const std::string& aid);

    // The site's record of the user's events on an auction (kinds: open, confirm, bid, ...).
    SimJson events(const std::string& aid, const std::string& kind = "") const;
    // Every amount the user confirmed or submitted on the auction.
    std::vector<int64_t> amounts(const std::string& aid) const;
    // Accepted bids the site recorded for the user.
    std::vector<int64_t> accepted(const std::string& aid) const;

    TempEnv env;
    SimProcess sim;
    std::unique_ptr<PaneProcess> pane;
    std::string user;

private:
    bool ready_ = false;
    QString error_;
    int64_t seq_ = 0;
};

}  // namespace tamarisk::test
