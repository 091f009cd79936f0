// Log lines for refused requests that a flood cannot multiply: per kind of refusal and client
// address, the first refusal is written at once and the rest of that minute are only counted;
// the count is written with the next line for that address, or when a later refusal finds the
// minute over. Thread-safe; the table of addresses is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class RefusalLog {
public:
    // write receives whole lines (LogLine when empty).
    explicit RefusalLog(std::function<void(const std::string&)> write = {}, int64_t windowMs = 60000,
                        size_t maxAddresses = 10000);
    // One refusal at nowMs (SteadyMs). The line names the kind and the address, e.g.
    // "sign-in: refused from 203.0.113.5"; equal lines share one window.
    void Refused(const std::string& line, int64_t nowMs);

private:
    struct Window {
        int64_t startMs = 0;
        uint64_t unwritten = 0;  // refusals after the line that opened the window
        std::string line;
    };
    void WriteCount(const Window& window);
    void Sweep(int64_t nowMs);

    std::function<void(const std::string&)> write_;
    int64_t windowMs_;
    size_t maxAddresses_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;  // by line
    int64_t lastSweepMs_ = 0;
    uint64_t overflow_ = 0;  // refusals not written while the table was full
};

}  // namespace server
