// Secrets kept for one user through the system's per-user data protection (DPAPI): only this
// user, on this machine, can open what was sealed.
#include <windows.h>
// after windows.h
#include <dpapi.h>

#include "platform/Platform.h"

namespace platform {

namespace {

bool Run(bool protect, const std::string& in, std::string& out) {
    if (in.size() > (1u << 30)) return false;
    DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
    DATA_BLOB output{0, nullptr};
    const BOOL done = protect ? CryptProtectData(&input, L"Tessaron", nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &output)
                              : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                                   CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!done) return false;
    out.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return true;
}

}  // namespace

bool ProtectForUser(const std::string& plain, std::string& sealed) {
    return Run(true, plain, sealed);
}

bool UnprotectForUser(const std::string& sealed, std::string& plain) {
    if (sealed.empty()) return false;
    return Run(false, sealed, plain);
}

}  // namespace platform
