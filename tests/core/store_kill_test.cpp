#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <random>

#include "core/json_store.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {
Json records(int generation) {
    Json arr = Json::array();
    for (int i = 0; i < 300; ++i)
        arr.push_back({{"aid", "x" + std::to_string(100000000 + i)},
                       {"amount", generation * 1000 + i},
                       {"title", "ギター フェンダー ストラトキャスター 日本製"}});
    return arr;
}
}  // namespace

// A process killed at any moment of a save leaves a store that loads: the main file or its
// .bak, never a broken one and never the default.
TEST(JsonStore, a_save_killed_at_any_moment_leaves_a_readable_store) {
    test::TempEnv env;
    const QString path = env.file("snipes.json");
    ASSERT_TRUE(_save_json(path, records(0)));
    std::mt19937 rng(7);
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int g = 1;; ++g) _save_json(path, records(g));
        }
        QThread::usleep(std::uniform_int_distribution<int>(2000, 30000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        Json v = _load_json(path, Json("default"));
        ASSERT_TRUE(v.is_array()) << "round " << round;
        ASSERT_EQ(v.size(), 300u) << "round " << round;
    }
}
