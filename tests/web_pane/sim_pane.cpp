/*
 * Starts the simulator and a pane process, signs the pane in, then turns pane commands into
 * blocking calls. A command carries a fresh token, and the caller waits on the file named after
 * that token until its first line repeats it. The queries at the end bypass the pane and filter
 * the simulator's own bid record, so a test can compare what the pane answered with what the site
 * saw.
 */
#include "sim_pane.h"

#include <QDateTime>
#include <QThread>
#include <QUrl>

#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::test {

namespace {
SimOptions options(const SimJson& scenario) {
    SimOptions o;
    o.scenario_json = scenario.dump();
    o.tls = false;
    return o;
}
}  // namespace

// A failed step sets error_ and returns with ready_ still false. After a simulator failure pane is
// also null, so callers must check ready() before using it.
SimPane::SimPane(const SimJson& scenario, const std::string& user_, const QStringList& extra_env)
    : sim(options(scenario)), user(user_) {
    if (!sim.ok()) {
        error_ = "simulator: " + sim.error();
        return;
    }
    sim.login_next(user, 300);
    QStringList envs = extra_env;
    envs << "TAMARISK_ENDPOINTS=" + sim.endpoints_file();
    pane = std::make_unique<PaneProcess>(env, envs);
    pane->nav("about:blank");
    if (!pane->start() || !pane->wait_loaded()) {
        error_ = "pane did not start: " + pane->read("webdiag.txt");
        return;
    }
    // Log in as a user would: the login page signs in by itself and returns to the site.
    const QString home = sim.main_origin() + "/";
    pane->nav(sim.login_origin() +
              "/config/login?.src=auc&.done=" + QString::fromUtf8(QUrl::toPercentEncoding(home)));
    auto url = pane->wait_file(
        "weburl.txt", [&](const QString& t) { return t.startsWith(home); }, 30);
    if (!url) {
        error_ = "login did not finish: " + pane->read("weburl.txt");
        return;
    }
    ready_ = true;
}

// Adding the counter keeps tokens apart within one millisecond: two calls at 5000 give 5001 and
// 5002 when seq_ starts at 0.
QString SimPane::new_token(const std::string& aid) {
    return QStringLiteral("%1-%2")
        .arg(QDateTime::currentMSecsSinceEpoch() + ++seq_)
        .arg(QString::fromStdString(aid));
}

QString SimPane::wait_answer(const QString& token, double timeout_s) {
    const QString name = pane::bid_file_name(token);
    auto t = pane->wait_file(
        name, [&](const QString& s) { return s.startsWith(token + "\n"); }, timeout_s);
    // Drops the token and its newline, so "5001-x1\nok" yields "ok". A timeout gives an empty
    // string, the same as an empty answer.
    return t ? t->mid(token.size() + 1) : QString();
}

Json SimPane::sting(const std::string& aid, int64_t budget, bool full, int maxbids, bool ext_known,
                    double timeout_s, const QString& tax) {
    QString tok = new_token(aid);
    pane->cmd(pane::make_sting(tok, QString::fromStdString(aid), budget, full, maxbids, ext_known, tax));
    auto v = parse_json(wait_answer(tok, timeout_s).toUtf8());
    // A timeout and an unparsable answer both end up as null here.
    return v ? *v : Json(nullptr);
}

Json SimPane::endcheck(const std::string& aid, double timeout_s) {
    QString tok = new_token(aid);
    pane->cmd("endcheck:" + tok + ":" + QString::fromStdString(aid));
    auto v = parse_json(wait_answer(tok, timeout_s).toUtf8());
    return v ? *v : Json(nullptr);
}

QString SimPane::bid(const std::string& aid, int64_t amount, bool confirm, double timeout_s) {
    QString tok = new_token(aid);
    pane->cmd(QStringLiteral("bid:%1:%2:%3:%4")
                  .arg(tok, QString::fromStdString(aid))
                  .arg(amount)
                  .arg(confirm ? 1 : 0));
    return wait_answer(tok, timeout_s);
}

SimJson SimPane::events(const std::string& aid, const std::string& kind) const {
    SimJson all = sim.bids("aid=" + aid);
    SimJson out = SimJson::array();
    if (!all.is_array()) return out;
    for (const auto& e : all) {
        if (e.value("bidder", std::string()) != user) continue;
        // An empty kind lets every event of the user through.
        if (!kind.empty() && e.value("kind", std::string()) != kind) continue;
        out.push_back(e);
    }
    return out;
}

std::vector<int64_t> SimPane::amounts(const std::string& aid) const {
    std::vector<int64_t> out;
    for (const auto& e : events(aid)) {
        // One event can add several entries, one for each of these keys that holds an integer, so
        // the result may repeat an amount.
        for (const char* k : {"amount", "amount_confirmed", "amount_submitted"})
            if (e.contains(k) && e[k].is_number_integer()) out.push_back(e[k].get<int64_t>());
    }
    return out;
}

std::vector<int64_t> SimPane::accepted(const std::string& aid) const {
    std::vector<int64_t> out;
    for (const auto& e : events(aid, "bid"))
        if (e.value("accepted", false)) out.push_back(e.value("amount", int64_t(0)));
    return out;
}

}  // namespace tamarisk::test
