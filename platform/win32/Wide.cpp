/*
 * Converts text between UTF-8 and UTF-16 for the Windows calls. Each direction takes two passes:
 * the first call, given no buffer, returns the length, and the second fills a string of exactly
 * that size.
 */
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

bool Widen(const std::string& utf8, std::wstring& out) {
    if (utf8.empty()) {
        out.clear();
        return true;
    }
    const int size = static_cast<int>(utf8.size());
    // MB_ERR_INVALID_CHARS makes an ill-formed byte sequence fail the call, so needed is 0 and out
    // is left as it was.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (needed <= 0) return false;
    std::wstring text(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, text.data(), needed) != needed)
        return false;
    out = std::move(text);
    return true;
}

std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    return Widen(utf8, out) ? out : std::wstring();
}

std::string Narrow(const wchar_t* utf16, int length) {
    if (!utf16 || length == 0) return "";
    const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return "";
    std::string text(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, length, text.data(), needed, nullptr, nullptr);
    // With length -1 the terminator is converted too, so its NUL is dropped.
    if (length < 0 && !text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace platform
