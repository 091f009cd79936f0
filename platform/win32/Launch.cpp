// Opening web addresses in the default browser through the shell's "open" verb.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

bool LaunchUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    std::wstring wide;
    if (!Widen(url, wide)) return false;
    const auto result = reinterpret_cast<intptr_t>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace platform
