/*
 * Each thread loops in Work, waiting on wake_ until a job or Stop arrives, while Post appends
 * under the mutex and wakes one thread. Stop marks the pool stopping, empties the queue and joins
 * every thread.
 */
#include "server/common/WorkerPool.h"

namespace server {

WorkerPool::WorkerPool(int threads, size_t queueLength) : queueLength_(queueLength) {
    if (threads < 1) threads = 1;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // Idle threads will take jobs at once, so they widen the limit: with 2 idle threads and
        // queueLength_ 8, 10 jobs may be queued.
        if (stopping_ || jobs_.size() >= queueLength_ + idle_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        // A second Stop, such as the destructor's after an explicit one, finds nothing left to
        // join and returns.
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    // Jobs hold what they work on: dropping them outside the lock lets that go.
    dropped.clear();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

size_t WorkerPool::Waiting() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Stopping ends the thread even with jobs queued; Stop has already taken them.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace server
