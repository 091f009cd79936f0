/*
 * Small file-system, environment and network helpers for tests. MakeTempDir and RemoveTree create
 * and delete folders. TempStorage points the storage variable at such a folder for its own
 * lifetime. WaitUntil polls a condition under a fixed bound, and FreeLoopbackPort and
 * ListensOnLoopbackOnly ask the system about ports on 127.0.0.1.
 */
#include "tests/support/TestEnv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Socket.h"

namespace testsupport {

std::string MakeTempDir() {
    // Seeded once per process from the system's random source, so repeated calls and separate test
    // processes draw different names.
    static std::mt19937_64 random{std::random_device{}()};
    std::error_code failed;
    const auto base = std::filesystem::temp_directory_path(failed);
    if (failed) return "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // The mask keeps 48 bits, which "%012llx" prints as exactly twelve zero-padded hex digits.
        snprintf(name, sizeof name, "tessaron-test-%012llx",
                 static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        const auto folder = base / name;
        // create_directory is false for a folder that already existed: that one is someone else's.
        if (std::filesystem::create_directory(folder, failed)) return folder.string();
        // A real error stops the search, as opposed to a name clash; if all 100 attempts clash,
        // the result is also "".
        if (failed) return "";
    }
    return "";
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // Errors are ignored and an empty path is skipped, so a failed MakeTempDir result can be
    // passed here and removes nothing.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

#ifdef _WIN32
// The storage folder follows APPDATA there; the variable goes back to what it was.
namespace {
std::string formerAppData;
}

TempStorage::TempStorage() : home_(MakeTempDir()) {
    const char* former = std::getenv("APPDATA");
    // The former value is kept so the destructor can put it back; an unset APPDATA is recorded as
    // empty.
    formerAppData = former ? former : "";
    if (!home_.empty()) _putenv_s("APPDATA", home_.c_str());
}

TempStorage::~TempStorage() {
    _putenv_s("APPDATA", formerAppData.c_str());
    RemoveTree(home_);
}
#else
TempStorage::TempStorage() : home_(MakeTempDir()) {
    if (!home_.empty()) setenv("XDG_DATA_HOME", home_.c_str(), 1);
}

TempStorage::~TempStorage() {
    unsetenv("XDG_DATA_HOME");
    RemoveTree(home_);
}
#endif

bool WaitUntil(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // done() is evaluated before the deadline check, so a condition that turns true just at the
    // limit still counts; it is polled every 2 ms for at most 60 s.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int FreeLoopbackPort() {
    // Port 0 lets the system choose a free port; the result is 0 when the probe could not listen.
    platform::Socket probe = platform::Listen("127.0.0.1", 0, 1);
    return probe.Valid() ? probe.LocalAddress().port : 0;
}

bool ListensOnLoopbackOnly(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    // The table prints ports as four uppercase hex digits after a colon in the local-address
    // field, so port 8080 is ":1F90".
    snprintf(wanted, sizeof wanted, ":%04X", port);
    bool loopback = false, other = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, local, remote, state;
        fields >> number >> local >> remote >> state;
        // A listener on any other address is recorded too, so a server bound to every address
        // fails the check even if a loopback entry exists.
        if (state != "0A" || !local.ends_with(wanted)) continue;  // 0A: listening
        (local.starts_with("0100007F:") ? loopback : other) = true;
    }
    return loopback && !other;
}

}  // namespace testsupport
