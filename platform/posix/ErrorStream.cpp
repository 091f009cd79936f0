#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Platform.h"

namespace platform {

namespace {
int formerErrorStream = -1;
}

bool RedirectErrorStream(const std::string& path) {
    // Not inherited by programs we start (the browser), which have their own stderr.
    if (formerErrorStream < 0) formerErrorStream = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!freopen(path.c_str(), "w", stderr)) return false;
    // Unbuffered, so lines from every thread land in order and survive a crash.
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void WriteToFormerErrorStream(const std::string& text) {
    if (formerErrorStream < 0) return;
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(formerErrorStream, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace platform
