#include "app/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {
int originalStderr = -1;
}

std::string LogPath() {
    return util::DataDir() + "/log.txt";
}

void RedirectLog() {
    // Not inherited by programs we start (the browser), which have their own stderr.
    if (originalStderr < 0) originalStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!freopen(LogPath().c_str(), "w", stderr)) return;
    // Unbuffered, so lines from every thread land in order and survive a crash.
    setvbuf(stderr, nullptr, _IONBF, 0);
    fprintf(stderr, "Tessaron %s for Linux\n", util::build::kVersion);
}

void WriteToOriginalStderr(const std::string& text) {
    if (originalStderr < 0) return;
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(originalStderr, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
