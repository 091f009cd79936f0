// Threads the program starts and can stop: each worker sees a stop flag, may register a hook
// that wakes it from a blocking call, and is joined when its group stops, with a bounded wait
// so a stuck worker cannot hold up the exit. An exception thrown by a worker is caught at the
// top of its thread and logged; it never ends the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace util {

struct WorkerCore;

// What a worker's body is given.
class StopFlag {
public:
    explicit StopFlag(std::shared_ptr<WorkerCore> core) : core_(std::move(core)) {}
    bool Requested() const;
    // Sleeps up to the given time; true when a stop was asked for before or during the wait.
    bool WaitFor(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<WorkerCore> core_;
};

class WorkerGroup {
public:
    WorkerGroup();
    // Stops with a bound of two seconds.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Runs body on a new thread named name (for the log). onStop, when given, runs on the
    // stopping thread to wake a body blocked where the flag cannot reach it (for example by
    // shutting its socket down). False, and body never runs, when the thread cannot start or
    // the group is already stopping.
    bool Start(const std::string& name, std::function<void(const StopFlag&)> body,
               std::function<void()> onStop = {});
    // Sets the stop flag, runs the stop hooks, waits up to limit for every worker to end and
    // joins them. Returns how many were still running at the limit: those are left to end on
    // their own. Later Starts are refused.
    size_t Stop(std::chrono::milliseconds limit);
    // Workers started and not yet ended.
    size_t Running() const;

private:
    std::shared_ptr<WorkerCore> core_;
};

// The program's own workers, stopped by the start-up code when the main loop ends.
WorkerGroup& ProgramWorkers();

}  // namespace util
