// A store save that fails part-way, through a write that gives up after N bytes or a disk
// that is full: the old file and its .bak stay readable, nothing half-written is ever loaded,
// and the user is told once per store until one of its saves succeeds again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>

#include "core/bid_log.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

Json records(int generation) {
    Json arr = Json::array();
    for (int i = 0; i < 200; ++i)
        arr.push_back({{"aid", "x" + std::to_string(100000000 + i)},
                       {"amount", generation * 1000 + i},
                       {"title", "ギター フェンダー ストラトキャスター 日本製"}});
    return arr;
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// The ⚠ lines about unsaved stores that reached the bid log.
int unsaved_lines(const QString& file) {
    int n = 0;
    for (const QString& l : bid_log().lines())
        if (l.contains(QStringLiteral("  ⚠%1 を保存できませんでした").arg(file))) ++n;
    return n;
}

// The write seam: the first `g_budget` bytes go to disk, then the disk is "full". `g_chunk`
// caps every single write (short writes, which a correct save simply continues).
long g_budget = 0;
size_t g_chunk = 0;
ssize_t limited_write(int fd, const void* buf, size_t n) {
    if (g_chunk > 0) n = std::min(n, g_chunk);
    if (g_budget <= 0) {
        errno = ENOSPC;
        return -1;
    }
    n = std::min(n, size_t(g_budget));
    ssize_t w = ::write(fd, buf, n);
    if (w > 0) g_budget -= w;
    return w;
}

struct Fixture {
    test::TempEnv env;
    QString path = env.file("snipes.json");
    Fixture() {
        reset_quiet_memory_for_tests();
        reset_save_failures_for_tests();
        // Two generations on disk: 1 in the file, 0 in its .bak.
        EXPECT_TRUE(_save_json(path, records(0)));
        EXPECT_TRUE(_save_json(path, records(1)));
    }
    ~Fixture() { set_store_write_for_tests(nullptr); }
    // What a failed save must leave: generation 1 loads, the .bak still holds generation 0,
    // and no temporary file is left for anyone to mistake.
    void expect_untouched(const std::string& what) const {
        EXPECT_EQ(_load_json(path, Json()), records(1)) << what;
        auto bak = read_file(path + ".bak");
        ASSERT_TRUE(bak) << what;
        EXPECT_EQ(parse_json(*bak).value_or(Json()), records(0)) << what;
        EXPECT_FALSE(QFile::exists(path + ".tmp")) << what;
    }
};

}  // namespace

TEST(StoreFaults, a_save_that_fails_after_n_bytes_leaves_the_old_file_and_tells_the_user_once) {
    const long whole = long(dump_store(records(2)).size());
    struct Case {
        long budget;
        size_t chunk;
    } cases[] = {{0, 0}, {1, 0}, {whole / 2, 0}, {whole - 1, 0}, {whole / 2, 333}};
    for (const Case& c : cases) {
        const std::string what =
            "after " + std::to_string(c.budget) + " bytes, chunk " + std::to_string(c.chunk);
        Fixture f;
        const int told_before = unsaved_lines("snipes.json");
        g_budget = c.budget;
        g_chunk = c.chunk;
        set_store_write_for_tests(&limited_write);
        EXPECT_FALSE(_save_json(f.path, records(2))) << what;
        f.expect_untouched(what);
        // A second failing save of the same store is not told again.
        g_budget = c.budget;
        EXPECT_FALSE(_save_json(f.path, records(3))) << what;
        f.expect_untouched(what);
        pump(50);
        EXPECT_EQ(unsaved_lines("snipes.json"), told_before + 1) << what;
    }
}

TEST(StoreFaults, short_writes_still_save_whole_and_a_success_rearms_the_warning) {
    Fixture f;
    const int told_before = unsaved_lines("snipes.json");
    // Every write takes at most 100 bytes but nothing fails: the save is whole.
    g_budget = 1 << 30;
    g_chunk = 100;
    set_store_write_for_tests(&limited_write);
    ASSERT_TRUE(_save_json(f.path, records(2)));
    EXPECT_EQ(_load_json(f.path, Json()), records(2));

    // Fails (told), succeeds, fails again (told again); another store is told on its own.
    g_chunk = 0;
    g_budget = 10;
    EXPECT_FALSE(_save_json(f.path, records(3)));
    g_budget = 1 << 30;
    EXPECT_TRUE(_save_json(f.path, records(4)));
    g_budget = 10;
    EXPECT_FALSE(_save_json(f.path, records(5)));
    g_budget = 10;
    EXPECT_FALSE(_save_json(f.env.file("groups.json"), Json::object({{"a", 1}})));
    set_store_write_for_tests(nullptr);
    pump(50);
    EXPECT_EQ(unsaved_lines("snipes.json"), told_before + 2);
    EXPECT_EQ(unsaved_lines("groups.json"), 1);
    EXPECT_EQ(_load_json(f.path, Json()), records(4));
    // The line is a warning the status line shows.
    for (const QString& l : bid_log().lines()) {
        if (l.contains(QStringLiteral("を保存できませんでした"))) {
            EXPECT_TRUE(BidLog::is_status_message(l.mid(16)));
        }
    }
}

// A full disk as an unprivileged process can make one: a file-size limit with SIGXFSZ ignored
// makes every write past it fail with EFBIG, as ENOSPC would.
TEST(StoreFaults, a_full_disk_leaves_the_old_file_readable) {
    Fixture f;
    const int told_before = unsaved_lines("snipes.json");
    rlimit old{};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0) GTEST_SKIP() << "no file-size limit here";
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        ::signal(SIGXFSZ, previous);
        GTEST_SKIP() << "the file-size limit cannot be set";
    }
    const bool saved = _save_json(f.path, records(2));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    ASSERT_GT(dump_store(records(2)).size(), 4096);
    EXPECT_FALSE(saved);
    f.expect_untouched("full disk");
    pump(50);
    EXPECT_EQ(unsaved_lines("snipes.json"), told_before + 1);
    // With room again the next save writes the whole store.
    EXPECT_TRUE(_save_json(f.path, records(2)));
    EXPECT_EQ(_load_json(f.path, Json()), records(2));
}
