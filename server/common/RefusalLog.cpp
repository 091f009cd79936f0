/*
 * Per distinct line, opens a window that writes the line at once and then only counts repeats for
 * windowMs_. A repeat after the window ends writes the count, then opens a new window. Sweep, run
 * from Refused at most once per window, writes and drops expired windows and reports refusals lost
 * while maxAddresses_ lines were held. All state is guarded by mutex_, which Refused takes before
 * calling Sweep.
 */
#include "server/common/RefusalLog.h"

#include "server/common/ServerLog.h"

namespace server {

RefusalLog::RefusalLog(std::function<void(const std::string&)> write, int64_t windowMs, size_t maxAddresses)
    : write_(write ? std::move(write) : std::function<void(const std::string&)>(LogLine)),
      windowMs_(windowMs),
      maxAddresses_(maxAddresses) {}

void RefusalLog::WriteCount(const Window& window) {
    if (window.unwritten == 0) return;
    // E.g. 4 repeats with a 60000 ms window write "<line> (4 more within 60 s)"; the seconds are
    // whole, rounded down.
    write_(window.line + " (" + std::to_string(window.unwritten) + " more within " +
           std::to_string(windowMs_ / 1000) + " s)");
}

void RefusalLog::Sweep(int64_t nowMs) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (nowMs - it->second.startMs < windowMs_) {
            ++it;
            continue;
        }
        WriteCount(it->second);
        it = windows_.erase(it);
    }
    if (overflow_ > 0) {
        write_("refused " + std::to_string(overflow_) + " more requests from too many addresses to name");
        overflow_ = 0;
    }
    lastSweepMs_ = nowMs;
}

void RefusalLog::Refused(const std::string& line, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    // Counts of windows nobody touches again still get written, at most a minute late.
    if (nowMs - lastSweepMs_ >= windowMs_) Sweep(nowMs);
    auto found = windows_.find(line);
    if (found != windows_.end() && nowMs - found->second.startMs < windowMs_) {
        ++found->second.unwritten;
        return;
    }
    if (found != windows_.end()) {
        WriteCount(found->second);
        windows_.erase(found);
    }
    // A full table drops the new line and only counts it, so a flood of distinct addresses cannot
    // grow the map.
    if (windows_.size() >= maxAddresses_) {
        ++overflow_;
        return;
    }
    windows_.emplace(line, Window{nowMs, 0, line});
    write_(line);
}

}  // namespace server
