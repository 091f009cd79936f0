// Opening addresses with the desktop's opener, without a shell in between.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/Platform.h"

extern char** environ;

namespace platform {

bool LaunchUrl(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // Reap the opener whenever it ends, without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
