// Where this program keeps its data and configuration, and where it runs from.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/InstallLayout.h"
#include "platform/Platform.h"

namespace platform {

namespace {

// The XDG base folder from its variable, else HOME + fallback; empty when neither is usable.
// Relative values are ignored, as the base-directory convention requires.
std::string XdgBase(const char* variable, const char* homeFallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + homeFallback;
    return "";
}

std::string ProgramFolderUnder(const std::string& base) {
    if (base.empty()) return ".";
    return base + "/Tessaron";
}

}  // namespace

std::string UserDataFolder() {
    return ProgramFolderUnder(XdgBase("XDG_DATA_HOME", "/.local/share"));
}

std::string UserConfigFolder() {
    return ProgramFolderUnder(XdgBase("XDG_CONFIG_HOME", "/.config"));
}

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

std::string InstalledDataFolder() {
    // The relative path from the programs' folder to the data folder starts with "../" once
    // per level to climb ("../share/tessaron" for /usr/bin and /usr/share/tessaron).
    const std::string programs = ExecutableFolder();
    std::string folder = programs;
    std::string rest = kDataFolderFromPrograms;
    while (rest.rfind("../", 0) == 0) {
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return programs + "/" + kDataFolderFromPrograms;
        folder.resize(slash);
        rest.erase(0, 3);
    }
    return folder + "/" + rest;
}

std::string HostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return buffer;
}

}  // namespace platform
