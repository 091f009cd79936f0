/*
 * Tests how the loop paces its frames and when it presents them. ChoosePacer keeps vertical sync
 * unless the latest swap intervals show that swaps return without waiting, and then picks the
 * loop's own wait. FramePacer records those intervals itself as frames are presented. PresentGate
 * compares each recorded frame with the last one presented and skips a present only when nothing
 * drawn could look different.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/FramePacer.h"
#include "app/PresentGate.h"

namespace {

constexpr double kPeriod = 1.0 / 60;

// n intervals of the given length, in seconds.
std::vector<double> Intervals(size_t n, double seconds) {
    return std::vector<double>(n, seconds);
}

std::vector<double> Joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Pacing, VerticalSyncPacesUntilSwapsAreSeenNotToWait) {
    struct Case {
        const char* what;
        bool swapIntervalSet;
        std::vector<double> intervals;
        Pacer expected;
        double period = kPeriod;
    };
    // At least kSwapSamples intervals are needed, and 29 are too few. Only the latest ones are
    // judged, and OwnWait needs more than half of them quick: 16 quick of 30 switch and 14 do not.
    // An interval counts as quick at 0.74 of the period but not at 0.95. A 144 Hz interval of
    // about 6.9 ms is quick against a 16.7 ms period.
    const Case cases[] = {
        {"the swap interval was refused", false, Intervals(30, kPeriod), Pacer::OwnWait},
        {"nothing measured yet", true, {}, Pacer::VerticalSync},
        {"fast, but too few to tell", true, Intervals(29, 0.002), Pacer::VerticalSync},
        {"swaps return at once", true, Intervals(30, 0.002), Pacer::OwnWait},
        {"swaps wait for the display", true, Intervals(30, kPeriod), Pacer::VerticalSync},
        {"a little early now and then", true, Intervals(30, kPeriod * 0.95), Pacer::VerticalSync},
        {"frames slower than the display", true, Intervals(30, 0.040), Pacer::VerticalSync},
        {"a burst of quick swaps, then waits", true, Joined(Intervals(14, 0.001), Intervals(16, kPeriod)),
         Pacer::VerticalSync},
        {"more than half of them quick", true, Joined(Intervals(16, 0.001), Intervals(14, kPeriod)),
         Pacer::OwnWait},
        {"only the latest count", true, Joined(Intervals(100, 0.001), Intervals(30, kPeriod)),
         Pacer::VerticalSync},
        {"just under three quarters of a period", true, Intervals(30, kPeriod * 0.74), Pacer::OwnWait},
        {"a 144 Hz display", true, Intervals(30, 1.0 / 144), Pacer::VerticalSync, 1.0 / 144},
        {"a 144 Hz display taken for 60 Hz", true, Intervals(30, 1.0 / 144), Pacer::OwnWait},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoosePacer(c.swapIntervalSet, c.intervals, c.period), c.expected) << c.what;
}

TEST(Pacing, TheRefreshPeriodComesFromTheDisplayOr60Hz) {
    // Refresh rates of zero or below fall back to 60 Hz.
    EXPECT_DOUBLE_EQ(RefreshPeriodSeconds(60), 1.0 / 60);
    EXPECT_DOUBLE_EQ(RefreshPeriodSeconds(144), 1.0 / 144);
    EXPECT_DOUBLE_EQ(RefreshPeriodSeconds(0), 1.0 / 60);  // SDL's "unknown"
    EXPECT_DOUBLE_EQ(RefreshPeriodSeconds(-1), 1.0 / 60);
    // The milliseconds are cut down, not rounded, so 16.67 gives 16, yet at least 1 is kept for a
    // 0.5 ms period.
    EXPECT_EQ(FramePacer(true, 1.0 / 60).PeriodMilliseconds(), 16);
    EXPECT_EQ(FramePacer(true, 1.0 / 2000).PeriodMilliseconds(), 1);
}

TEST(Pacing, SwapsThatDoNotWaitTurnOnTheLoopsOwnWait) {
    FramePacer pacer(true, kPeriod);
    // Back-to-back presents return far faster than 60 Hz here, so after enough of them the
    // pacer waits by itself, and then the frames come no faster than the display's rate.
    for (size_t i = 0; i <= kSwapSamples && pacer.Current() == Pacer::VerticalSync; ++i) pacer.Presented();
    EXPECT_EQ(pacer.Current(), Pacer::OwnWait);
    const auto start = FramePacer::Clock::now();
    for (int i = 0; i < 3; ++i) pacer.Presented();
    // Three presents under the own wait cannot finish in less than two periods.
    EXPECT_GE(FramePacer::Clock::now() - start, std::chrono::duration<double>(2 * kPeriod));

    // Presents broken up by idle frames never measure the display.
    FramePacer idle(true, kPeriod);
    for (size_t i = 0; i < 3 * kSwapSamples; ++i) {
        // Each idle frame breaks the interval, so the time across it is never taken as a swap
        // sample.
        idle.Presented();
        idle.Idled();
    }
    EXPECT_EQ(idle.Current(), Pacer::VerticalSync);
}

// Builds a frame of two identical boxes; x goes into the first vertex, and the texture generation
// and width can be varied.
RecordedFrame Frame(float x, uint64_t generation = 1, int width = 1024) {
    RecordedFrame frame;
    frame.width = width;
    frame.height = 576;
    frame.textureGeneration = generation;
    DrawCommand box;
    box.colour = 0xFF4A42B8;
    box.vertices[0] = x;
    frame.commands = {box, box};
    return frame;
}

TEST(PresentGate, PresentsOnlyWhatCanLookDifferent) {
    PresentGate gate;
    RecordedFrame first = Frame(10);
    EXPECT_TRUE(gate.NeedsPresent(first)) << "nothing shown yet";
    // Until a frame is recorded as presented, NeedsPresent has nothing to compare with.
    gate.Presented(first);

    struct Case {
        const char* what;
        RecordedFrame frame;
        bool needed;
    };
    RecordedFrame partly = Frame(10);
    // A frame whose drawing was already partly submitted must be presented even when it matches.
    partly.partlySubmitted = true;
    RecordedFrame recoloured = Frame(10);
    recoloured.commands[1].colour = 0xFF8F86FF;
    RecordedFrame shorter = Frame(10);
    shorter.commands.pop_back();
    const Case cases[] = {
        {"the same drawing", Frame(10), false},     {"a moved vertex", Frame(10.5f), true},
        {"another colour", recoloured, true},       {"one primitive fewer", shorter, true},
        {"a texture changed", Frame(10, 2), true},  {"a resized window", Frame(10, 1, 1280), true},
        {"part of it already drawn", partly, true},
    };
    for (const Case& c : cases) EXPECT_EQ(gate.NeedsPresent(c.frame), c.needed) << c.what;

    // After Forget, even the same drawing needs a present, until Presented records it again.
    gate.Forget();  // a game drew, or the window was exposed
    EXPECT_TRUE(gate.NeedsPresent(Frame(10)));
    RecordedFrame again = Frame(10);
    gate.Presented(again);
    EXPECT_FALSE(gate.NeedsPresent(Frame(10)));
}

}  // namespace
