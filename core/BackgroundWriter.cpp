/*
 * Runs one writer thread fed by a deque of path and buffer pairs, guarded by one mutex and one
 * condition variable. Write queues or replaces a buffer and wakes the thread. The thread takes the
 * front entry, records its path in writing_, writes it with the lock released and then notifies.
 * Flush and Busy read the same queue and writing_ to see what is pending. failed_ collects
 * failures until the next Flush reads and clears it.
 */
#include "core/BackgroundWriter.h"

#include <cstdio>
#include <system_error>

#include "util/Files.h"

namespace core {

namespace {

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    bool written = false;
    try {
        written = util::WriteFile(path, bytes.data(), bytes.size());
    } catch (...) {
        // Nothing may leave the writer's thread; a write that threw is a write that failed.
        written = false;
    }
    if (!written) fprintf(stderr, "could not write %s\n", path.c_str());
    return written;
}

}  // namespace

BackgroundWriter::~BackgroundWriter() {
    Stop();
}

void BackgroundWriter::Write(const std::string& path, std::vector<uint8_t> bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        try {
            stopping_ = false;
            thread_ = std::thread(&BackgroundWriter::Run, this);
        } catch (const std::system_error&) {
            // The lock is released because Flush takes it itself.
            lock.unlock();
            Flush();
            if (!WriteWhole(path, bytes)) {
                std::lock_guard<std::mutex> relock(mutex_);
                failed_ = true;
            }
            return;
        }
    }
    bool replaced = false;
    // A newer buffer for a path that is still waiting takes the older one's place in line, so two
    // writes to one path before the thread reaches it cost one file write.
    for (auto& entry : waiting_) {
        if (entry.first != path) continue;
        entry.second = std::move(bytes);
        replaced = true;
        break;
    }
    if (!replaced) waiting_.emplace_back(path, std::move(bytes));
    lock.unlock();
    changed_.notify_all();
}

bool BackgroundWriter::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && writing_.empty(); });
    // Reading failed_ also clears it, so each failure is reported by one Flush only.
    return !std::exchange(failed_, false);
}

bool BackgroundWriter::Stop() {
    const bool written = Flush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return written;
}

bool BackgroundWriter::Busy(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ == path) return true;
    for (const auto& entry : waiting_) {
        if (entry.first == path) return true;
    }
    return false;
}

void BackgroundWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
        // Only an empty queue ends the thread, so a stop request still lets every waiting file be
        // written first.
        if (waiting_.empty()) return;
        std::pair<std::string, std::vector<uint8_t>> file = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = file.first;
        lock.unlock();
        const bool written = WriteWhole(file.first, file.second);
        file.second = {};  // the memory goes back before anyone waits on us
        lock.lock();
        if (!written) failed_ = true;
        writing_.clear();
        changed_.notify_all();
    }
}

}  // namespace core
