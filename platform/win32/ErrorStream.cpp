#include <io.h>
#include <stdio.h>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {
int formerErrorStream = -1;
}

bool RedirectErrorStream(const std::string& path) {
    if (formerErrorStream < 0) formerErrorStream = _dup(_fileno(stderr));
    std::wstring wide;
    // Binary: the log holds the same bytes as on Linux, its lines ending in LF alone, where text
    // mode would end each with CR LF.
    if (!Widen(path, wide) || !_wfreopen(wide.c_str(), L"wb", stderr)) return false;
    // Unbuffered, so lines from every thread land in order and survive a crash.
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void WriteToFormerErrorStream(const std::string& text) {
    if (formerErrorStream < 0) return;
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const int n =
            _write(formerErrorStream, line.data() + done, static_cast<unsigned>(line.size() - done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace platform
