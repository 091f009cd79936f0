// Secrets sealed for the user: round trips, tampering, and the key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TestEnv.h"

namespace {

// Each test gets its own empty temporary config directory through XDG_CONFIG_HOME, so it starts
// with no key file and anything the protection code writes under it is removed in TearDown.
class TokenProtection : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
    }
    // The key file is expected to live under the config directory, so it follows whatever
    // XDG_CONFIG_HOME points at.
    std::string KeyPath() const { return config_ + "/Tessaron/token.key"; }
    std::string config_;
};

TEST_F(TokenProtection, SealsAndOpensWithAKeyMadeOnFirstUse) {
    std::string opened = "unchanged";
    // With no key file yet, a 40-byte input cannot be opened.
    EXPECT_FALSE(platform::UnprotectForUser(std::string(40, 'x'), opened));
    EXPECT_FALSE(testsupport::Exists(KeyPath()));  // opening never makes a key

    // The three secrets cover an empty text, a short one, and 5000 NUL bytes, so the length is
    // carried explicitly and not cut at the first zero.
    for (const std::string& secret : {std::string(), std::string("a.b.c"), std::string(5000, '\0')}) {
        std::string sealed;
        ASSERT_TRUE(platform::ProtectForUser(secret, sealed));
        // The overhead is a fixed 28 bytes whatever the length: the empty secret seals to 28
        // bytes, "a.b.c" to 33.
        EXPECT_EQ(sealed.size(), secret.size() + 28);  // nonce, text, tag
        ASSERT_TRUE(platform::UnprotectForUser(sealed, opened));
        EXPECT_EQ(opened, secret);
    }
    struct stat info;
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means only the owner may read or
    // write the key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat((config_ + "/Tessaron").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    // The same secret seals differently each time (a fresh nonce).
    std::string first, second;
    ASSERT_TRUE(platform::ProtectForUser("token", first));
    ASSERT_TRUE(platform::ProtectForUser("token", second));
    EXPECT_NE(first, second);
}

TEST_F(TokenProtection, AnyChangedByteOrAnotherKeyFailsToOpen) {
    std::string sealed, opened;
    ASSERT_TRUE(platform::ProtectForUser("refresh-token-value", sealed));
    // Flipping the low bit of each byte in turn reaches the nonce, the text and the tag; every
    // single change must make opening fail.
    for (size_t at = 0; at < sealed.size(); ++at) {
        std::string changed = sealed;
        changed[at] ^= 1;
        EXPECT_FALSE(platform::UnprotectForUser(changed, opened)) << at;
    }
    EXPECT_FALSE(platform::UnprotectForUser(sealed.substr(0, sealed.size() - 1), opened));
    EXPECT_FALSE(platform::UnprotectForUser("", opened));

    // A key of the right length but different value still cannot open what the first key sealed.
    testsupport::WriteBytes(KeyPath(), std::string(32, 'k'));
    EXPECT_FALSE(platform::UnprotectForUser(sealed, opened));
}

// A key file cut short can open nothing: a fresh key replaces it.
TEST_F(TokenProtection, ABrokenKeyFileIsReplaced) {
    std::string sealed, opened;
    ASSERT_TRUE(platform::ProtectForUser("x", sealed));
    // A 5-byte key file is the wrong length, so opening fails, and the next seal replaces it with
    // a fresh 32-byte key; "x" sealed earlier cannot be opened again.
    testsupport::WriteBytes(KeyPath(), "short");
    EXPECT_FALSE(platform::UnprotectForUser(sealed, opened));
    ASSERT_TRUE(platform::ProtectForUser("y", sealed));
    EXPECT_EQ(testsupport::ReadBytes(KeyPath()).size(), 32u);
    ASSERT_TRUE(platform::UnprotectForUser(sealed, opened));
    EXPECT_EQ(opened, "y");
}

// Threads that find no key at the same moment end up with one key between them.
TEST_F(TokenProtection, ConcurrentFirstUsesAgreeOnOneKey) {
    // The vector is sized before the threads start, so each thread writes only its own element and
    // nothing reallocates. If two threads each kept a key of their own, some of the eight values
    // would fail to open under the key left on disk.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&sealed, i] { platform::ProtectForUser("t" + std::to_string(i), sealed[i]); });
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string opened;
        ASSERT_TRUE(platform::UnprotectForUser(sealed[i], opened)) << i;
        EXPECT_EQ(opened, "t" + std::to_string(i));
    }
}

}  // namespace
