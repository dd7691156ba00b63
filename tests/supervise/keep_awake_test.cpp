// The keep-awake guard and its logind hold, against a fake logind on a private bus: a
// dbus-daemon of the test's own, and an Inhibit that hands out the write end of a pipe and
// watches the read end, so the test sees exactly when our side lets the lock go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <memory>
#include <vector>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "platform/keep_awake.h"
#include "supervise/power_guard.h"
#include "support/process_helpers.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // "what/who/why/mode" of every call.
    QStringList calls() {
        QMutexLocker l(&mu_);
        return calls_;
    }
    // Locks whose holder has not let go.
    int held() {
        QMutexLocker l(&mu_);
        int n = 0;
        for (int fd : read_ends_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) ++n;
        }
        return n;
    }
    // logind lets go of every lock (as when it restarts).
    void drop_all() {
        QMutexLocker l(&mu_);
        for (int fd : read_ends_) ::close(fd);
        read_ends_.clear();
    }
    ~FakeLogind() override { drop_all(); }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        QMutexLocker l(&mu_);
        calls_ << what + "/" + who + "/" + why + "/" + mode;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        read_ends_.push_back(fds[0]);
        QDBusUnixFileDescriptor out(fds[1]);  // a copy travels with the reply
        ::close(fds[1]);
        return out;
    }

private:
    QMutex mu_;
    QStringList calls_;
    std::vector<int> read_ends_;
};

// A dbus-daemon of our own, with the fake logind on it; the fake answers from its own thread
// because our side's calls block the test's.
class PrivateBus {
public:
    PrivateBus() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000)) return;
        while (address_.isEmpty() && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) return;
        fake_ = new FakeLogind;
        fake_->moveToThread(&thread_);
        thread_.start();
        QDBusConnection c = QDBusConnection::connectToBus(address_, "fake_logind");
        ok_ = c.isConnected() && c.registerService("org.freedesktop.login1") &&
              c.registerObject("/org/freedesktop/login1", fake_, QDBusConnection::ExportAllSlots);
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus("fake_logind");
        thread_.quit();
        thread_.wait();
        delete fake_;
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(3000)) daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
    bool ok() const { return ok_; }
    QString address() const { return address_; }
    FakeLogind& logind() { return *fake_; }
    // The lock count once the copies in flight (reply, daemon) are gone: a held lock must
    // still stand a moment later.
    int held_settled(int want) {
        test::wait_until([&] { return fake_->held() == want; }, 3000);
        test::wait_until([] { return false; }, 150);
        return fake_->held();
    }

private:
    QProcess daemon_;
    QString address_;
    QThread thread_;
    FakeLogind* fake_ = nullptr;
    bool ok_ = false;
};

#define NEED_BUS(bus) \
    if (!(bus).ok()) GTEST_SKIP() << "no private dbus-daemon"

// Timers that run only when the test says so.
struct StepTimers : Timers {
    std::vector<std::pair<int, std::function<void()>>> q;
    void after(int ms, std::function<void()> fn) override { q.emplace_back(ms, std::move(fn)); }
    void run_next() {
        ASSERT_FALSE(q.empty());
        auto fn = std::move(q.front().second);
        q.erase(q.begin());
        fn();
    }
};

int log_count(const QString& phrase) {
    int n = 0;
    for (const QString& line : bid_log().lines()) n += line.contains(phrase);
    return n;
}

const QString HOLD_PHRASE =
    QStringLiteral("ある間はパソコンを自動スリープさせません（寝ていて不発、の根治）");
const QString RELEASE_PHRASE = QStringLiteral("予約が無くなったので自動スリープを許可に戻しました");

// The guard on the real logind hold, the setting kept here.
struct GuardRig {
    explicit GuardRig(const QString& address, bool preview = false)
        : awake(LogindInhibitor::Options{address}),
          guard(PowerGuardLinks{awake, timers, [this] { return live; }, [this] { return enabled; },
                                [this](bool on) {
                                    enabled = on;
                                    ++saves;
                                },
                                preview}) {}
    test::TempEnv env;
    int live = 0;
    bool enabled = true;
    int saves = 0;
    StepTimers timers;
    LogindInhibitor awake;
    PowerGuard guard;
};

}  // namespace

TEST(PowerGuardDecision, holds_keeps_and_releases_by_live_snipes_and_hold) {
    struct Case {
        bool live, holding;
        const char* want;
    } cases[] = {{true, false, "hold"}, {true, true, "keep"}, {false, true, "release"}, {false, false, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(power_guard_decision(c.live, c.holding), QString::fromLatin1(c.want))
            << c.live << c.holding;
}

TEST(LogindInhibitor, one_lock_that_stands_until_released_and_is_taken_again_when_lost) {
    PrivateBus bus;
    NEED_BUS(bus);
    LogindInhibitor in(LogindInhibitor::Options{bus.address()});
    QString err;
    ASSERT_TRUE(in.hold(&err)) << err.toStdString();
    EXPECT_EQ(bus.logind().calls(), QStringList{"sleep:idle/Tamarisk/予約待機中/block"});
    EXPECT_EQ(bus.held_settled(1), 1);
    // Holding again and re-asserting take nothing more.
    EXPECT_TRUE(in.hold(&err));
    EXPECT_TRUE(in.keep(&err));
    EXPECT_EQ(bus.logind().calls().size(), 1);

    // logind let go (restarted): the next re-assertion takes exactly one new lock.
    bus.logind().drop_all();
    ASSERT_TRUE(in.keep(&err)) << err.toStdString();
    EXPECT_EQ(bus.logind().calls().size(), 2);
    EXPECT_EQ(bus.held_settled(1), 1);

    in.release();
    EXPECT_FALSE(in.held());
    EXPECT_EQ(bus.held_settled(0), 0);
}

// A first snipe is held and logged once; later runs re-assert silently; the switch releases at
// once and holds at once; the last snipe gone releases and logs once; every run comes again in
// 30 s.
TEST(PowerGuard, follows_the_live_snipes_and_the_switch) {
    PrivateBus bus;
    NEED_BUS(bus);
    GuardRig r(bus.address());
    r.guard._power_guard_tick();
    EXPECT_TRUE(bus.logind().calls().isEmpty());
    ASSERT_EQ(r.timers.q.size(), 1u);
    EXPECT_EQ(r.timers.q.front().first, PowerGuard::PERIOD_MS);

    r.live = 2;
    r.timers.run_next();
    EXPECT_TRUE(r.guard._power_hold());
    EXPECT_EQ(bus.held_settled(1), 1);
    EXPECT_EQ(log_count("🔌 予約が2件" + HOLD_PHRASE), 1);
    r.timers.run_next();
    r.timers.run_next();
    EXPECT_EQ(bus.logind().calls().size(), 1);
    EXPECT_EQ(log_count(HOLD_PHRASE), 1);

    // Off while holding: let go at once, without waiting for the periodic run.
    EXPECT_FALSE(r.guard._toggle_power_guard());
    EXPECT_FALSE(r.enabled);
    EXPECT_FALSE(r.guard._power_hold());
    EXPECT_EQ(bus.held_settled(0), 0);
    EXPECT_EQ(log_count("自動スリープの抑止をやめました"), 1);
    // Off with live snipes: nothing held, nothing logged.
    r.timers.run_next();
    EXPECT_EQ(bus.logind().calls().size(), 1);
    EXPECT_EQ(log_count(HOLD_PHRASE), 1);
    EXPECT_EQ(log_count(RELEASE_PHRASE), 0);

    // On with live snipes: held at once; the periodic schedule stays one chain.
    const size_t pending = r.timers.q.size();
    EXPECT_TRUE(r.guard._toggle_power_guard());
    EXPECT_EQ(r.saves, 2);
    EXPECT_TRUE(r.guard._power_hold());
    EXPECT_EQ(bus.held_settled(1), 1);
    EXPECT_EQ(log_count("設定ON：入札予約がある間は"), 1);
    EXPECT_EQ(log_count(HOLD_PHRASE), 2);
    EXPECT_EQ(r.timers.q.size(), pending);

    r.live = 0;
    r.timers.run_next();
    r.timers.run_next();
    EXPECT_FALSE(r.guard._power_hold());
    EXPECT_EQ(bus.held_settled(0), 0);
    EXPECT_EQ(log_count(RELEASE_PHRASE), 1);
    EXPECT_TRUE(r.guard.trouble().isEmpty());
}

TEST(PowerGuard, an_orderly_close_lets_go_of_the_lock) {
    PrivateBus bus;
    NEED_BUS(bus);
    GuardRig r(bus.address());
    r.live = 1;
    r.guard._power_guard_tick();
    ASSERT_EQ(bus.held_settled(1), 1);
    r.guard.release();
    EXPECT_FALSE(r.guard._power_hold());
    EXPECT_EQ(bus.held_settled(0), 0);
}

// A computer clock that moves only when told (the hourly memory of errors.log counts by it).
struct SteppedWall : TimeSource {
    double t = 1'800'000'000.0;
    double wall() const override { return t; }
    double mono() const override { return t; }
};

// Without logind the program carries on: said once in the log and once in errors.log (hours of
// retries do not pile up as internal errors), kept as a trouble line, tried again by every run,
// and nothing is claimed as held.
TEST(PowerGuard, without_logind_says_so_once_and_carries_on) {
    SteppedWall clock;
    set_time_source(&clock);
    reset_quiet_memory_for_tests();
    GuardRig r(QStringLiteral("unix:path=/nonexistent/tamarisk-bus"));
    r.live = 1;
    r.guard._power_guard_tick();
    for (int i = 0; i < 3; ++i) {
        clock.t += 3700;
        r.timers.run_next();
    }
    set_time_source(nullptr);
    EXPECT_FALSE(r.guard._power_hold());
    EXPECT_EQ(log_count("🔌 スリープ防止が使えません"), 1);
    const QString errors = QString::fromUtf8(read_file(data_path("errors.log")).value_or(""));
    EXPECT_EQ(errors.count(QStringLiteral("] quiet:power_guard =====")), 1) << errors.toStdString();
    EXPECT_EQ(log_count(HOLD_PHRASE), 0);
    EXPECT_EQ(r.guard.trouble(), "systemd-logind に頼めませんでした");
    EXPECT_EQ(r.timers.q.size(), 1u);
    // Switched off, nothing is asked of the system any more: no trouble left for the report.
    r.guard._toggle_power_guard();
    EXPECT_TRUE(r.guard.trouble().isEmpty());
}

TEST(PowerGuard, does_nothing_in_preview) {
    GuardRig r(QStringLiteral("unix:path=/nonexistent/tamarisk-bus"), true);
    r.live = 3;
    r.guard._power_guard_tick();
    EXPECT_TRUE(r.timers.q.empty());
    EXPECT_FALSE(r.guard._power_hold());
    // The switch neither flips nor saves the setting.
    EXPECT_TRUE(r.guard._toggle_power_guard());
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.saves, 0);
    EXPECT_FALSE(r.guard._power_hold());
    EXPECT_TRUE(bid_log().lines().isEmpty());
}

#include "keep_awake_test.moc"
