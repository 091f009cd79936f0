// Writes whole files on a thread of its own, so that the main thread hands over a buffer and
// goes on: the host's saved states, which are megabytes with an fsync behind them. Files
// wait in the order they came; a newer buffer for a path still waiting replaces the older
// one. Every write is atomic (a temporary file flushed to disk, then renamed), so a reader
// and a crash only ever meet the previous whole file or the new one. A failed write is
// logged; Flush reports it. The thread starts with the first file and is joined by Flush's
// caller at exit (the destructor flushes too).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace core {

class BackgroundWriter {
public:
    BackgroundWriter() = default;
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Takes the bytes and returns at once. Without a thread to be had, writes here.
    void Write(const std::string& path, std::vector<uint8_t> bytes);
    // Waits until nothing waits or is being written; false when a write since the previous
    // Flush failed.
    bool Flush();
    // Flushes, then ends the thread; the next Write starts it again.
    bool Stop();
    // A file for path waits or is being written.
    bool Busy(const std::string& path);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stopping_ = false;
    bool failed_ = false;
    std::deque<std::pair<std::string, std::vector<uint8_t>>> waiting_;
    std::string writing_;  // the path being written, empty when none
};

}  // namespace core
