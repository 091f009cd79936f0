/*
 * Tests WorkerGroup: Start runs a named function on its own thread with a StopFlag, plus an
 * optional hook, and returns false once the group has stopped. Stop(bound) requests the stop, runs
 * the hooks, waits up to the bound and returns how many workers are still running, leaving those
 * behind. An exception ends only its own worker and is logged to stderr under the worker's name.
 * Workers that have already ended are joined by later Starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "util/Workers.h"

using namespace std::chrono_literals;

TEST(Workers, StopWakesWaitingWorkersRunsHooksAndJoinsThemAll) {
    util::WorkerGroup group;
    std::atomic<int> finished{0};
    // One that sleeps on its flag, one that polls it, one blocked where only its hook reaches.
    ASSERT_TRUE(group.Start("sleeper", [&](const util::StopFlag& stop) {
        // WaitFor must return true early once a stop is requested, or this one-hour wait would
        // overrun Stop's 10-second bound.
        while (!stop.WaitFor(1h)) {
        }
        ++finished;
    }));
    ASSERT_TRUE(group.Start("poller", [&](const util::StopFlag& stop) {
        while (!stop.Requested()) std::this_thread::sleep_for(1ms);
        ++finished;
    }));
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false;
    ASSERT_TRUE(group.Start(
        "blocked",
        [&](const util::StopFlag&) {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return woken; });
            ++finished;
        },
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            woken = true;
            wake.notify_all();
        }));
    EXPECT_EQ(group.Running(), 3u);

    // 0 means no worker outlived the bound. All three have counted themselves before Stop returns.
    EXPECT_EQ(group.Stop(10s), 0u);
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(group.Running(), 0u);
    // A stopped group starts nothing more.
    bool ran = false;
    EXPECT_FALSE(group.Start("late", [&](const util::StopFlag&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Workers, AnExceptionEndsOnlyItsOwnWorkerAndIsLogged) {
    util::WorkerGroup group;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(group.Start("thrower", [](const util::StopFlag&) { throw std::runtime_error("disk gone"); }));
    // A thrown int is not a std::exception, so it is logged as unknown.
    ASSERT_TRUE(group.Start("odd thrower", [](const util::StopFlag&) { throw 42; }));
    std::atomic<bool> survivorRan{false};
    ASSERT_TRUE(group.Start("survivor", [&](const util::StopFlag&) { survivorRan = true; }));
    EXPECT_EQ(group.Stop(10s), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    // Log lines take the form "<name>: worker ended by ...".
    EXPECT_NE(log.find("thrower: worker ended by an exception: disk gone\n"), std::string::npos) << log;
    EXPECT_NE(log.find("odd thrower: worker ended by an unknown exception\n"), std::string::npos) << log;
    EXPECT_TRUE(survivorRan);
}

TEST(Workers, AWorkerThatIgnoresTheStopIsLeftBehindAfterTheBound) {
    std::mutex lock;
    std::condition_variable release;
    bool released = false;
    std::atomic<bool> ended{false};
    {
        util::WorkerGroup group;
        ASSERT_TRUE(group.Start("stubborn", [&](const util::StopFlag&) {
            std::unique_lock<std::mutex> hold(lock);
            release.wait(hold, [&] { return released; });
            ended = true;
        }));
        testing::internal::CaptureStderr();
        // After the 20 ms bound the one stubborn worker is counted and reported, then no longer
        // counted by Running.
        EXPECT_EQ(group.Stop(20ms), 1u);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("1 worker(s) still running at exit"),
                  std::string::npos);
        EXPECT_EQ(group.Running(), 0u);
    }
    // The group is gone; the worker still ends cleanly, touching nothing that was freed.
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    release.notify_all();
    // Polls for up to about ten seconds for the left-behind worker to finish.
    for (int i = 0; i < 10000 && !ended; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended);
}

TEST(Workers, ManyShortWorkersInARowAllRunAndAreJoined) {
    util::WorkerGroup group;
    std::atomic<int> runs{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(group.Start("short", [&](const util::StopFlag&) { ++runs; }));
        // Wait for it to end, so the next Start finds it ended and joins it.
        for (int spin = 0; spin < 10000 && runs <= i; ++spin) std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(group.Stop(10s), 0u);
    EXPECT_EQ(runs, 200);
}
