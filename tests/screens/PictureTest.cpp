// The catalog screen and the details drawn for real at scale 1, with covers and screenshots
// fetched through the image cache from a loopback server, compared with references that were
// made once from this renderer and checked by eye against the screen's geometry.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <map>

#include "catalog/Catalog.h"
#include "catalog/PlayRecord.h"
#include "catalog/SavedState.h"
#include "screens/GenrePicker.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/ui/GlWindow.h"
#include "ui/Fonts.h"
#include "ui/ImageCache.h"
#include "ui/Renderer.h"
#include "util/Files.h"
#include "util/TaskQueue.h"

namespace {

constexpr int kTolerance = 8;

// A small pixel-art picture: a sky of the given colour, a darker ground and a light sun, so a
// cover crop and the rounded corners are easy to see.
std::string PicturePng(int width, int height, uint32_t sky) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t colour = sky;
            if (y >= height * 2 / 3) colour = (sky >> 1) & 0x7F7F7F;
            const int dx = x - width * 3 / 4, dy = y - height / 3;
            if (dx * dx + dy * dy <= (height / 6) * (height / 6)) colour = 0xFFF0C0;
            if (x == 0 || x == width - 1) colour = 0xFFFFFF;  // edges that a cover crop cuts away
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = colour >> 16, p[1] = colour >> 8, p[2] = colour, p[3] = 255;
        }
    }
    std::string bytes;
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<char*>(data), size);
        },
        &bytes, width, height, 4, rgba.data(), width * 4);
    return bytes;
}

class Pictures : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
        const uint32_t skies[] = {0x3B6FD9, 0xD94B3B, 0x3BD98A, 0xD9C23B, 0x9A3BD9, 0x3BC7D9, 0xD93B9A};
        for (int i = 0; i < 7; ++i) {
            pictures["/cover" + std::to_string(i) + ".png"] = PicturePng(48, 27, skies[i]);
            pictures["/shot" + std::to_string(i) + ".png"] = PicturePng(64, 36, skies[(i + 3) % 7]);
        }
        server =
            std::make_unique<testsupport::LoopbackServer>([this](const testsupport::HttpRequest& request) {
                auto found = pictures.find(request.path);
                return found == pictures.end() ? testsupport::HttpReply{404, ""}
                                               : testsupport::HttpReply{200, found->second};
            });
    }

    // Games of the demo kind, each with its own cover and two screenshots (the last with one).
    std::vector<Game> Catalog(int count) {
        const char* titles[] = {"Brick Bloom",   "Rock Drift",   "Serpent Arena", "Night Shift Caf\xC3\xA9",
                                "Comet Courier", "Tiny Dungeon", "Lantern Hop"};
        const char* genres[] = {"Arcade", "Shooter", "Arcade", "Puzzle", "Action", "Adventure", "Puzzle"};
        std::vector<Game> games;
        for (int i = 0; i < count; ++i) {
            Game game = MakeGame("game" + std::to_string(i), titles[i], genres[i],
                                 "Knock out walls of glowing bricks with a bouncing ball. Catch the "
                                 "falling petals for wider paddles and multi-balls, and keep your best "
                                 "scores on the memory card. Forty walls, each harder than the last, and "
                                 "a secret garden after the fortieth.");
            game.cover = server->Url() + "cover" + std::to_string(i) + ".png";
            game.screenshots = {server->Url() + "shot" + std::to_string(i) + ".png",
                                server->Url() + "shot" + std::to_string((i + 1) % 7) + ".png"};
            if (i == count - 1) game.screenshots.resize(1);
            game.input = {"gamepad", "keyboard", "tv_remote"};
            game.download_size = 1'500'000 + 2'100'000 * i;
            games.push_back(game);
        }
        return games;
    }

    // Draws frames until every cover and picture of the visible games has arrived.
    void LoadPictures() {
        auto loaded = [] {
            RunMainThreadTasks();
            PumpImages();
            for (size_t i : CatalogView().visible) {
                const Game& game = CatalogView().games[i];
                if (!GetImage(game.cover, 177, 100)) return false;
                for (const std::string& shot : game.screenshots) {
                    if (!GetImage(shot, 272, 153)) return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(testsupport::WaitUntil(loaded));
    }

    Picture Draw() {
        BeginFrame(1024, 576);
        DrawScreen();
        return window.Read();
    }

    // The search caret blinks every half second: draw within a half second in which it shows.
    Picture DrawWithCaret() {
        for (;;) {
            while ((SDL_GetTicks() / 500) % 2 != 0) SDL_Delay(5);
            const uint32_t start = SDL_GetTicks();
            Picture picture = Draw();
            if (start / 500 == SDL_GetTicks() / 500) return picture;
        }
    }

    GlWindow window;
    std::map<std::string, std::string> pictures;
    std::unique_ptr<testsupport::LoopbackServer> server;
};

TEST_F(Pictures, StripScrolledWithCoversAndStates) {
    std::vector<Game> games = Catalog(7);
    Install(games[0]);
    Install(games[2], kOtherDigest);  // an update is available
    SetCatalog(games, catalog::Status::Online);
    Downloading(games[3], 1'800'000);  // 1.8 MB of 7.8 MB: 23 %
    Downloading(games[6], 0, true);    // checking
    SelectGame(5);
    LoadPictures();

    const Picture picture = Draw();
    // The fifth tile onwards scrolls: the selected tile's right edge sits at x 968.
    EXPECT_FLOAT_EQ(CatalogView().scroll, 5 * 205 + 189 - 912);
    ExpectMatchesFixture(picture, "screens/strip.png", kTolerance);
    // Tiles that reach into the canvas are registered, the ones off to the left are not.
    std::vector<int32_t> tiles;
    for (const ClickRegion& region : Ui().clicks) {
        if (region.kind == kClickTile) tiles.push_back(region.value);
    }
    EXPECT_EQ(tiles, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Pictures, StripWithTheDemoCatalog) {
#ifndef SCREENS_DEMO_CATALOG
    GTEST_SKIP() << "the demo catalog is not part of this build";
#else
    // The covers and screenshots of the build's demo folder, served under their relative names.
    const std::filesystem::path folder = SCREENS_DEMO_CATALOG;
    const std::string document = util::ReadText((folder / "catalog.json").string());
    ASSERT_FALSE(document.empty()) << "no " << (folder / "catalog.json");
    for (const auto& entry : std::filesystem::directory_iterator(folder / "images")) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(util::ReadFile(entry.path().string(), bytes));
        pictures["/images/" + entry.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    std::vector<Game> games;
    ASSERT_TRUE(ParseCatalog(document, server->Url(), games));
    ASSERT_EQ(games.size(), 3u);
    SetCatalog(games, catalog::Status::Online);
    SelectGame(0);
    LoadPictures();
    ExpectMatchesFixture(Draw(), "screens/strip_demo_catalog.png", kTolerance);
#endif
}

TEST_F(Pictures, DetailsOfAnInstalledGame) {
    std::vector<Game> games = Catalog(3);
    Install(games[1]);
    SaveCard(games[1]);
    SetCatalog(games, catalog::Status::Online);
    Details().ratings[games[1].id] = {3.3, 27, 0};  // three stars, a half star, an empty one
    SelectGame(1);
    CatalogView().panel = 1;
    CatalogView().panelIndex = 1;
    ActivateDetail(1);  // "Delete? Select again", focused
    LoadPictures();

    const Picture picture = Draw();
    ExpectMatchesFixture(picture, "screens/details_installed.png", kTolerance);
    // Three tiles make a centred row: the first starts at (912 - 599) / 2 + 56.
    ASSERT_FALSE(Ui().clicks.empty());
    const ClickRegion& firstTile = Ui().clicks[7];
    EXPECT_EQ(firstTile.kind, kClickTile);
    EXPECT_FLOAT_EQ(firstTile.x, 212.5f);
}

// A game left in play: "Continue" first and focused, the last picture in place of the
// screenshot with how long ago, and the play time below it; the wider row keeps its spacing
// and stays inside the panel.
TEST_F(Pictures, DetailsOfAGameToContinue) {
    setenv("TZ", "UTC", 1);
    tzset();
    constexpr int64_t kNow = 1'797'249'600'000;  // 14 December 2026, 12:00 UTC
    constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute;
    DetailLinks().now = [] { return kNow; };
    std::vector<Game> games = Catalog(3);
    Install(games[1]);
    SaveCard(games[1]);
    StateHeader header;
    header.savedMs = kNow - 2 * kHour - 5 * kMinute;
    header.thumbnailWidth = kStateThumbnailWidth;
    header.thumbnailHeight = kStateThumbnailHeight;
    for (int y = 0; y < kStateThumbnailHeight; ++y) {
        for (int x = 0; x < kStateThumbnailWidth; ++x) {
            const bool ground = y >= 70, block = x >= 60 && x < 76 && y >= 54 && y < 70;
            const uint8_t rgba[4] = {static_cast<uint8_t>(block    ? 0xF0
                                                          : ground ? 0x30
                                                                   : 0x20),
                                     static_cast<uint8_t>(block    ? 0xC0
                                                          : ground ? 0x90
                                                                   : 0x30 + y),
                                     static_cast<uint8_t>(block    ? 0x40
                                                          : ground ? 0x40
                                                                   : 0x90 + x / 2),
                                     0xFF};
            header.thumbnail.insert(header.thumbnail.end(), rgba, rgba + 4);
        }
    }
    header.blockSize = 16;
    const std::vector<uint8_t> image = StateFileImage(header);
    testsupport::WriteBytes(StatePath(games[1]), std::string(image.begin(), image.end()));
    bool written = false;
    RecordPlay(games[1].id, 3 * kHour + 12 * kMinute, kNow - 50 * kHour, written);
    SetCatalog(games, catalog::Status::Online);
    SelectGame(1);
    CatalogView().panel = 1;
    CatalogView().panelIndex = 0;
    LoadPictures();

    const Picture picture = Draw();
    ExpectMatchesFixture(picture, "screens/details_continue.png", kTolerance);
    std::vector<ClickRegion> buttons;
    for (const ClickRegion& click : Ui().clicks) {
        if (click.kind == kClickDetailsButton) buttons.push_back(click);
    }
    ASSERT_EQ(buttons.size(), 8u);  // Continue, Play, Delete, Clear card, Website, Rate, Share, Report
    EXPECT_FLOAT_EQ(buttons[0].x, 78);
    EXPECT_GE(buttons[0].w, 120);
    for (size_t j = 1; j < buttons.size(); ++j)
        EXPECT_FLOAT_EQ(buttons[j].x, buttons[j - 1].x + buttons[j - 1].w + 10);
    EXPECT_LE(buttons.back().x + buttons.back().w, 968 - 22);  // inside the panel's margin
    unsetenv("TZ");
    tzset();
}

TEST_F(Pictures, DetailsOfAGameNotInstalledOffline) {
    std::vector<Game> games = Catalog(3);
    SetCatalog(games, catalog::Status::Cached);
    Details().ratings["elsewhere"] = {5, 1, 5};  // ratings loaded, none for this game
    SelectGame(2);                               // one screenshot only: the cover is the picture
    LoadPictures();
    ExpectMatchesFixture(Draw(), "screens/details_not_installed.png", kTolerance);
}

TEST_F(Pictures, DownloadInProgress) {
    std::vector<Game> games = Catalog(4);
    SetCatalog(games, catalog::Status::Online);
    Downloading(games[0], 600'000);  // 40 %
    LoadPictures();
    ExpectMatchesFixture(Draw(), "screens/downloading.png", kTolerance);
}

TEST_F(Pictures, CatalogThatCouldNotLoad) {
    SetCatalog({}, catalog::Status::Failed);
    ExpectMatchesFixture(Draw(), "screens/catalog_failed.png", kTolerance);
    EXPECT_EQ(Ui().clicks.size(), 7u);  // the top bar only
}

TEST_F(Pictures, SearchOverlayWithoutAMatch) {
    SetCatalog(Catalog(4), catalog::Status::Online);
    CatalogView().genre = "Puzzle";
    OpenTopBarItem(0);
    CatalogView().searchText = "zzz";
    ApplyFilter();
    ExpectMatchesFixture(DrawWithCaret(), "screens/search_no_match.png", kTolerance);
    // The catalog's own regions stay clickable under the search overlay.
    ASSERT_EQ(Ui().clicks.size(), 7u);
    EXPECT_EQ(Ui().clicks[0].kind, kClickTopBar);
}

TEST_F(Pictures, GenrePicker) {
    SetCatalog(Catalog(7), catalog::Status::Online);
    CatalogView().genre = "Puzzle";
    ApplyFilter();
    LoadPictures();
    OpenTopBarItem(1);
    EXPECT_EQ(Ui().focus, 4);  // All genres, Action, Adventure, Arcade, Puzzle
    Ui().focus = 2;
    Ui().pointerX = 400, Ui().pointerY = 380;  // over the last row, "Shooter"
    const Picture picture = Draw();
    ExpectMatchesFixture(picture, "screens/genre_picker.png", kTolerance);
    ASSERT_EQ(Ui().controls.size(), 6u);
    EXPECT_EQ(Ui().clicks.size(), 6u);  // only the rows: the catalog's regions went
}

}  // namespace
