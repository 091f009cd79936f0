// Fuzz target: taking the cartridge out of a zipped game, whole and as a stream. The reader
// works on a path, so each input is written to an in-memory file first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/ZipReader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

int ArchiveFile() {
    static int fd = memfd_create("archive.zip", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ArchiveFile();
    Check(fd >= 0);
    Check(ftruncate(fd, 0) == 0);
    Check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    std::vector<uint8_t> cartridge;
    std::string error;
    bool ok = util::ReadZipCartridge("/proc/self/fd/" + std::to_string(fd), cartridge, error);
    // Success leaves the error alone; failure always says why.
    Check(ok == error.empty());
    // Nothing larger than deflate could make from the whole input is ever produced.
    Check(cartridge.size() <= 1032 * static_cast<uint64_t>(size) + 1024);

    // The stream agrees with the whole read and never hands on more than it could.
    uint64_t streamed = 0;
    std::string streamError;
    bool streamOk = util::StreamZipCartridge(
        "/proc/self/fd/" + std::to_string(fd), [&](const uint8_t*, size_t length) { streamed += length; },
        streamError);
    Check(streamOk == ok && streamError == error);
    Check(streamed <= util::kLargestCartridgeBytes && streamed <= 1032 * static_cast<uint64_t>(size) + 1024);
    if (ok) Check(streamed == cartridge.size());
    return 0;
}
