// UTF-8 <-> UTF-16 at the Windows calls: every path and text the system takes is wide.
#pragma once

#include <string>

namespace platform {

// False (out untouched) for text that is not valid UTF-8.
bool Widen(const std::string& utf8, std::wstring& out);
// Empty for an invalid text (a path that cannot be converted names no file).
std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, int length = -1);
inline std::string Narrow(const std::wstring& utf16) {
    return Narrow(utf16.c_str(), static_cast<int>(utf16.size()));
}

}  // namespace platform
