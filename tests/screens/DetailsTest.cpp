// The details' button row for each state of a game, what the buttons do, and the sweep of
// finished downloads into the status line.
#include <gtest/gtest.h>

#include <functional>

#include "catalog/GameFiles.h"
#include "catalog/SavedState.h"
#include "screens/PlayedText.h"
#include "screens/RateReport.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/LoopbackServer.h"
#include "util/TaskQueue.h"

namespace {

const char* const kRate = "\xE2\x98\x85 Rate";

class DetailsTest : public ScreensFixture {
protected:
    std::vector<std::string> Labels(const Game& game) {
        std::vector<std::string> labels;
        for (const DetailButton& button : DetailButtons(game)) labels.push_back(button.label);
        return labels;
    }
};

TEST_F(DetailsTest, ButtonRowFollowsTheGamesState) {
    Game plain = MakeGame("plain", "Plain");
    Game installed = MakeGame("installed", "Installed");
    Install(installed);
    Game updated = MakeGame("updated", "Updated");
    Install(updated, kOtherDigest);
    Game carded = MakeGame("carded", "Carded");
    SaveCard(carded);
    Game downloading = MakeGame("downloading", "Downloading");
    Install(downloading, kOtherDigest);
    SaveCard(downloading);
    Downloading(downloading, 10);
    Game big = MakeGame("big", "Big");
    big.download_size = 12'345'678;

    struct Case {
        const Game& game;
        std::vector<std::string> labels;
    } cases[] = {
        {plain, {"Download  \xC2\xB7  1.5 MB", "Website", kRate, "Share", "Report"}},
        {big, {"Download  \xC2\xB7  12 MB", "Website", kRate, "Share", "Report"}},
        {installed, {"Play", "Delete", "Website", kRate, "Share", "Report"}},
        {updated, {"Update", "Delete", "Website", kRate, "Share", "Report"}},
        {carded, {"Download  \xC2\xB7  1.5 MB", "Clear card", "Website", kRate, "Share", "Report"}},
        {downloading, {"Cancel", "Website", kRate, "Share", "Report"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Labels(c.game), c.labels) << c.game.id;
        const std::vector<DetailButton> buttons = DetailButtons(c.game);
        for (size_t j = 0; j < buttons.size(); ++j) EXPECT_EQ(buttons[j].primary, j == 0) << c.game.id;
    }

    // The user's own stars replace "★ Rate"; a rating without them does not.
    Details().ratings["plain"] = {3.5, 12, 4};
    Details().ratings["installed"] = {3.5, 12, 0};
    EXPECT_EQ(Labels(plain)[2],
              "Yours \xE2\x98\x85"
              "4");
    EXPECT_EQ(Labels(installed)[3], kRate);
}

TEST_F(DetailsTest, UpdateStartsADownloadWhoseFailureReachesTheStatusLine) {
    testsupport::LoopbackServer server([](const testsupport::HttpRequest&) {
        return testsupport::HttpReply{404, ""};
    });
    Game game = MakeGame("updated", "Updated");
    game.download = server.Url() + "updated.p32";
    Install(game, kOtherDigest);
    SetCatalog({game}, catalog::Status::Online);
    CatalogView().statusLine = "Download failed: no connection.";

    ActivateDetail(0);
    EXPECT_EQ(CatalogView().statusLine, "");
    ASSERT_EQ(Details().downloads.count("updated"), 1u);
    EXPECT_EQ(DetailButtons(game)[0].label, "Cancel");

    std::shared_ptr<Download> download = Details().downloads["updated"];
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        RunMainThreadTasks();
        return download->done;
    }));
    SweepFinishedDownloads();
    EXPECT_TRUE(Details().downloads.empty());
    EXPECT_EQ(CatalogView().statusLine, "Download failed: the server answered 404.");
    EXPECT_EQ(DetailButtons(game)[0].label, "Update");  // the installed game is still there
}

TEST_F(DetailsTest, SweepReportsOnlyTheSelectedGamesFailures) {
    SetCatalog({MakeGame("a", "A"), MakeGame("b", "B"), MakeGame("c", "C")}, catalog::Status::Online);
    auto finish = [](const std::shared_ptr<Download>& download, const std::string& error) {
        download->error = error;
        download->done = true;
    };
    struct Case {
        const char* what;
        const char* error;
        int32_t selected;
        const char* statusLine;
    } cases[] = {
        {"failed, selected", "no connection", 0, "Download failed: no connection."},
        {"cancelled, selected", "cancelled", 0, ""},
        {"failed, another game selected", "no connection", 1, ""},
        {"installed, selected", "", 0, ""},
    };
    for (const Case& c : cases) {
        CatalogView().statusLine.clear();
        CatalogView().selected = c.selected;
        finish(Downloading(CatalogView().games[0], 5), c.error);
        auto running = Downloading(CatalogView().games[2], 5);
        SweepFinishedDownloads();
        EXPECT_EQ(CatalogView().statusLine, c.statusLine) << c.what;
        ASSERT_EQ(Details().downloads.size(), 1u) << c.what;  // the running one stays
        EXPECT_EQ(Details().downloads.begin()->first, "c") << c.what;
        Details().downloads.clear();
    }
}

// The card is read once per game, not each time the details ask (twice in every frame that
// draws them), and read again after each event that can change it. Each case saves a card,
// lets the details see it, then removes the file behind their back: the old answer stands
// until the event happens. The game's end is in the session's tests.
TEST_F(DetailsTest, TheCardIsReadAgainOnlyAfterWhatCanChangeIt) {
    struct Case {
        const char* event;
        bool installed;
        const char* removedBy;  // the button that removes the card; none: removed behind their back
        std::function<void(const Game&)> happen;
    } cases[] = {
        {"card cleared", false, "Clear card",
         [](const Game&) {
             ActivateDetail(1);  // "Clear card"
             ActivateDetail(1);  // "Clear? Select again"
         }},
        {"game removed", true, nullptr,
         [](const Game&) {
             ActivateDetail(1);  // "Delete"
             ActivateDetail(1);  // "Delete? Select again"
         }},
        {"download finished", false, nullptr,
         [](const Game& game) {
             Downloading(game, 5)->done = true;
             SweepFinishedDownloads();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Details() = DetailsState();
        const Game game = MakeGame(std::string("game-") + std::to_string(&c - cases), "Carded");
        SetCatalog({game}, catalog::Status::Online);
        if (c.installed) Install(game);
        SaveCard(game);
        ASSERT_EQ(Labels(game).at(1), c.installed ? "Delete" : "Clear card");
        if (!c.removedBy) testsupport::RemoveTree(CardPath(game));
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(CardHoldsData(game)) << "read again without a reason";
        c.happen(game);
        EXPECT_FALSE(CardHoldsData(game));
        EXPECT_FALSE(testsupport::Exists(CardPath(game)));
    }
}

TEST_F(DetailsTest, ShareRateAndReport) {
    SetCatalog({MakeGame("bloom", "Brick Bloom")}, catalog::Status::Online);
    Details().ratings["bloom"] = {4.2, 3, 2};
    CatalogView().panel = 1;

    ActivateDetail(3);  // "Share"
    EXPECT_EQ(Ui().toast.text, "Link copied: paste it anywhere to share Brick Bloom.");
    EXPECT_EQ(Ui().toast.colour, 0xFF59D3A8u);

    // Both dialogs note what was asked for; signed out, the sign-in prompt comes first.
    RateReport().reportText = "old text";
    ActivateDetail(4);  // "Report"
    EXPECT_EQ(Ui().mode, UiMode::SignInPrompt);
    EXPECT_EQ(RateReport().kind, DialogKind::Report);
    EXPECT_EQ(RateReport().reportText, "");
    SetMode(UiMode::Catalog, 0);
    ActivateDetail(2);  // "Yours ★2"
    EXPECT_EQ(Ui().mode, UiMode::SignInPrompt);
    EXPECT_EQ(RateReport().kind, DialogKind::Rate);

    // Out of the row: nothing.
    SetMode(UiMode::Catalog, 0);
    ActivateDetail(5);
    ActivateDetail(-1);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

}  // namespace

namespace {

// A state file for the game as leaving one writes it, with a small block.
void SaveState(const Game& game, int64_t savedMs) {
    StateHeader header;
    header.savedMs = savedMs;
    header.thumbnailWidth = 2;
    header.thumbnailHeight = 1;
    header.thumbnail = std::vector<uint8_t>(8, 0x80);
    header.blockSize = 16;
    const std::vector<uint8_t> image = StateFileImage(header);
    testsupport::WriteBytes(StatePath(game), std::string(image.begin(), image.end()));
}

class SavedStateDetails : public DetailsTest {
protected:
    std::vector<std::string> played, resumed;
    void SetUp() override {
        DetailsTest::SetUp();
        DetailLinks().play = [this](const Game& game) { played.push_back(game.id); };
        DetailLinks().resume = [this](const Game& game) { resumed.push_back(game.id); };
    }
};

TEST_F(SavedStateDetails, ContinueComesFirstAndPlayAsksBeforeStartingOver) {
    Game game = MakeGame("saved", "Saved");
    Install(game);
    SaveState(game, 1'000);
    SetCatalog({game}, catalog::Status::Online);
    EXPECT_EQ(Labels(game),
              (std::vector<std::string>{"Continue", "Play", "Delete", "Website", kRate, "Share", "Report"}));
    const std::vector<DetailButton> buttons = DetailButtons(game);
    for (size_t j = 0; j < buttons.size(); ++j) EXPECT_EQ(buttons[j].primary, j == 0);

    ActivateDetail(1);  // "Play" over a state asks first
    EXPECT_EQ(Labels(game)[1], "Start over? Select again");
    EXPECT_TRUE(played.empty());
    ActivateDetail(3);  // another button disarms it
    EXPECT_EQ(Labels(game)[1], "Play");
    ActivateDetail(1);
    DisarmConfirms();  // so does the focus leaving the buttons or the selection moving
    EXPECT_EQ(Labels(game)[1], "Play");
    ActivateDetail(1);
    ActivateDetail(1);
    EXPECT_EQ(played, std::vector<std::string>{"saved"});
    EXPECT_EQ(Labels(game)[1], "Play");
    EXPECT_TRUE(testsupport::Exists(StatePath(game)));  // starting over keeps it until the next leave

    ActivateDetail(0);
    EXPECT_EQ(resumed, std::vector<std::string>{"saved"});
    DetailLinks().playPending = [] { return true; };  // a request already waits
    ActivateDetail(0);
    EXPECT_EQ(resumed.size(), 1u);
}

TEST_F(SavedStateDetails, ContinueFollowsTheStateAndTheInstalledVersion) {
    Game game = MakeGame("game", "Game");
    Install(game);
    SetCatalog({game}, catalog::Status::Online);
    EXPECT_EQ(Labels(game)[0], "Play");

    // A game that just ended: its state is known before the file is on disk.
    StateHeader header;
    header.savedMs = 5;
    RememberSavedState(game.id, &header);
    EXPECT_EQ(Labels(game)[0], "Continue");
    EXPECT_EQ(SavedState(game).savedMs, 5);
    // A game that left none reads the file again: there is none.
    RememberSavedState(game.id, nullptr);
    EXPECT_EQ(Labels(game)[0], "Play");

    SaveState(game, 7);
    ForgetSavedState(game.id);
    EXPECT_EQ(Labels(game)[0], "Continue");
    Install(game, kOtherDigest);  // the state belongs to the version installed before
    EXPECT_EQ(Labels(game)[0], "Update");
    Uninstall(game);
    EXPECT_EQ(Labels(game)[0], "Download  \xC2\xB7  1.5 MB");
}

TEST(PlayedText, SaysHowLongAgoAndForHowLong) {
    setenv("TZ", "UTC", 1);
    tzset();
    constexpr int64_t kNow = 1'797'249'600'000;  // 14 December 2026, 12:00 UTC
    constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
    const struct {
        int64_t ago;
        const char* text;
    } ages[] = {
        {30'000, "Played just now"},
        {-5 * kMinute, "Played just now"},  // a clock that went back
        {kMinute, "Played 1 minute ago"},
        {59 * kMinute, "Played 59 minutes ago"},
        {2 * kHour + 5 * kMinute, "Played 2 hours ago"},
        {11 * kHour + 59 * kMinute, "Played 11 hours ago"},  // 00:01 today
        {13 * kHour, "Played yesterday"},                    // 23:00 yesterday
        {35 * kHour, "Played yesterday"},
        {3 * kDay, "Played 3 days ago"},
        {10 * kDay, "Played on 4 December"},
        {365 * kDay, "Played on 14 December 2025"},
    };
    for (const auto& age : ages) EXPECT_EQ(PlayedAgoText(kNow - age.ago, kNow), age.text) << age.ago;

    const int64_t twelfth = kNow - 2 * kDay - 2 * kHour;
    const struct {
        PlayRecord record;
        const char* text;
    } records[] = {
        {{twelfth, 3 * kHour + 12 * kMinute + 59'000}, "Played for 3 h 12 min \xC2\xB7 last on 12 December"},
        {{twelfth, 12 * kMinute}, "Played for 12 min \xC2\xB7 last on 12 December"},
        {{twelfth, 30'000}, "Played for less than a minute \xC2\xB7 last on 12 December"},
        {{kNow - 400 * kDay, 2 * kHour}, "Played for 2 h 0 min \xC2\xB7 last on 9 November 2025"},
        {{0, 0}, ""},
    };
    for (const auto& r : records) EXPECT_EQ(PlayRecordText(r.record, kNow), r.text);
    unsetenv("TZ");
    tzset();
}

}  // namespace
