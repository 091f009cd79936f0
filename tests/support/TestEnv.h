// Small helpers shared by tests: temporary folders, bounded waiting, free loopback ports.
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
// Polls until done() holds; false when it still does not after a generous bound that only
// guards against a hang.
bool WaitUntil(const std::function<bool()>& done);
// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace testsupport
