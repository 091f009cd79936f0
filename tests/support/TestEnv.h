// Small helpers shared by tests: temporary folders, a temporary storage folder, bounded
// waiting, free loopback ports and who listens on them.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder.
std::string MakeTempDir();
void RemoveTree(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// Points the storage folder (XDG_DATA_HOME, APPDATA on Windows) at a fresh temporary folder while it lives;
// afterwards the variable is unset and the folder removed.
class TempStorage {
public:
    TempStorage();
    ~TempStorage();
    TempStorage(const TempStorage&) = delete;
    TempStorage& operator=(const TempStorage&) = delete;

    // The folder the variable names; empty when it could not be made.
    const std::string& Home() const { return home_; }

private:
    std::string home_;
};

// Polls until done() holds; false when it still does not after a generous bound that only
// guards against a hang.
bool WaitUntil(const std::function<bool()>& done);
// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Whether a TCP socket listens on this port of 127.0.0.1 and on no other address, as the
// kernel's /proc/net/tcp table shows it.
bool ListensOnLoopbackOnly(int port);

}  // namespace testsupport
