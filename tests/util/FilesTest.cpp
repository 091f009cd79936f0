/*
 * Tests the file helpers, giving each test a fresh temporary folder and pointing XDG_DATA_HOME
 * inside it so the storage folder is created there too. Covers where the data folder is placed;
 * reads, sizes and modification times; and replacing writes that leave no temporary file, even
 * with two processes writing at once. It also covers owner-only files, renames, the program's own
 * folder and the lookup of read-only program files, opening web addresses, and the folder lock.
 * Forked children end with _exit so they never return into the test framework.
 */
#include <fcntl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"
#include "util/ProgramFiles.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    // Each test gets its own folder, and TearDown removes it with everything the test wrote.
    void SetUp() override {
        dir = testsupport::MakeTempDir();
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    void TearDown() override { testsupport::RemoveTree(dir); }
    std::string dir;
};

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in a folder, sorted: what a write left behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FilesTest, DataDirCreatesTheStorageFolderAndTheSubFolder) {
    // The path is the program's folder under XDG_DATA_HOME plus the sub-folder, and both folders
    // are created on the way.
    EXPECT_EQ(util::DataDir("roms"), dir + "/data/Tessaron/roms");
    EXPECT_TRUE(IsFolder(dir + "/data/Tessaron/roms"));
    EXPECT_EQ(util::DataDir(), dir + "/data/Tessaron");
    EXPECT_EQ(util::DataDir("roms"), dir + "/data/Tessaron/roms");  // existing folders are fine

    // Without XDG_DATA_HOME the folder lives under HOME, and nowhere without either.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir + "/home").c_str(), 1);
    EXPECT_EQ(util::DataDir("saves"), dir + "/home/.local/share/Tessaron/saves");
    EXPECT_TRUE(IsFolder(dir + "/home/.local/share/Tessaron/saves"));
    // A relative XDG_DATA_HOME is ignored, and HOME is used as if the variable were unset.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(util::DataDir(), dir + "/home/.local/share/Tessaron");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // With neither variable set, the current folder "." is returned.
    EXPECT_EQ(util::DataDir(), ".");
}

TEST_F(FilesTest, ReadsAndSizes) {
    // bytes starts non-empty, so the later read of the empty file shows that ReadFile replaces the
    // old content rather than appending to it.
    std::vector<uint8_t> bytes{9};
    EXPECT_FALSE(util::ReadFile(dir + "/missing", bytes));
    EXPECT_EQ(util::ReadText(dir + "/missing"), "");
    EXPECT_EQ(util::FileSize(dir + "/missing"), -1);
    // A missing file gives -1 as its size and 0 as its time.
    EXPECT_EQ(util::FileTimeMs(dir + "/missing"), 0);

    testsupport::WriteBytes(dir + "/empty", "");
    EXPECT_TRUE(util::ReadFile(dir + "/empty", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(util::FileSize(dir + "/empty"), 0);

    // The explicit length 8 keeps the zero byte and 0xFF, so both readers must handle binary
    // content.
    std::string content("bin\0ary\xff", 8);
    testsupport::WriteBytes(dir + "/full", content);
    EXPECT_TRUE(util::ReadFile(dir + "/full", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_EQ(util::ReadText(dir + "/full"), content);
    EXPECT_EQ(util::FileSize(dir + "/full"), 8);

    // A folder opens as nothing, rather than as a file of some made-up size.
    EXPECT_FALSE(util::ReadFile(dir, bytes));
    EXPECT_EQ(util::OpenFile(dir, "rb"), nullptr);
}

TEST_F(FilesTest, FileTimeIsMillisecondsSince1970) {
    testsupport::WriteBytes(dir + "/dated", "x");
    // times[0] is the access time and times[1] the modification time. 1700000000 s plus 456789000
    // ns gives 1700000000456 ms, so the result comes from the modification time, truncated to
    // whole milliseconds; the access time would end in 123.
    struct timespec times[2] = {{1700000000, 123000000}, {1700000000, 456789000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/dated").c_str(), times, 0), 0);
    EXPECT_EQ(util::FileTimeMs(dir + "/dated"), 1700000000456);
}

TEST_F(FilesTest, WriteFileReplacesWholeAndLeavesNoTemporary) {
    std::string path = dir + "/state.json";
    // The shorter second write must leave no tail of the first, so the file is replaced whole.
    EXPECT_TRUE(util::WriteText(path, "first version, longer"));
    EXPECT_TRUE(util::WriteText(path, "second"));
    EXPECT_EQ(util::ReadText(path), "second");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"state.json"});
    // A null buffer with length 0 writes an empty file.
    EXPECT_TRUE(util::WriteFile(path, nullptr, 0));
    EXPECT_EQ(util::FileSize(path), 0);

    // The write fails without creating the missing parent folder.
    EXPECT_FALSE(util::WriteText(dir + "/no-such-folder/file", "x"));
    EXPECT_FALSE(testsupport::Exists(dir + "/no-such-folder"));

    // A target that cannot be replaced keeps its old content, and the failed write leaves no
    // temporary file behind.
    ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/taken/inside").c_str(), 0700), 0);
    // The target is a non-empty folder, which a file cannot replace. The write fails, and Names
    // then shows no temporary file left beside it.
    EXPECT_FALSE(util::WriteText(dir + "/taken", "x"));
    EXPECT_TRUE(IsFolder(dir + "/taken/inside"));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"state.json", "taken"}));
}

// Two processes saving one file at once, as two copies of the program on one storage folder
// do: every save succeeds and the file is always one writer's whole content, never a mix,
// never empty.
TEST_F(FilesTest, ConcurrentWritersOfOneFileNeverShareATemporary) {
    const std::string path = dir + "/card.memc";
    // The two contents differ in both length and fill byte, so a mix of them or a cut-off copy
    // fails both comparisons.
    const std::string contents[2] = {std::string(256 * 1024, 'a'), std::string(200 * 1024, 'b')};
    ASSERT_TRUE(util::WriteText(path, contents[0]));
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        // In the child: 150 saves, with any failure reported through the exit status. _exit keeps
        // the child from returning into the test, where TearDown would remove the folder the other
        // processes still use.
        if (writers[w] == 0) {
            int failures = 0;
            for (int i = 0; i < 150; ++i) failures += util::WriteText(path, contents[w]) ? 0 : 1;
            _exit(failures == 0 ? 0 : 1);
        }
    }
    int torn = 0, reads = 0, statuses[2] = {-1, -1};
    bool running[2] = {true, true};
    // The parent reads as fast as it can while either child runs. It polls both children with
    // WNOHANG so it never blocks on one while the other is still writing.
    while (running[0] || running[1]) {
        const std::string now = util::ReadText(path);
        ++reads;
        if (now != contents[0] && now != contents[1]) ++torn;
        for (int w = 0; w < 2; ++w) {
            if (running[w] && waitpid(writers[w], &statuses[w], WNOHANG) == writers[w]) running[w] = false;
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Each status must show a normal exit with code 0, meaning every one of that child's 150 saves
    // succeeded.
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    EXPECT_EQ(Names(dir), std::vector<std::string>{"card.memc"});
}

TEST_F(FilesTest, PrivateFilesAreOnlyTheOwnersEvenWhenTheOldOneWasNot) {
    std::string path = dir + "/token.key";
    ASSERT_TRUE(util::WriteText(path, "old"));
    // The old file is first made readable by others, so the test shows that the new file's mode
    // comes from the write and not from the file it replaced.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(util::WritePrivateFile(path, "secret", 6));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(util::ReadText(path), "secret");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"token.key"});
}

TEST_F(FilesTest, RenameReplacesAndRemoveIsSilent) {
    testsupport::WriteBytes(dir + "/from", "new");
    testsupport::WriteBytes(dir + "/to", "old");
    EXPECT_TRUE(util::RenameFile(dir + "/from", dir + "/to"));
    EXPECT_EQ(util::ReadText(dir + "/to"), "new");
    EXPECT_FALSE(testsupport::Exists(dir + "/from"));
    // The source is already gone, so a second rename fails.
    EXPECT_FALSE(util::RenameFile(dir + "/from", dir + "/to"));
    util::RemoveFile(dir + "/to");
    EXPECT_FALSE(testsupport::Exists(dir + "/to"));
    // Removing a file that no longer exists must pass quietly; there is no return value to check.
    util::RemoveFile(dir + "/to");
}

TEST_F(FilesTest, ProgramDirAndMachineName) {
    char self[4096];
    // readlink adds no terminating zero, so the returned length builds the string. One byte of the
    // buffer is held back.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string exe(self, static_cast<size_t>(length));
    EXPECT_EQ(util::ProgramDir(), exe.substr(0, exe.rfind('/')));
    EXPECT_FALSE(util::MachineName().empty());
}

// An installed program keeps its read-only files in <prefix>/share/tessaron beside <prefix>/bin;
// a build folder or a portable copy keeps them next to the program, which comes first.
TEST_F(FilesTest, ProgramFileLooksBesideTheProgramThenInTheInstalledDataFolder) {
    const std::string programs = util::ProgramDir();
    // The installed folder is share/tessaron under the parent of the program's folder.
    const std::string data = programs.substr(0, programs.rfind('/')) + "/share/tessaron";
    ASSERT_EQ(platform::InstalledDataFolder(), data);
    // The process id keeps the probe name apart from any other running copy of the test.
    const std::string name = "program-file-probe-" + std::to_string(getpid());
    const std::string beside = programs + "/" + name;
    const std::string installed = data + "/" + name;

    EXPECT_EQ(util::ProgramFile(name), beside);  // in neither: the usual place
    // Records whether the test created the data folder, so cleanup removes only folders it made.
    // rmdir removes empty folders only.
    const bool madeData = !IsFolder(data);
    ASSERT_TRUE(platform::MakeFolders(data));
    testsupport::WriteBytes(installed, "installed");
    EXPECT_EQ(util::ProgramFile(name), installed);
    EXPECT_EQ(util::ReadText(util::ProgramFile(name)), "installed");
    testsupport::WriteBytes(beside, "beside");
    // With the file in both places, the one beside the program wins.
    EXPECT_EQ(util::ProgramFile(name), beside);

    util::RemoveFile(beside);
    util::RemoveFile(installed);
    if (madeData) {
        rmdir(data.c_str());
        rmdir(data.substr(0, data.rfind('/')).c_str());
    }
}

TEST_F(FilesTest, OpenUrlHandsOnlyWebAddressesToTheOpenerAsOneArgument) {
    // A stand-in opener first on PATH records what it is given.
    std::string bin = dir + "/bin";
    std::string log = dir + "/opened.log";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    // The script appends the argument count and the first argument, separated by |, to the log.
    testsupport::WriteBytes(bin + "/xdg-open",
                            "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log + "'\n");
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // Putting this folder first in PATH makes the script the xdg-open that gets found.
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    // Of the first five addresses, only the https one with a space and shell syntax is expected in
    // the log. The ftp scheme, the bare host, javascript and the uppercase HTTPS scheme are all
    // left out.
    util::OpenUrl("ftp://example.com/file");
    util::OpenUrl("example.com");
    util::OpenUrl("javascript:alert(1)");
    util::OpenUrl("HTTPS://example.com");
    util::OpenUrl("https://example.com/a b?x=$(touch " + dir + "/pwned);y='z'");
    // Waiting for the log before the last call keeps the two logged lines in the expected order,
    // since the script's output is waited for rather than ready when OpenUrl returns.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(log); }));
    util::OpenUrl("http://example.com/");
    // Each line starts with 1, so the address containing a space reached the script as a single
    // argument, and its $(...) stayed literal text.
    std::string expected =
        "1|https://example.com/a b?x=$(touch " + dir + "/pwned);y='z'\n1|http://example.com/\n";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadBytes(log) == expected; }))
        << testsupport::ReadBytes(log);
    // The touch inside the address never ran.
    EXPECT_FALSE(testsupport::Exists(dir + "/pwned"));
    setenv("PATH", path.c_str(), 1);
}

}  // namespace

namespace {

// The storage folder's lock: held by one process only, and free again once that process is
// gone, even after kill -9.
TEST_F(FilesTest, OneProcessHoldsTheFolderLockUntilItEnds) {
    const std::string lock = dir + "/tessaron.lock";
    // The pipe tells the parent when the child has tried the lock, so the parent's own attempt
    // comes after it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char taken = platform::LockFolder(lock) == platform::FolderLock::Taken ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1) _exit(1);
        // The child holds the lock until SIGKILL ends it, so the _exit below is never reached.
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    // While the child lives, the parent gets Busy.
    EXPECT_EQ(platform::LockFolder(lock), platform::FolderLock::Busy);
    kill(holder, SIGKILL);
    // waitpid makes sure the child has fully ended before the lock is tried again.
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // After the kill, the parent takes the lock itself.
    EXPECT_EQ(platform::LockFolder(lock), platform::FolderLock::Taken);
    // A lock file in a missing folder gives Unavailable, which is distinct from Busy.
    EXPECT_EQ(platform::LockFolder(dir + "/no-such-folder/tessaron.lock"), platform::FolderLock::Unavailable);
}

}  // namespace
