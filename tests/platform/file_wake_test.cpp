#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "platform/file_wake.h"

using namespace tamarisk;

namespace {

void write_then_rename(const QString& folder, const QString& name) {
    QFile f(folder + "/" + name + ".tmp");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    QFile::remove(folder + "/" + name);
    ASSERT_TRUE(QFile::rename(folder + "/" + name + ".tmp", folder + "/" + name));
}

}  // namespace

TEST(FileWake, a_watched_file_renamed_into_place_wakes_the_wait_and_others_do_not) {
    QTemporaryDir dir;
    FileWake wake(dir.path(), {"webcmd.txt"});
    ASSERT_TRUE(wake.watching());

    // Another file of the folder (the temporary one included) is no reason to wake.
    std::thread other([&] { write_then_rename(dir.path(), "weburl.txt"); });
    EXPECT_FALSE(wake.wait(0.3, {}));
    other.join();

    // The watched one is, long before the wait's time is up.
    std::thread cmd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_then_rename(dir.path(), "webcmd.txt");
    });
    EXPECT_TRUE(wake.wait(30.0, {}));
    cmd.join();

    // A stop ends the wait without an event.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    EXPECT_FALSE(wake.wait(30.0, [&] { return stop.load(); }));
    stopper.join();
}

TEST(FileWake, without_a_folder_it_only_sleeps) {
    FileWake wake("/nonexistent/tamarisk-file-wake", {"webcmd.txt"});
    EXPECT_FALSE(wake.watching());
    EXPECT_FALSE(wake.wait(0.05, {}));
}
