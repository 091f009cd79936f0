// The saved-state file around the console's block, and the play records: what is written
// reads back, and damaged files are told apart from a missing one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/PlayRecord.h"
#include "catalog/SavedState.h"
#include "tests/catalog/StorageFixture.h"
#include "util/Files.h"

namespace {

using SavedStateTest = StorageFixture;

StateHeader SampleHeader(uint64_t blockSize) {
    StateHeader header;
    header.biosSha = std::string(62, 'a') + "01";
    header.cartridgeSha = "ff" + std::string(62, '7');
    header.savedMs = 1'765'500'000'123;
    header.thumbnailWidth = 4;
    header.thumbnailHeight = 2;
    // Four bytes for each of the 4 x 2 pixels, 32 in all; i * 7 stays below 256 here, so every
    // byte differs.
    for (int i = 0; i < 4 * 2 * 4; ++i) header.thumbnail.push_back(static_cast<uint8_t>(i * 7));
    header.blockSize = blockSize;
    return header;
}

// The header with a block of counting bytes, written to path; returns the file's bytes.
std::string WriteState(const std::string& path, const StateHeader& header) {
    // The loop below writes up to StateHeaderBytes(header) + blockSize - 1, so it relies on the
    // image already being sized for the header plus the whole block.
    std::vector<uint8_t> image = StateFileImage(header);
    for (uint64_t i = 0; i < header.blockSize; ++i)
        image[StateHeaderBytes(header) + i] = static_cast<uint8_t>(i * 13);
    EXPECT_TRUE(util::WriteFile(path, image.data(), image.size()));
    return std::string(image.begin(), image.end());
}

TEST_F(SavedStateTest, WhatIsWrittenReadsBack) {
    Game game;
    game.id = "arena";
    game.zipped = true;
    // The name comes from the id alone; a zipped game still gets "arena.state".
    EXPECT_EQ(StatePath(game), util::DataDir("saves") + "/arena.state");

    const StateHeader written = SampleHeader(1000);
    const std::string bytes = WriteState(StatePath(game), written);
    EXPECT_EQ(bytes.substr(0, 8), "TSRSTATE");
    // A 100-byte fixed header, then the thumbnail's 4 * 2 * 4 = 32 bytes; the block starts at byte
    // 132.
    EXPECT_EQ(StateHeaderBytes(written), 100u + 32u);

    StateHeader header;
    ASSERT_TRUE(ReadStateHeader(StatePath(game), header));
    StateBlock block;
    std::string error;
    ASSERT_TRUE(ReadStateFile(StatePath(game), header, block, error)) << error;
    EXPECT_EQ(header.biosSha, written.biosSha);
    EXPECT_EQ(header.cartridgeSha, written.cartridgeSha);
    EXPECT_EQ(header.savedMs, written.savedMs);
    EXPECT_EQ(header.thumbnailWidth, 4);
    EXPECT_EQ(header.thumbnailHeight, 2);
    EXPECT_EQ(header.thumbnail, written.thumbnail);
    ASSERT_EQ(block.size, 1000u);
    EXPECT_EQ(block.bytes[999], static_cast<uint8_t>(999 * 13));
}

TEST_F(SavedStateTest, DamagedFilesAreToldApartFromAMissingOne) {
    const std::string path = util::DataDir("saves") + "/game.state";
    const std::string good = WriteState(path, SampleHeader(1000));
    std::string otherVersion = good;
    // Byte 8 follows the eight magic letters; changing it is what the "a newer format" case relies
    // on.
    otherVersion[8] = 2;
    std::string hugeThumbnail = good;
    // Setting bytes 88 and 89 to 0xFF is what makes the header claim a thumbnail too big for the
    // reader.
    hugeThumbnail[88] = hugeThumbnail[89] = '\xFF';
    std::string hugeBlock = good;
    // The last byte of the fixed header, raised to 0x7F, is what the reader takes as a block too
    // big.
    hugeBlock[99] = '\x7F';
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        bool headerReads;
        const char* error;
    } cases[] = {
        {"missing", "", false, "no saved state"},
        {"another magic", "X" + good.substr(1), false, "not a saved state"},
        {"a newer format", otherVersion, false, "unknown state format"},
        {"a thumbnail too big", hugeThumbnail, false, "not a saved state"},
        {"a block too big", hugeBlock, false, "not a saved state"},
        {"cut inside the thumbnail", good.substr(0, 110), false, "the saved state is cut short"},
        {"cut inside the block", good.substr(0, good.size() - 1), true, "the saved state is cut short"},
        {"bytes after the block", good + "x", true, "not a saved state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so a file left by the previous case cannot leak into this one,
        // and the "missing" case really has none.
        util::RemoveFile(path);
        if (!c.bytes.empty()) util::WriteText(path, c.bytes);
        StateHeader header;
        EXPECT_EQ(ReadStateHeader(path, header), c.headerReads);
        StateBlock block;
        std::string error;
        // No case yields a usable file, not even those whose header reads, so the whole read fails
        // each time with the listed text.
        EXPECT_FALSE(ReadStateFile(path, header, block, error));
        EXPECT_EQ(error, c.error);
    }

    util::WriteText(path, good);
    // The file is moved aside rather than copied: its bytes appear under ".bad" and the original
    // path reports size -1.
    EXPECT_EQ(SetStateAside(path), path + ".bad");
    EXPECT_EQ(util::ReadText(path + ".bad"), good);
    EXPECT_EQ(util::FileSize(path), -1);
}

TEST_F(SavedStateTest, PlayRecordsAddUpAndSurviveADamagedFile) {
    bool written = false;
    RecordPlay("arena", 60'000, 1'000, written);
    EXPECT_TRUE(written);
    RecordPlay("rocks", 5'000, 2'000, written);
    // Each call returns the records after its update: arena's times add up (60000 + 30000) and its
    // last play takes the newest value, 3000.
    PlayRecords records = RecordPlay("arena", 30'000, 3'000, written);
    EXPECT_EQ(records["arena"].playedMs, 90'000);
    EXPECT_EQ(records["arena"].lastPlayedMs, 3'000);
    EXPECT_EQ(ReadPlayRecords()["rocks"].playedMs, 5'000);
    // The games appear sorted by id, and each game's fields by name.
    EXPECT_EQ(util::ReadText(PlayRecordsPath()),
              "{\"games\":{\"arena\":{\"last\":3000,\"played\":90000},\"rocks\":{\"last\":2000,\"played\":"
              "5000}}}\n");

    // A damaged file counts as none; the next game starts the records again.
    util::WriteText(PlayRecordsPath(), "{\"games\":{\"arena\":");
    EXPECT_TRUE(ReadPlayRecords().empty());
    RecordPlay("arena", 1'000, 4'000, written);
    // The damaged file counted as empty, so arena starts again at 1000 instead of adding to 90000.
    EXPECT_EQ(ReadPlayRecords()["arena"].playedMs, 1'000);
}

}  // namespace
