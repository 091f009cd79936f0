#include <gtest/gtest.h>

#include <vector>

#include "app/Window.h"

namespace {

TEST(WindowSize, EightyPercentOfTheUsableAreaAtSixteenByNine) {
    struct Case {
        int usableW, usableH, w, h;
    };
    const Case cases[] = {
        {1920, 1040, 1479, 831},                          // a = 1479 is the narrower
        {1920, 1080, 1536, 864}, {1600, 900, 1280, 720},  // the fallback area
        {700, 400, 640, 360},                             // w = 560: the floor
        {3840, 1080, 1536, 864},                          // very wide: the height decides
        {1000, 2000, 800, 450},                           // very tall: the width decides
        {0, 0, 640, 360},
    };
    for (const Case& c : cases) {
        const WindowSize size = WindowSizeFor(c.usableW, c.usableH);
        EXPECT_EQ(size.width, c.w) << c.usableW << "x" << c.usableH;
        EXPECT_EQ(size.height, c.h) << c.usableW << "x" << c.usableH;
    }
}

TEST(ContextAttempts, TriedInOrderUntilOneSucceeds) {
    struct Version {
        int major, minor, flags;
    };
    std::vector<Version> tried;
    auto driver = [&](int offeredMinor) {
        tried.clear();
        return TryContextAttempts([&](const ContextAttempt& a, bool&) {
            tried.push_back({a.major, a.minor, a.flags});
            return a.major == 3 && a.minor == offeredMinor;
        });
    };
    EXPECT_EQ(driver(3), 2);  // a driver with only 3.3 core: the third attempt
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[0].flags, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    EXPECT_EQ(tried[1].flags, 0);

    EXPECT_EQ(driver(0), -1);  // nothing offered: all four tried
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(tried[3].major, 4);
    EXPECT_EQ(tried[3].minor, 1);

    // A window that cannot be made ends the search at once.
    int calls = 0;
    EXPECT_EQ(TryContextAttempts([&](const ContextAttempt&, bool& stop) {
                  ++calls;
                  stop = true;
                  return false;
              }),
              -1);
    EXPECT_EQ(calls, 1);
}

}  // namespace
