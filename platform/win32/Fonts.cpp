// The Windows fonts folder (WINDIR\Fonts, C:\Windows\Fonts when WINDIR is unset): Segoe UI,
// which every Windows since Vista has, else Arial; symbols from Segoe UI Symbol.
#include <windows.h>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {

std::string FontsFolder() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"WINDIR", buffer, MAX_PATH);
    std::string windows = "C:\\Windows";
    if (length > 0 && length < MAX_PATH) windows = Narrow(buffer, static_cast<int>(length));
    while (!windows.empty() && (windows.back() == '\\' || windows.back() == '/')) windows.pop_back();
    return windows + "\\Fonts\\";
}

}  // namespace

SystemFontFiles SystemFonts() {
    const std::string fonts = FontsFolder();
    SystemFontFiles files;
    files.regular = {fonts + "segoeui.ttf", fonts + "arial.ttf"};
    files.bold = {fonts + "seguisb.ttf", fonts + "segoeuib.ttf", fonts + "arialbd.ttf"};
    files.symbols = {fonts + "seguisym.ttf", fonts + "segoeui.ttf"};
    return files;
}

}  // namespace platform
