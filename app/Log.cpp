#include "app/Log.h"

#include <cstdio>

#include "util/Files.h"

std::string LogPath() {
    return util::DataDir() + "/log.txt";
}

void RedirectLog() {
    if (!freopen(LogPath().c_str(), "w", stderr)) return;
    // Unbuffered, so lines from every thread land in order and survive a crash.
    setvbuf(stderr, nullptr, _IONBF, 0);
    fprintf(stderr, "Tessaron %s for Linux\n", "1.4.5");
}
