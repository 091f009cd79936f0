// The writer the host keeps saved states with: whole files in the order they came, a newer
// buffer for a path still waiting replacing the older, failures reported, and a process
// killed in the middle of a write leaving the previous file whole.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "core/BackgroundWriter.h"
#include "tests/support/TestEnv.h"

namespace {

std::vector<uint8_t> Bytes(size_t count, char fill) {
    return std::vector<uint8_t>(count, static_cast<uint8_t>(fill));
}

TEST(BackgroundWriter, WritesEveryPathWithItsNewestBytesAndReportsFailures) {
    const std::string dir = testsupport::MakeTempDir();
    core::BackgroundWriter writer;
    // Many buffers for two paths in a row: whatever the thread took, the last of each wins.
    for (char fill = 'a'; fill <= 'z'; ++fill) {
        writer.Write(dir + "/one", Bytes(200'000, fill));
        writer.Write(dir + "/two", Bytes(1000, static_cast<char>(fill - 'a' + 'A')));
    }
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(testsupport::ReadBytes(dir + "/one"), std::string(200'000, 'z'));
    EXPECT_EQ(testsupport::ReadBytes(dir + "/two"), std::string(1000, 'Z'));
    EXPECT_FALSE(writer.Busy(dir + "/one"));

    testing::internal::CaptureStderr();
    writer.Write(dir + "/missing/folder/state", Bytes(10, 'x'));
    EXPECT_FALSE(writer.Flush());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write " + dir + "/missing/folder/state"),
              std::string::npos);
    EXPECT_TRUE(writer.Flush());  // reported once

    // Stopped, it starts again with the next file.
    writer.Stop();
    writer.Write(dir + "/one", Bytes(5, 'q'));
    writer.Flush();
    EXPECT_EQ(testsupport::ReadBytes(dir + "/one"), "qqqqq");
    testsupport::RemoveTree(dir);
}

#ifndef _WIN32
// A child process writes, and is killed while the new file is on its way.
TEST(BackgroundWriter, AKillDuringAWriteLeavesThePreviousFileWhole) {
    const std::string dir = testsupport::MakeTempDir();
    const std::string path = dir + "/game.state";
    constexpr size_t kOld = 3'000'000, kNew = 48'000'000;  // the new one takes a while to write
    testsupport::WriteBytes(path, std::string(kOld, 'o'));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        core::BackgroundWriter writer;
        writer.Write(path, Bytes(kNew, 'n'));
        writer.Flush();
        _exit(0);
    }
    // Killed as soon as the new file is being written beside the old one.
    const bool writing = testsupport::WaitUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename() != "game.state") return true;
        }
        return false;
    });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing);
    const std::string after = testsupport::ReadBytes(path);
    // The old file, whole, unless the new one was already complete and renamed into place.
    EXPECT_TRUE(after == std::string(kOld, 'o') || after == std::string(kNew, 'n')) << after.size();
    testsupport::RemoveTree(dir);
}
#endif

}  // namespace
