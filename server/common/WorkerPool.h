// A fixed set of threads taking jobs from a bounded queue: the servers' blocking work (handlers,
// password hashing, database and outgoing calls) runs here, off the threads doing the I/O.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class WorkerPool {
public:
    // threads run jobs; at most queueLength jobs wait while every thread is busy.
    WorkerPool(int threads, size_t queueLength);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job; false (the job dropped) when the queue is full or the pool stopped.
    bool Post(std::function<void()> job);
    // Drops the waiting jobs, lets the running ones end and joins the threads.
    void Stop();
    // Jobs waiting for a thread now.
    size_t Waiting();

private:
    void Work();

    size_t queueLength_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace server
