#include "core/CardWriter.h"

#include <system_error>
#include <utility>

#include "util/Files.h"

namespace core {

CardWriter::~CardWriter() {
    Stop();
}

bool CardWriter::StartThread() {
    if (thread_.joinable()) return true;
    try {
        stopping_ = false;
        thread_ = std::thread(&CardWriter::Run, this);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool CardWriter::Save(const std::string& path, const std::vector<uint32_t>& words) {
    // The copy is made outside the lock, so the writer never holds up the frame for it.
    P32::MemoryCardFileImage(words, staging_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!StartThread()) {
        // No thread to be had: write here rather than lose the card.
        lock.unlock();
        Flush();
        return util::WriteFile(path, staging_.data(), staging_.size());
    }
    std::swap(staging_, pending_);  // a card still waiting is replaced, its buffer reused
    pendingPath_ = path;
    waiting_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
}

void CardWriter::WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !writing_; });
}

bool CardWriter::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !writing_; });
    failureUntaken_ = false;
    return !std::exchange(lastFailed_, false);
}

bool CardWriter::TakeFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(failureUntaken_, false);
}

bool CardWriter::AllWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !waiting_ && !writing_ && !lastFailed_;
}

bool CardWriter::Stop() {
    const bool written = Flush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return written;
}

void CardWriter::Run() {
    std::vector<uint8_t> writing;
    std::string path;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ || stopping_; });
        if (!waiting_) return;
        std::swap(pending_, writing);
        std::swap(path, pendingPath_);  // no allocation while the lock is held
        waiting_ = false;
        writing_ = true;
        lock.unlock();
        bool written = false;
        try {
            written = util::WriteFile(path, writing.data(), writing.size());
        } catch (...) {
            // Nothing may leave this thread; a write that threw is a write that failed.
            written = false;
        }
        lock.lock();
        writing_ = false;
        lastFailed_ = !written;
        if (!written) failureUntaken_ = true;
        changed_.notify_all();
    }
}

}  // namespace core
