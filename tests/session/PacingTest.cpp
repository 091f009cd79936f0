#include <gtest/gtest.h>

#include "session/Pacing.h"

namespace {

struct Display {
    double hertz;
    int displayFrames;
    int minRuns, maxRuns;  // core frames run over all display frames
    int mostPerFrame;      // never more in one display frame
    int minIdle, maxIdle;  // display frames in which the core does not run
};

TEST(Pacing, ACoreAtSixtyKeepsStepWithTheDisplay) {
    const Display displays[] = {
        {60, 600, 599, 600, 1, 0, 1},        // one core frame per display frame
        {144, 1440, 599, 600, 1, 839, 841},  // on about 5 of every 12 display frames
        {30, 300, 599, 600, 2, 0, 1},        // two per display frame
    };
    for (const Display& d : displays) {
        double carry = 0;
        int runs = 0, most = 0, framesWithoutRun = 0;
        for (int frame = 0; frame < d.displayFrames; ++frame) {
            const FramePace pace = PaceFrames(1.0 / d.hertz, 60, carry);
            carry = pace.carry;
            runs += pace.runs;
            most = std::max(most, pace.runs);
            if (pace.runs == 0) ++framesWithoutRun;
        }
        EXPECT_GE(runs, d.minRuns) << d.hertz << " Hz";
        EXPECT_LE(runs, d.maxRuns) << d.hertz << " Hz";
        EXPECT_EQ(most, d.mostPerFrame) << d.hertz << " Hz";
        EXPECT_GE(framesWithoutRun, d.minIdle) << d.hertz << " Hz";
        EXPECT_LE(framesWithoutRun, d.maxIdle) << d.hertz << " Hz";
    }
}

TEST(Pacing, APauseRunsOneFrameAndOwesTheNext) {
    double carry = 0;
    for (int frame = 0; frame < 10; ++frame) carry = PaceFrames(1.0 / 60, 60, carry).carry;
    const FramePace afterPause = PaceFrames(0.25, 60, carry);  // 15 frames due
    EXPECT_EQ(afterPause.runs, 1);
    EXPECT_EQ(afterPause.carry, -1.0);
    const FramePace next = PaceFrames(1.0 / 60, 60, afterPause.carry);
    EXPECT_EQ(next.runs, 0);
    int runs = 0;
    carry = next.carry;
    for (int frame = 0; frame < 60; ++frame) {
        const FramePace pace = PaceFrames(1.0 / 60, 60, carry);
        carry = pace.carry;
        runs += pace.runs;
    }
    EXPECT_GE(runs, 59);  // back in step
}

TEST(Pacing, ThreeFramesAreStillCaughtUpFourAreDropped) {
    EXPECT_EQ(PaceFrames(3.5 / 60, 60, 0).runs, 3);
    EXPECT_NEAR(PaceFrames(3.5 / 60, 60, 0).carry, 0.5, 1e-9);
    EXPECT_EQ(PaceFrames(4.0 / 60, 60, 0.01).runs, 1);
}

TEST(PictureRect, ScaledUniformlyAndCentred) {
    struct Case {
        int width, height;
        PictureRect expected;
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1920, 1080}}, {1000, 700, {0, 69, 1000, 562}},  // black above and below
        {640, 360, {0, 0, 640, 360}},     {1000, 360, {180, 0, 640, 360}},  // black left and right
        {1279, 720, {0, 0, 1279, 719}},                                     // not rounded to whole multiples
    };
    for (const Case& c : cases) {
        const PictureRect r = FitPicture(c.width, c.height);
        EXPECT_EQ(r.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(r.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_EQ(r.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(r.height, c.expected.height) << c.width << "x" << c.height;
    }
}

}  // namespace
