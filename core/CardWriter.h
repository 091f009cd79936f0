// Writes the console's memory card on a thread of its own, so that a frame in which the game
// saved costs the main thread one copy of the card instead of a 1 MiB write and an fsync.
// Only the newest card waiting is kept: a newer one replaces it. Every write is atomic (a
// temporary file flushed to disk, then renamed), so the file is always a whole card. The thread
// starts with the first card and is joined by Stop, which the core calls when the game is
// unloaded: a frontend may unload the core's library after that.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/P32Console.h"

namespace core {

class CardWriter : public P32::P32CardStore {
public:
    CardWriter() = default;
    ~CardWriter() override;  // stops, after the last card is on disk
    CardWriter(const CardWriter&) = delete;
    CardWriter& operator=(const CardWriter&) = delete;

    // Main thread. Copies the card and returns at once; true unless the card could not be
    // kept (then nothing was written).
    bool Save(const std::string& path, const std::vector<uint32_t>& words) override;
    // Waits until no card is waiting or being written; false when the last write since the
    // previous Flush failed. A failure it returns is not returned again by TakeFailure.
    bool Flush() override;
    // True once for each failed write since the last call (or Flush), without waiting.
    bool TakeFailure();
    // The newest card is on disk: nothing waits or is being written, and the last write worked.
    bool AllWritten();
    // Flushes, then ends the thread; the next Save starts it again.
    bool Stop();
    // Waits like Flush without taking the failure: for tests.
    void WaitUntilIdle();

private:
    void Run();
    bool StartThread();  // with the lock held

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stopping_ = false;
    bool waiting_ = false;  // pending_ holds a card not yet written
    bool writing_ = false;
    bool lastFailed_ = false;
    bool failureUntaken_ = false;
    std::string pendingPath_;
    std::vector<uint8_t> staging_;  // main thread: the copy being made
    std::vector<uint8_t> pending_;  // under the lock: the newest card waiting
};

}  // namespace core
