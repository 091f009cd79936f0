#include "util/TaskQueue.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

// Function-local statics would be created on first use from any thread; these exist before
// main runs, so the first post from a worker needs no extra synchronisation.
std::mutex taskLock;
std::vector<std::function<void()>> pendingTasks;

}  // namespace

void RunOnMainThread(std::function<void()> task) {
    if (!task) return;
    std::lock_guard<std::mutex> hold(taskLock);
    pendingTasks.push_back(std::move(task));
}

void RunMainThreadTasks() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> hold(taskLock);
        taken.swap(pendingTasks);
    }
    // Run outside the lock so tasks may post more work (it runs next frame) and workers are
    // never held up by a running task.
    for (auto& task : taken) task();
}
