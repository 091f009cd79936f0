// Downloads against a server that lies, sends without end or sends bombs, and against a
// storage folder that is read-only or full. Each row runs in a child process so that its
// peak memory is measured on its own and an abort there fails the row instead of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "catalog/Download.h"
#include "catalog/GameFiles.h"
#include "catalog/GamePaths.h"
#include "tests/catalog/Bombs.h"
#include "tests/catalog/StorageFixture.h"
#include "tests/catalog/TestBytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"

namespace {

using testbytes::Digest;
using testbytes::RandomBytes;

using testsupport::HttpRequest;
using testsupport::Script;

constexpr long kPeakLimitKilobytes = 300 * 1024;
constexpr uint64_t kEndless = uint64_t{1} << 40;
const std::string kWrongDigest(64, 'a');

// The start of a range request ("bytes=N-"), or -1 without one.
int64_t RangeStart(const HttpRequest& request) {
    auto range = request.headers.find("range");
    if (range == request.headers.end()) return -1;
    return std::strtoll(range->second.c_str() + range->second.find('=') + 1, nullptr, 10);
}

enum class Disk {
    Ordinary,
    ReadOnly,         // a read-only tmpfs on the roms folder
    ReadOnlyStorage,  // a read-only tmpfs on the whole storage folder: no roms folder can be made
    Small,            // a tmpfs on the roms folder with 16 MiB beyond the kept reserve
    SizeCapped,       // the child may not write files past 100,000 bytes
};
enum class Left { Nothing, Partial, Installed };

struct Row {
    const char* name;
    Disk disk;
    std::function<Script(const HttpRequest&)> serve;
    int64_t declared;
    bool zipped;
    std::string sha256;
    std::string partialBefore;  // the partial file before the download; empty for none
    std::string message;        // the status line the user sees; empty after an install
    Left left;
};

class HostileDownloads : public StorageFixture {
protected:
    void TearDown() override { Unmount(); }

    // False, with a reason for the skip, where this process may not mount.
    bool PrepareDisk(Disk disk, std::string& why) {
        roms_ = util::DataDir("roms");
        if (disk != Disk::ReadOnly && disk != Disk::ReadOnlyStorage && disk != Disk::Small) return true;
        const int64_t size = disk == Disk::Small ? util::kDiskReserveBytes + (16 << 20) : 128 << 20;
        const std::string options = "size=" + std::to_string(size);
        mountPoint_ = disk == Disk::ReadOnlyStorage ? util::DataDir() : roms_;
        if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", disk == Disk::Small ? 0 : MS_RDONLY,
                  options.c_str()) != 0) {
            why = std::string("mounting a tmpfs needs root or CAP_SYS_ADMIN here: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }

    void Unmount() {
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

    std::string roms_, mountPoint_;
    bool mounted_ = false;
};

TEST_F(HostileDownloads, StopWithAnHonestMessageBoundedMemoryAndNoLeftovers) {
    const std::string fileOf2000 = RandomBytes(2000, 7);
    const std::string body300k = RandomBytes(300000, 8);
    // 4 GiB of zeros in about 4 MiB: one claim as large as the format allows, one that
    // understates what the stream holds.
    const std::string zeros4GiB = bombs::DeflatedZeros(4096);
    const uint32_t zerosCrc = bombs::ZerosCrc(4096);
    const std::string bombClaimingAll =
        bombs::ZipWithDeflatedEntry("game.p32", zeros4GiB, 0xFFFFFFFFu, zerosCrc);
    const std::string bombClaiming64MiB =
        bombs::ZipWithDeflatedEntry("game.p32", zeros4GiB, 64u << 20, zerosCrc);

    auto endlessAfter = [](const std::string& head) {
        return [head](const HttpRequest&) { return Script{head, kEndless, Script::Then::Close}; };
    };
    auto serving = [](const std::string& body) {
        return [&body](const HttpRequest&) { return testsupport::Reply(200, body); };
    };
    const Row rows[] = {
        {"endless body, 1000 bytes announced", Disk::Ordinary, endlessAfter("HTTP/1.1 200 OK\r\n\r\n"), 1000,
         false, kWrongDigest, "", "Download failed: the file is larger than announced.", Left::Nothing},
        {"a body longer than the largest cartridge", Disk::Ordinary,
         endlessAfter("HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n"), 0, false, kWrongDigest, "",
         "Download failed: the file is larger than announced.", Left::Nothing},
        {"zip bomb claiming 4 GiB", Disk::Ordinary, serving(bombClaimingAll),
         static_cast<int64_t>(bombClaimingAll.size()), true, kWrongDigest, "",
         "Download failed: the download is damaged, try again.", Left::Nothing},
        {"zip bomb claiming less than it holds", Disk::Ordinary, serving(bombClaiming64MiB),
         static_cast<int64_t>(bombClaiming64MiB.size()), true, kWrongDigest, "",
         "Download failed: the download is damaged, try again.", Left::Nothing},
        {"partial file longer than the server's file, answered 416", Disk::Ordinary,
         [&](const HttpRequest& request) {
             if (RangeStart(request) >= 2000) {
                 return Script{
                     "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2000\r\n"
                     "Content-Length: 0\r\n\r\n"};
             }
             return testsupport::Reply(200, fileOf2000);
         },
         5000, false, Digest(fileOf2000), std::string(3000, 'p'), "", Left::Installed},
        {"redirect loop", Disk::Ordinary,
         [](const HttpRequest&) { return testsupport::Reply(302, "", {"Location: /loop"}); }, 1000, false,
         kWrongDigest, "", "Download failed: the server redirected too many times.", Left::Nothing},
        {"read-only storage", Disk::ReadOnly, serving(body300k), 300000, false, Digest(body300k), "",
         "Could not write the game to the disk: Read-only file system.", Left::Nothing},
        {"a storage folder read-only from the start", Disk::ReadOnlyStorage, serving(body300k), 300000, false,
         Digest(body300k), "", "Could not write the game to the disk: the folder {roms} could not be made.",
         Left::Nothing},
        {"a write that fails part-way", Disk::SizeCapped, serving(body300k), 300000, false, Digest(body300k),
         "", "Could not write the game to the disk: File too large.", Left::Partial},
        {"disk too full to start", Disk::Small, serving(body300k), 40 << 20, false, kWrongDigest, "",
         "Not enough free disk space.", Left::Nothing},
        {"disk filling during the transfer", Disk::Small, endlessAfter("HTTP/1.1 200 OK\r\n\r\n"), 0, false,
         kWrongDigest, "", "Not enough free disk space.", Left::Partial},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        if (!PrepareDisk(row.disk, why)) {
            std::printf("[ SKIPPED  ] row \"%s\": %s\n", row.name, why.c_str());
            continue;
        }
        testsupport::LoopbackServer server(row.serve);
        Game game;
        game.id = "hostile";
        game.download = server.Url("/game");
        game.download_size = row.declared;
        game.zipped = row.zipped;
        game.sha256 = row.sha256;
        if (!row.partialBefore.empty()) testsupport::WriteBytes(PartPath(game), row.partialBefore);

        const Disk disk = row.disk;
        testsupport::ChildResult child = testsupport::RunInChild([game, disk] {
            if (disk == Disk::SizeCapped) {
                signal(SIGXFSZ, SIG_IGN);  // a refused write then fails with EFBIG instead of a signal
                rlimit cap{100000, 100000};
                setrlimit(RLIMIT_FSIZE, &cap);
            }
            Download download;
            download.id = game.id;
            download.total = game.download_size;
            Download::Run(game, download);
            return download.error + "\n" + std::to_string(download.received.load());
        });
        ASSERT_TRUE(child.exitedNormally);
        const std::string error = child.output.substr(0, child.output.find('\n'));
        const int64_t received = std::stoll(child.output.substr(child.output.find('\n') + 1));
        std::string message = row.message;
        if (const size_t at = message.find("{roms}"); at != std::string::npos) message.replace(at, 6, roms_);
        EXPECT_EQ(error.empty() ? "" : DownloadFailureText(error), message);
        EXPECT_LT(child.peakKilobytes, kPeakLimitKilobytes);
        std::printf("[   ROW    ] %-58s peak %6ld KiB\n", row.name, child.peakKilobytes);
        if (row.declared > 0) {
            EXPECT_LE(received, row.declared) << "the progress passed 100 %";
        }

        const int64_t partSize = util::FileSize(PartPath(game));
        switch (row.left) {
            case Left::Nothing:
                EXPECT_EQ(partSize, -1);
                EXPECT_FALSE(testsupport::Exists(RomPath(game)));
                break;
            case Left::Partial:
                EXPECT_GT(partSize, 0);
                EXPECT_FALSE(testsupport::Exists(RomPath(game)));
                break;
            case Left::Installed:
                EXPECT_TRUE(IsInstalled(game));
                EXPECT_EQ(partSize, -1);
                break;
        }
        if (row.disk == Disk::SizeCapped) {
            // What stays is exactly a start of the real file, so a resume continues it correctly.
            const std::string part = testsupport::ReadBytes(PartPath(game));
            EXPECT_LE(part.size(), 100000u);
            EXPECT_EQ(part, body300k.substr(0, part.size()));
        }
        if (row.disk == Disk::Small) {
            EXPECT_GE(util::FreeDiskSpace(roms_), util::kDiskReserveBytes) << "the reserve was used up";
        }
        if (row.left == Left::Installed) {
            // The over-long partial file was dropped and the whole file fetched afresh.
            ASSERT_EQ(server.Requests().size(), 2u);
            EXPECT_EQ(RangeStart(server.Requests()[0]), 3000);
            EXPECT_EQ(RangeStart(server.Requests()[1]), -1);
        }
        if (std::string(row.name) == "disk too full to start") {
            EXPECT_EQ(server.Requests().size(), 0u);
        }
        Uninstall(game);
        Unmount();
    }
}

}  // namespace

namespace {

// A cartridge past 2 GiB is legal; its zip is checked as a stream, without a 32-bit length
// on the way and without holding the cartridge in memory.
TEST_F(HostileDownloads, AZippedCartridgeBeyondTwoGibibytesInstalls) {
    constexpr uint32_t kMegabytes = 2049;
    const std::string zip = bombs::ZipWithDeflatedEntry("big.p32", bombs::DeflatedZeros(kMegabytes),
                                                        kMegabytes << 20, bombs::ZerosCrc(kMegabytes));
    util::Sha256Builder hash;
    const std::vector<uint8_t> zeros(1 << 20, 0);
    for (uint32_t i = 0; i < kMegabytes; ++i) hash.Add(zeros.data(), zeros.size());
    testsupport::LoopbackServer server([&zip](const HttpRequest&) { return testsupport::Reply(200, zip); });
    Game game;
    game.id = "big";
    game.download = server.Url("/big.zip");
    game.download_size = static_cast<int64_t>(zip.size());
    game.zipped = true;
    game.sha256 = hash.Finish();
    testsupport::ChildResult child = testsupport::RunInChild([game] {
        Download download;
        Download::Run(game, download);
        return download.error;
    });
    ASSERT_TRUE(child.exitedNormally);
    EXPECT_EQ(child.output, "");
    EXPECT_TRUE(IsInstalled(game));
    EXPECT_LT(child.peakKilobytes, kPeakLimitKilobytes);
}

}  // namespace
