/*
 * Exercises Download and the game file helpers against a local nginx that serves files from a
 * fresh temporary folder, with a /slow/ location throttled to 64k so a transfer can be cancelled
 * while it runs. The Downloads fixture writes bytes into that folder with Publish and gets back a
 * Game that points at them. RunToEnd starts the download and keeps running main-thread tasks until
 * the download reports done. Each test then checks the error text, the progress fields and which
 * of the rom, part and digest files exist. The GameFiles fixture works on hand-written files in
 * the roms and saves folders, with no server.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "catalog/Download.h"
#include "catalog/GameFiles.h"
#include "catalog/GamePaths.h"
#include "tests/catalog/StorageFixture.h"
#include "tests/catalog/TestBytes.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/TaskQueue.h"

namespace {

using testbytes::Digest;
using testbytes::Put16;
using testbytes::Put32;
using testbytes::RandomBytes;

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Takes the string by value and upper-cases the copy; the cast to unsigned char keeps std::toupper
// away from negative char values. Tests use it to show that digests are compared without regard to
// case.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A zip archive holding one stored (uncompressed) entry.
std::string StoredZip(const std::string& name, const std::string& data) {
    // The CRC and both sizes go into the local header and again into the central directory entry;
    // because the entry is stored, the compressed and uncompressed sizes are both data.size().
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    std::string zip;
    Put32(zip, 0x04034B50);
    Put16(zip, 20), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, crc), Put32(zip, data.size()), Put32(zip, data.size());
    Put16(zip, name.size()), Put16(zip, 0);
    zip += name + data;
    // Offset of the central directory, which the end record needs: the local header is 30 fixed
    // bytes, so for "games/zeta.p32" (14 bytes) and 40000 bytes of data it is 30 + 14 + 40000 =
    // 40044.
    uint32_t directory = zip.size();
    Put32(zip, 0x02014B50);
    Put16(zip, 20), Put16(zip, 20), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, crc), Put32(zip, data.size()), Put32(zip, data.size());
    Put16(zip, name.size()), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, 0), Put32(zip, 0);
    zip += name;
    // The directory entry is 46 fixed bytes plus the name, so 60 for a 14-byte name.
    uint32_t directorySize = zip.size() - directory;
    Put32(zip, 0x06054B50);
    // End record: disk numbers zero, one entry on this disk and one in total, then the directory's
    // size and offset, and an empty comment.
    Put16(zip, 0), Put16(zip, 0), Put16(zip, 1), Put16(zip, 1);
    Put32(zip, directorySize), Put32(zip, directory);
    Put16(zip, 0);
    return zip;
}

class Downloads : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        root_ = testsupport::MakeTempDir();
        std::filesystem::create_directories(root_ + "/slow");
        // A slow folder lets a test cancel a transfer while it is under way.
        server_ = std::make_unique<testsupport::Nginx>(root_, "location /slow/ { limit_rate 64k; }");
        ASSERT_TRUE(server_->Running());
    }
    void TearDown() override {
        // The server is stopped before the folder it serves is deleted, in the reverse of SetUp's
        // order.
        server_.reset();
        testsupport::RemoveTree(root_);
        StorageFixture::TearDown();
    }

    // Publishes bytes under name and returns a game that downloads them.
    Game Publish(const std::string& id, const std::string& name, const std::string& bytes,
                 const std::string& sha256) {
        WriteBytes(root_ + "/" + name, bytes);
        Game game;
        game.id = id;
        game.download = server_->Url() + name;
        game.download_size = static_cast<int64_t>(bytes.size());
        game.size = game.download_size;
        game.sha256 = sha256;
        // zipped comes from the published name: "zeta.zip" gives true, "alpha.p32" false, and a
        // name shorter than four characters is never zipped.
        game.zipped = name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
        return game;
    }

    // Alternates running queued main-thread tasks with checking done. A false result from
    // WaitUntil is recorded as a failure, but the download is still returned so the caller's
    // checks run.
    static std::shared_ptr<Download> RunToEnd(const Game& game) {
        std::shared_ptr<Download> download = Download::Start(game);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            RunMainThreadTasks();
            return download->done;
        }));
        return download;
    }

    std::string root_;
    std::unique_ptr<testsupport::Nginx> server_;
};

TEST_F(Downloads, FreshInstallAcceptsTheCatalogDigestInEitherCase) {
    const std::string cartridge = RandomBytes(200000, 1);
    // The same cartridge is installed twice, once with Digest's output and once upper-cased; the
    // Uninstall at the end of each pass lets the second pass start fresh.
    for (const std::string& sha : {Digest(cartridge), Upper(Digest(cartridge))}) {
        Game game = Publish("alpha", "alpha.p32", cartridge, sha);
        auto download = RunToEnd(game);
        EXPECT_EQ(download->error, "") << sha;
        EXPECT_EQ(download->id, "alpha");
        EXPECT_EQ(download->received, game.download_size);
        EXPECT_EQ(download->total, game.download_size);
        // verifying is still true after a successful run, while the failed transfers further down
        // leave it false.
        EXPECT_TRUE(download->verifying);
        EXPECT_EQ(ReadBytes(RomPath(game)), cartridge);
        EXPECT_EQ(ReadBytes(ShaPath(game)), sha);  // as the catalog wrote it
        EXPECT_FALSE(Exists(PartPath(game)));
        EXPECT_TRUE(IsInstalled(game));
        EXPECT_FALSE(HasUpdate(game));
        Uninstall(game);
    }
}

TEST_F(Downloads, ACompletePartialFileGoesStraightToTheCheck) {
    const std::string cartridge = RandomBytes(50000, 2);
    Game game = Publish("beta", "beta.p32", cartridge, Digest(cartridge));
    game.download = server_->Url() + "missing/beta.p32";  // the server would answer 404
    // The part file lives in the roms folder, which must exist before WriteBytes can create it.
    std::filesystem::create_directories(Storage() + "/roms");
    WriteBytes(PartPath(game), cartridge);
    auto download = RunToEnd(game);
    EXPECT_EQ(download->error, "");
    EXPECT_TRUE(IsInstalled(game));
    // The part file already held every byte, so the download went to the digest check without a
    // request; the empty access log shows none was made.
    EXPECT_EQ(server_->AccessLog(), "");
}

TEST_F(Downloads, ACancelledDownloadResumesFromThePartialFile) {
    // At 64k per second, 256 KiB from /slow/ takes about four seconds, which leaves time to cancel
    // after at least 96 KiB.
    const std::string cartridge = RandomBytes(256 * 1024, 3);
    Game game = Publish("gamma", "slow/gamma.p32", cartridge, Digest(cartridge));

    auto first = Download::Start(game);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        RunMainThreadTasks();
        // done is also accepted so that a transfer finishing early does not stall the wait; the
        // asserts below then catch that case.
        return first->received >= 96 * 1024 || first->done;
    }));
    first->cancel = true;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        RunMainThreadTasks();
        return first->done;
    }));
    EXPECT_EQ(first->error, "cancelled");
    const int64_t partial = static_cast<int64_t>(ReadBytes(PartPath(game)).size());
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, game.download_size);
    // The part file must be an exact prefix of the cartridge, or resuming from it would build a
    // wrong file.
    EXPECT_EQ(ReadBytes(PartPath(game)), cartridge.substr(0, partial));
    EXPECT_FALSE(IsInstalled(game));

    auto second = Download::Start(game);
    int64_t firstSeen = 0;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        // firstSeen keeps the first nonzero received value; a value above partial shows the count
        // started from the part file's length and not from 0.
        if (firstSeen == 0) firstSeen = second->received;
        RunMainThreadTasks();
        return second->done;
    }));
    EXPECT_EQ(second->error, "");
    EXPECT_GT(firstSeen, partial);  // progress continued, it did not start again from 0
    // The server must log a range request that starts at the partial length, answered with 206.
    EXPECT_TRUE(server_->WaitForLog("|bytes=" + std::to_string(partial) + "-|206"));
    EXPECT_EQ(ReadBytes(RomPath(game)), cartridge);
    EXPECT_TRUE(IsInstalled(game));
}

TEST_F(Downloads, FailedTransfersNameTheCauseAndCreateNoPartialFile) {
    // The bytes and the digest never matter here, because both transfers fail before any check.
    Game missing = Publish("delta", "delta.p32", "x", std::string(64, 'a'));
    missing.download = server_->Url() + "nothing-here.p32";
    Game unreachable = missing;
    // Nothing listens on a port from FreeLoopbackPort, which gives the no-connection case.
    unreachable.download = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/d.p32";
    const std::pair<Game, const char*> cases[] = {
        {missing, "the server answered 404"},
        {unreachable, "no connection"},
    };
    for (const auto& [game, error] : cases) {
        auto download = RunToEnd(game);
        EXPECT_EQ(download->error, error);
        EXPECT_FALSE(download->verifying);
        EXPECT_FALSE(Exists(PartPath(game)));
        EXPECT_FALSE(Exists(RomPath(game)));
    }
}

TEST_F(Downloads, ADamagedDownloadIsRemovedAndTheInstalledGameStays) {
    const std::string good = RandomBytes(30000, 4);
    Game game = Publish("eps", "eps.p32", good, Digest(good));
    ASSERT_EQ(RunToEnd(game)->error, "");

    // The new file's digest comes from different random bytes, so the check must fail;
    // upper-casing it does not hide the mismatch.
    Game next = Publish("eps", "eps.p32", RandomBytes(30000, 5), Upper(Digest(RandomBytes(30000, 6))));
    auto download = RunToEnd(next);
    EXPECT_EQ(download->error, "the download is damaged, try again");
    EXPECT_FALSE(Exists(PartPath(next)));
    // The earlier cartridge at the same RomPath is untouched, so a damaged update does not cost
    // the player the installed game.
    EXPECT_EQ(ReadBytes(RomPath(game)), good);
    EXPECT_TRUE(IsInstalled(game));
}

TEST_F(Downloads, ARenameThatFailsKeepsThePartialFile) {
    const std::string cartridge = RandomBytes(10000, 7);
    Game game = Publish("zed", "zed.p32", cartridge, Digest(cartridge));
    // A non-empty folder where the cartridge belongs cannot be replaced by a file.
    std::filesystem::create_directories(RomPath(game) + "/blocker");
    auto download = RunToEnd(game);
    EXPECT_EQ(download->error, "could not save the game");
    // The part file survives with every byte, so a later attempt need not download again, and no
    // digest file is written for a cartridge that was not saved.
    EXPECT_EQ(ReadBytes(PartPath(game)), cartridge);
    EXPECT_FALSE(Exists(ShaPath(game)));
}

TEST_F(Downloads, AZippedGameIsCheckedByTheCartridgeInside) {
    const std::string cartridge = RandomBytes(40000, 8);
    // The entry sits in a subfolder of the archive, and the catalog digest is the cartridge's, not
    // the archive's.
    const std::string zip = StoredZip("games/zeta.p32", cartridge);
    Game game = Publish("zeta", "zeta.zip", zip, Digest(cartridge));
    ASSERT_TRUE(game.zipped);
    auto download = RunToEnd(game);
    EXPECT_EQ(download->error, "");
    const std::string roms = Storage() + "/roms/";
    // The archive is saved whole under the zipped RomPath, while the digest file holds the
    // cartridge's digest.
    EXPECT_EQ(ReadBytes(roms + "zeta.p32.zip"), zip);
    EXPECT_EQ(ReadBytes(roms + "zeta.sha"), Digest(cartridge));
    EXPECT_FALSE(Exists(roms + "zeta.zip.part"));
    EXPECT_TRUE(IsInstalled(game));

    // The digest of the archive itself is not the cartridge's.
    Game wrong = Publish("omega", "omega.zip", zip, Digest(zip));
    EXPECT_EQ(RunToEnd(wrong)->error, "the download is damaged, try again");
    // An archive whose only entry is readme.txt has no cartridge to check, so it fails as damaged
    // and its part file is removed.
    Game noCartridge = Publish("psi", "psi.zip", StoredZip("readme.txt", cartridge), Digest(cartridge));
    EXPECT_EQ(RunToEnd(noCartridge)->error, "the download is damaged, try again");
    EXPECT_FALSE(Exists(roms + "psi.zip.part"));
}

TEST_F(Downloads, UpdateFollowsTheCatalogDigestAndUninstallRemovesTheFiles) {
    const std::string cartridge = RandomBytes(20000, 9);
    Game game = Publish("eta", "eta.p32", cartridge, Digest(cartridge));
    // No update is reported for a game that is not installed, nor for one whose stored digest
    // matches.
    EXPECT_FALSE(HasUpdate(game));
    ASSERT_EQ(RunToEnd(game)->error, "");
    EXPECT_FALSE(HasUpdate(game));

    Game changed = game;
    changed.sha256 = Digest("a newer cartridge");
    EXPECT_TRUE(HasUpdate(changed));
    // The same digest in another case still counts as no update.
    changed.sha256 = Upper(game.sha256);
    EXPECT_FALSE(HasUpdate(changed));

    // A stray part file is written so that Uninstall is seen to remove it along with the cartridge
    // and the digest.
    WriteBytes(PartPath(game), "half");
    Uninstall(game);
    EXPECT_FALSE(Exists(RomPath(game)));
    EXPECT_FALSE(Exists(PartPath(game)));
    EXPECT_FALSE(Exists(ShaPath(game)));
    EXPECT_FALSE(IsInstalled(game));
    // With nothing installed, even a changed digest is not an update.
    EXPECT_FALSE(HasUpdate(changed));
}

class GameFiles : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        std::filesystem::create_directories(Storage() + "/roms");
        std::filesystem::create_directories(Storage() + "/saves");
        game_.id = "theta";
        // A 64-character digest, the length of a SHA-256 hex string; its value does not matter to
        // these tests.
        game_.sha256 = std::string(64, 'b');
    }
    Game game_;
};

TEST_F(GameFiles, InstalledNeedsACartridgeAndAWholeDigest) {
    struct Case {
        const char* name;
        std::string rom;
        std::string sha;
        bool installed;
    };
    const std::string digest(64, 'b');
    // A trailing CR LF after the digest is tolerated, but an empty cartridge or a 63-character
    // digest is not; "-" means the digest file is removed instead of written.
    const Case cases[] = {
        {"both", "cart", digest, true},         {"digest with a line break", "cart", digest + "\r\n", true},
        {"empty cartridge", "", digest, false}, {"short digest", "cart", digest.substr(1), false},
        {"no digest file", "cart", "-", false},
    };
    for (const Case& c : cases) {
        WriteBytes(RomPath(game_), c.rom);
        if (c.sha == "-") {
            std::filesystem::remove(ShaPath(game_));
        } else {
            WriteBytes(ShaPath(game_), c.sha);
        }
        EXPECT_EQ(IsInstalled(game_), c.installed) << c.name;
    }
    // The last case left no digest file, so removing the cartridge as well leaves nothing
    // installed.
    std::filesystem::remove(RomPath(game_));
    EXPECT_FALSE(IsInstalled(game_));
}

TEST_F(GameFiles, CardDataIsAnyNonZeroByteAfterTheSignature) {
    // Builds size zero bytes with the 8-byte signature at the front and a single 1 at nonZeroAt;
    // an index at or past size, such as 999, leaves everything after the signature zero.
    auto card = [](size_t size, size_t nonZeroAt) {
        std::string bytes(size, '\0');
        bytes.replace(0, 8, "P32CARD!");
        if (nonZeroAt < size) bytes[nonZeroAt] = 1;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool data;
    };
    // Only bytes 8 to 87 count: an 87-byte file gives false even with byte 20 set, bytes 8 and 87
    // each count, and a 1 at byte 88 of a 200-byte file does not.
    const Case cases[] = {
        {"87 bytes", card(87, 20), false},
        {"all zero after the signature", card(88, 999), false},
        {"first data byte", card(88, 8), true},
        {"last data byte", card(88, 87), true},
        {"only beyond byte 87", card(200, 88), false},
    };
    for (const Case& c : cases) {
        WriteBytes(CardPath(game_), c.bytes);
        EXPECT_EQ(HasCardData(game_), c.data) << c.name;
    }
    DeleteCard(game_);
    EXPECT_FALSE(Exists(CardPath(game_)));
    EXPECT_FALSE(HasCardData(game_));
}

TEST_F(GameFiles, UninstallKeepsTheCardAndIgnoresMissingFiles) {
    Uninstall(game_);  // never installed: nothing happens
    WriteBytes(RomPath(game_), "cart");
    WriteBytes(ShaPath(game_), game_.sha256);
    WriteBytes(CardPath(game_), std::string(100, 'c'));
    Uninstall(game_);
    EXPECT_FALSE(Exists(RomPath(game_)));
    // Uninstall removes the cartridge but leaves the memory card in the saves folder.
    EXPECT_TRUE(Exists(CardPath(game_)));
}

}  // namespace
