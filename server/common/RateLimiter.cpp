#include "server/common/RateLimiter.h"

#include <algorithm>
#include <chrono>

namespace server {

RateLimiter::RateLimiter(double perMinute, double burst, size_t maxKeys)
    : perMs_(perMinute / 60000.0), burst_(burst), maxKeys_(maxKeys) {}

bool RateLimiter::Allow(const std::string& key, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxKeys_) {
            // Full buckets say nothing a new one would not: dropping them keeps the table bounded.
            for (auto it = buckets_.begin(); it != buckets_.end();) {
                double tokens = std::min(burst_, it->second.tokens + (nowMs - it->second.lastMs) * perMs_);
                it = tokens >= burst_ ? buckets_.erase(it) : std::next(it);
            }
            // Still full: a flood of fresh keys. Refusing them protects the ones already known.
            if (buckets_.size() >= maxKeys_) return false;
        }
        found = buckets_.emplace(key, Bucket{burst_, nowMs}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = std::min(burst_, bucket.tokens + std::max<int64_t>(0, nowMs - bucket.lastMs) * perMs_);
    bucket.lastMs = std::max(bucket.lastMs, nowMs);
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace server
