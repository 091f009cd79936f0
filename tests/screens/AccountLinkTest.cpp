// The screens ask every frame whether someone is signed in and whether a card is synced; the
// answers are kept and must still follow every change of the files behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "account/AccountFile.h"
#include "account/Cards.h"
#include "catalog/GamePaths.h"
#include "screens/AccountLink.h"
#include "tests/screens/ScreensFixture.h"
#include "util/Encoding.h"
#include "util/Files.h"

namespace {

class AccountLinkTest : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        config_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("TESSARON_ACCOUNT", (config_ + "/account.json").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TESSARON_ACCOUNT");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
        ScreensFixture::TearDown();
    }
    // File times are coarse: a later write must be seen as one.
    static void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    std::string config_;
};

TEST_F(AccountLinkTest, SignedInFollowsTheAccountFile) {
    EXPECT_FALSE(SignedIn());
    account::AccountRecord record;
    record.sub = "auth0|1";
    record.name = "Ada";
    record.email = "ada@example.com";
    ASSERT_TRUE(account::WriteAccount(record));
    EXPECT_TRUE(SignedIn());
    EXPECT_EQ(SignedInName(), "Ada");
    NextTick();
    record.name = "Grace Hopper";
    ASSERT_TRUE(account::WriteAccount(record));
    EXPECT_EQ(SignedInName(), "Grace Hopper");
    account::DeleteAccountFile();
    EXPECT_FALSE(SignedIn());
    EXPECT_EQ(SignedInName(), "");
    // Another account file altogether (the variable changed) is read too.
    const std::string other = config_ + "/other.json";
    setenv("TESSARON_ACCOUNT", other.c_str(), 1);
    record.name = "Lin";
    ASSERT_TRUE(account::WriteAccount(record));
    EXPECT_EQ(SignedInName(), "Lin");
}

TEST_F(AccountLinkTest, CardSyncedFollowsTheCardAndItsRecord) {
    const Game game = MakeGame("bloom", "Brick Bloom");
    const std::string card(4096, 'a');
    EXPECT_FALSE(CardSynced(game));
    ASSERT_TRUE(util::WriteText(CardPath(game), card));
    const std::string hash = util::Sha256Hex(card.data(), static_cast<int>(card.size()));
    ASSERT_TRUE(util::WriteText(cards::SyncRecordPath(game), hash + " 2024-03-05T07:08:09.010Z"));
    EXPECT_TRUE(CardSynced(game));
    // The game changed the card (same size): no longer the one the account holds.
    NextTick();
    ASSERT_TRUE(util::WriteText(CardPath(game), std::string(4096, 'b')));
    EXPECT_FALSE(CardSynced(game));
    NextTick();
    ASSERT_TRUE(util::WriteText(CardPath(game), card));
    EXPECT_TRUE(CardSynced(game));
    util::RemoveFile(cards::SyncRecordPath(game));
    EXPECT_FALSE(CardSynced(game));
}

}  // namespace
