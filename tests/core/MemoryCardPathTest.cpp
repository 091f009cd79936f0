/*
 * Checks that a card path is the save folder, with backslashes turned into slashes, then the
 * game's file name after either separator, with its last extension cut and .memc added, so .hidden
 * gives .memc.
 */
#include "core/MemoryCardPath.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryCardPathTest, NamesTheCardAfterTheGameFile) {
    struct Case {
        const char* saveFolder;
        const char* gamePath;
        const char* card;
    };
    const Case cases[] = {
        {"C:\\saves", "C:\\games\\My Game.p32", "C:/saves/My Game.memc"},
        {"/saves", "a/b.c/game", "/saves/game.memc"},
        {"/saves", "/roms/pack.p32.zip", "/saves/pack.p32.memc"},
        {"/saves", "game.p32", "/saves/game.memc"},
        {"/saves", "/roms/.hidden", "/saves/.memc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::MemoryCardPath(c.saveFolder, c.gamePath), c.card) << c.gamePath;
    }
}

}  // namespace
