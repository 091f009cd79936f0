// Where this program keeps its data and where it runs from, on Windows: the roaming
// application-data folder and the module file name.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {

// An absolute path: a drive's ("C:\\...") or a share's ("\\\\server\\...").
bool Absolute(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

}  // namespace

// APPDATA names the roaming folder in every Windows session; honouring it first lets a
// portable setup or a test point the program's data elsewhere, as XDG_DATA_HOME does on Linux.
std::string UserDataFolder() {
    wchar_t variable[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", variable, MAX_PATH);
    if (length > 0 && length < MAX_PATH && Absolute(std::wstring(variable, length)))
        return Narrow(variable, static_cast<int>(length)) + "\\Tessaron";
    PWSTR path = nullptr;
    std::string folder = ".";
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path) == S_OK && path && path[0])
        folder = Narrow(path) + "\\Tessaron";
    CoTaskMemFree(path);
    return folder;
}

// The token key of other systems has no place here (the system protects the tokens), so the
// configuration shares the data folder.
std::string UserConfigFolder() {
    return UserDataFolder();
}

std::string ExecutableFolder() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string path = Narrow(buffer, static_cast<int>(length));
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut);
}

// The installer and the portable zip keep the read-only files beside the program.
std::string InstalledDataFolder() {
    return ExecutableFolder();
}

std::string HostName() {
    wchar_t buffer[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size)) return "";
    return Narrow(buffer, static_cast<int>(size));
}

}  // namespace platform
