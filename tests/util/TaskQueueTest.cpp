/*
 * Checks the main-thread task queue: RunOnMainThread posts a task from any thread, and
 * RunMainThreadTasks runs the tasks queued when it is called.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/TaskQueue.h"

TEST(TaskQueue, RunsInPostingOrderAndDefersTasksPostedWhileRunning) {
    std::vector<int> seen;
    RunOnMainThread([&] { seen.push_back(1); });
    RunOnMainThread([&] {
        seen.push_back(2);
        // Posted during a run, this task waits for the next call, so one run never takes on tasks
        // posted while it runs.
        RunOnMainThread([&] { seen.push_back(4); });
    });
    RunOnMainThread([&] { seen.push_back(3); });
    RunMainThreadTasks();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    RunMainThreadTasks();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    RunMainThreadTasks();
    EXPECT_EQ(seen.size(), 4u);
}

TEST(TaskQueue, PostsFromWorkersArriveInLockOrder) {
    std::vector<int> seen;
    std::thread first([&] { RunOnMainThread([&] { seen.push_back(1); }); });
    // Joining before starting the second thread fixes the order in which the two posts reach the
    // queue.
    first.join();
    std::thread second([&] { RunOnMainThread([&] { seen.push_back(2); }); });
    second.join();
    RunOnMainThread(nullptr);  // an empty task is dropped, never run
    RunMainThreadTasks();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}
