#include <gtest/gtest.h>

#include "server/common/RateLimiter.h"

namespace {

TEST(RateLimiterTest, AllowsTheBurstThenTheRatePerKey) {
    server::RateLimiter limiter(60, 3);  // one a second on average, three at once
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("a", 0)) << i;
    EXPECT_FALSE(limiter.Allow("a", 0));
    EXPECT_TRUE(limiter.Allow("b", 0));  // keys do not share a bucket
    EXPECT_FALSE(limiter.Allow("a", 999));
    EXPECT_TRUE(limiter.Allow("a", 1000));
    EXPECT_FALSE(limiter.Allow("a", 1000));
    // A long pause refills only up to the burst.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("a", 100000)) << i;
    EXPECT_FALSE(limiter.Allow("a", 100000));
    // A clock that steps back never adds tokens.
    EXPECT_FALSE(limiter.Allow("a", 50000));
}

TEST(RateLimiterTest, TheTableStaysBoundedUnderAFloodOfKeys) {
    server::RateLimiter limiter(60, 1, 2);
    EXPECT_TRUE(limiter.Allow("a", 0));
    EXPECT_TRUE(limiter.Allow("b", 0));
    // Both buckets are in use: a third key is refused rather than growing the table.
    EXPECT_FALSE(limiter.Allow("c", 0));
    EXPECT_FALSE(limiter.Allow("a", 0));
    // Once a bucket has refilled it carries no information and makes room.
    EXPECT_TRUE(limiter.Allow("c", 1000));
}

}  // namespace
