// Per-key token buckets (an address, an email, a user): at most `burst` events at once and
// `perMinute` on average. Thread-safe; the table of keys is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class RateLimiter {
public:
    RateLimiter(double perMinute, double burst, size_t maxKeys = 100000);
    // Takes one event for key at time nowMs (milliseconds, any steady origin); false when over the rate.
    bool Allow(const std::string& key, int64_t nowMs);

private:
    struct Bucket {
        double tokens;
        int64_t lastMs;
    };
    double perMs_, burst_;
    size_t maxKeys_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// Milliseconds of the steady clock, for Allow.
int64_t SteadyMs();

}  // namespace server
