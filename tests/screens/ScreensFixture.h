// A fresh storage folder and fresh screen state for each test, and small catalogs made by the
// tests: games with given titles and genres, installed or not, with or without a memory card.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalog/Download.h"
#include "catalog/Game.h"
#include "catalog/GamePaths.h"
#include "screens/Catalog.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "tests/support/TestEnv.h"
#include "ui/Widgets.h"

inline const std::string kDigest(64, 'a');
inline const std::string kOtherDigest(64, 'b');

inline Game MakeGame(const std::string& id, const std::string& title, const std::string& genre = "Arcade",
                     const std::string& description = "") {
    Game game;
    game.id = id;
    game.title = title;
    game.genre = genre;
    game.description = description;
    game.author = "Tessaron team";
    game.version = "1.0";
    game.year = 2025;
    game.sha256 = kDigest;
    game.download = "http://127.0.0.1:9/" + id + ".p32";
    game.size = game.download_size = 1'500'000;
    game.input = {"gamepad"};
    game.controls = "D-pad: move    A: jump";
    return game;
}

class ScreensFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(storage_.Home().empty());
        // Game pages that no browser opens, should a test press "Website".
        setenv("TESSARON_CATALOG", "test://catalog/", 1);
        Ui() = UiState();
        InstallScreens();
        CurrentScreens() = ScreensContext();
    }
    void TearDown() override {
        CurrentScreens() = ScreensContext();
        unsetenv("TESSARON_CATALOG");
    }

    // The cartridge and its installed digest, as a finished download leaves them.
    static void Install(const Game& game, const std::string& digest = kDigest) {
        testsupport::WriteBytes(RomPath(game), "P32 cartridge");
        testsupport::WriteBytes(ShaPath(game), digest + "\n");
    }
    // A memory card of 128 bytes with something saved after its signature.
    static void SaveCard(const Game& game) {
        std::string card(128, '\0');
        card.replace(0, 8, "P32CARD1");
        card[40] = 7;
        testsupport::WriteBytes(CardPath(game), card);
    }
    // A running download of the game, as the details start one, without a transfer.
    static std::shared_ptr<Download> Downloading(const Game& game, int64_t received, bool verifying = false) {
        auto download = std::make_shared<Download>();
        download->id = game.id;
        download->total = game.download_size;
        download->received = received;
        download->verifying = verifying;
        Details().downloads[game.id] = download;
        return download;
    }
    static std::vector<std::string> VisibleIds() {
        std::vector<std::string> ids;
        for (size_t i : CatalogView().visible) ids.push_back(CatalogView().games[i].id);
        return ids;
    }

    testsupport::TempStorage storage_;
};
