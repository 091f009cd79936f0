/*
 * Resolves a program file by name: first beside the executable, then in the installed data folder,
 * else the path beside the executable.
 */
#include "util/ProgramFiles.h"

#include "platform/Platform.h"

namespace util {

std::string ProgramFile(const std::string& name) {
    const std::string beside = platform::ExecutableFolder() + "/" + name;
    if (platform::FileBytes(beside) >= 0) return beside;
    const std::string installed = platform::InstalledDataFolder() + "/" + name;
    if (platform::FileBytes(installed) >= 0) return installed;
    return beside;
}

}  // namespace util
