#include "util/Workers.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace util {

struct WorkerCore {
    struct Worker {
        std::thread thread;
        std::function<void()> onStop;
        bool ended = false;  // under lock
    };
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    // Shared with each worker's thread, so a worker left running past Stop can still mark
    // itself ended after the list has let go of it.
    std::list<std::shared_ptr<Worker>> workers;

    // Takes the threads of ended workers out of the list, so they are joined outside the lock.
    std::vector<std::thread> TakeEnded() {
        std::vector<std::thread> ended;
        for (auto each = workers.begin(); each != workers.end();) {
            if (!(*each)->ended) {
                ++each;
                continue;
            }
            ended.push_back(std::move((*each)->thread));
            each = workers.erase(each);
        }
        return ended;
    }
};

namespace {

void JoinAll(std::vector<std::thread>& threads) {
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

void RunGuarded(const std::string& name, const std::function<void(const StopFlag&)>& body,
                const StopFlag& flag) {
    try {
        body(flag);
    } catch (const std::exception& failure) {
        fprintf(stderr, "%s: worker ended by an exception: %s\n", name.c_str(), failure.what());
    } catch (...) {
        fprintf(stderr, "%s: worker ended by an unknown exception\n", name.c_str());
    }
}

}  // namespace

bool StopFlag::Requested() const {
    std::lock_guard<std::mutex> hold(core_->lock);
    return core_->stopping;
}

bool StopFlag::WaitFor(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(core_->lock);
    return core_->changed.wait_for(hold, limit, [this] { return core_->stopping; });
}

WorkerGroup::WorkerGroup() : core_(std::make_shared<WorkerCore>()) {}

WorkerGroup::~WorkerGroup() {
    Stop(std::chrono::seconds(2));
}

bool WorkerGroup::Start(const std::string& name, std::function<void(const StopFlag&)> body,
                        std::function<void()> onStop) {
    if (!body) return false;
    std::vector<std::thread> ended;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(core_->lock);
        if (core_->stopping) return false;
        // A long run starts many short workers; join the ended ones as new ones come.
        ended = core_->TakeEnded();
        auto record = std::make_shared<WorkerCore::Worker>();
        record->onStop = std::move(onStop);
        core_->workers.push_back(record);
        try {
            // The thread shares the core too: a worker left running past Stop, or past the
            // group, never touches freed memory.
            record->thread = std::thread([core = core_, record, name, body = std::move(body)] {
                RunGuarded(name, body, StopFlag(core));
                std::lock_guard<std::mutex> done(core->lock);
                record->ended = true;
                core->changed.notify_all();
            });
            started = true;
        } catch (const std::exception& failure) {
            core_->workers.pop_back();
            fprintf(stderr, "%s: worker could not start: %s\n", name.c_str(), failure.what());
        }
    }
    JoinAll(ended);
    return started;
}

size_t WorkerGroup::Stop(std::chrono::milliseconds limit) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> hold(core_->lock);
        core_->stopping = true;
        for (auto& worker : core_->workers)
            if (!worker->ended && worker->onStop) hooks.push_back(worker->onStop);
        core_->changed.notify_all();
    }
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            fprintf(stderr, "a worker's stop hook threw an exception\n");
        }
    }
    std::vector<std::thread> ended;
    size_t stuck = 0;
    {
        std::unique_lock<std::mutex> hold(core_->lock);
        core_->changed.wait_for(hold, limit, [this] {
            for (const auto& worker : core_->workers)
                if (!worker->ended) return false;
            return true;
        });
        ended = core_->TakeEnded();
        // Whatever is left cannot be joined in time: let it finish on its own.
        for (auto& worker : core_->workers) {
            worker->thread.detach();
            ++stuck;
        }
        core_->workers.clear();
    }
    JoinAll(ended);
    if (stuck > 0) fprintf(stderr, "%zu worker(s) still running at exit\n", stuck);
    return stuck;
}

size_t WorkerGroup::Running() const {
    std::lock_guard<std::mutex> hold(core_->lock);
    size_t running = 0;
    for (const auto& worker : core_->workers)
        if (!worker->ended) ++running;
    return running;
}

WorkerGroup& ProgramWorkers() {
    // Never destroyed: workers may still be ending while static objects are torn down.
    static WorkerGroup* group = new WorkerGroup();
    return *group;
}

}  // namespace util
