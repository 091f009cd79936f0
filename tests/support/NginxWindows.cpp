// nginx for the Windows tests: a Linux program, so the launcher on the Linux side starts it
// (tests/windows/nginx-launcher, whose port TESSARON_TEST_NGINX_LAUNCHER names). Its paths
// are the Unix names Wine gives this side's folders; without Wine or without the launcher
// there is no nginx and Running() says so.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"

namespace testsupport {
namespace {

// The Unix name of a Windows path under Wine; empty elsewhere.
std::string UnixName(const std::string& path) {
    using Translate = char*(__cdecl*)(const wchar_t*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto translate = kernel ? reinterpret_cast<Translate>(
                                  reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                            : nullptr;
    if (!translate) return "";
    std::wstring wide(path.size() + 1, L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    if (length <= 0) return "";
    char* unix = translate(wide.c_str());
    if (!unix) return "";
    std::string name = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

// Each occurrence of from in text, replaced.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One line from the launcher, without its line end; empty when none came.
std::string ReadLine(platform::Socket& socket) {
    std::string line;
    char c = 0;
    while (line.size() < 256 && socket.Receive(&c, 1) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace

Nginx::Nginx(const std::string& root, const std::string& serverConfig) {
    dir_ = MakeTempDir();
    // The port is free when chosen but may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt) Launch(root, serverConfig);
}

Nginx::~Nginx() {
    Stop();
    RemoveTree(dir_);
}

bool Nginx::Running() const {
    return launcher_.Valid();
}

bool Nginx::Launch(const std::string& root, const std::string& serverConfig) {
    const char* launcherPort = std::getenv("TESSARON_TEST_NGINX_LAUNCHER");
    const std::string unixDir = UnixName(dir_);
    const std::string unixRoot = UnixName(root);
    if (!launcherPort || unixDir.empty() || unixRoot.empty()) return false;
    port_ = FreeLoopbackPort();
    if (port_ == 0) return false;
    // The test names its folders the Windows way, inside its own lines too.
    const std::string conf = dir_ + "/nginx.conf";
    WriteBytes(conf, NginxConfig(unixDir, port_, unixRoot, ReplaceAll(serverConfig, root, unixRoot)));
    platform::Socket launcher =
        platform::Connect("127.0.0.1", static_cast<uint16_t>(std::atoi(launcherPort)), 5000);
    if (!launcher.Valid()) return false;
    launcher.SetReceiveTimeout(60000);
    if (!launcher.SendAll("start\t" + unixDir + "\t" + unixDir + "/nginx.conf\t" + std::to_string(port_) +
                          "\n") ||
        ReadLine(launcher) != "ok")
        return false;
    launcher_ = std::move(launcher);
    return true;
}

void Nginx::Stop() {
    if (!launcher_.Valid()) return;
    // Stopped once the launcher says so, so the folder it served can go.
    if (launcher_.SendAll(std::string("stop\n"))) ReadLine(launcher_);
    launcher_.Close();
}

}  // namespace testsupport
