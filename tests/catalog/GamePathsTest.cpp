/*
 * Checks the paths built from a game's id. For id "abc", the zipped flag changes the rom, part and
 * card names, while the digest file is the same for both. Each path sits in the roms or saves
 * folder under util::DataDir.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/GamePaths.h"
#include "tests/catalog/StorageFixture.h"
#include "util/Files.h"

namespace {

using GamePathsTest = StorageFixture;

TEST_F(GamePathsTest, FollowTheZippedFlag) {
    std::string roms = util::DataDir("roms");
    std::string saves = util::DataDir("saves");
    Game zipped;
    zipped.id = "abc";
    zipped.zipped = true;
    Game plain;
    plain.id = "abc";
    EXPECT_EQ(RomPath(zipped), roms + "/abc.p32.zip");
    EXPECT_EQ(PartPath(zipped), roms + "/abc.zip.part");
    EXPECT_EQ(ShaPath(zipped), roms + "/abc.sha");
    EXPECT_EQ(CardPath(zipped), saves + "/abc.p32.memc");
    EXPECT_EQ(RomPath(plain), roms + "/abc.p32");
    EXPECT_EQ(PartPath(plain), roms + "/abc.p32.part");
    EXPECT_EQ(ShaPath(plain), roms + "/abc.sha");
    EXPECT_EQ(CardPath(plain), saves + "/abc.memc");
}

}  // namespace
