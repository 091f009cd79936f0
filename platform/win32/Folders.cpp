// Where this program keeps its data and where it runs from, on Windows: the roaming
// application-data folder and the module file name.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

std::string UserDataFolder() {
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
