#include "app/FramePacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// How much of a wait is left to yielding instead of sleeping.
constexpr std::chrono::microseconds kSpinMargin{500};

}  // namespace

double RefreshPeriodSeconds(int refreshRate) {
    return 1.0 / (refreshRate > 0 ? refreshRate : 60);
}

Pacer ChoosePacer(bool swapIntervalSet, std::span<const double> swapIntervals, double refreshPeriod) {
    if (!swapIntervalSet) return Pacer::OwnWait;
    if (swapIntervals.size() < kSwapSamples) return Pacer::VerticalSync;
    const std::span<const double> latest = swapIntervals.last(kSwapSamples);
    const auto fast = std::count_if(latest.begin(), latest.end(),
                                    [&](double interval) { return interval < refreshPeriod * 0.75; });
    return static_cast<size_t>(fast) * 2 > kSwapSamples ? Pacer::OwnWait : Pacer::VerticalSync;
}

FramePacer::FramePacer(bool swapIntervalSet, double refreshPeriod)
    : swapIntervalSet_(swapIntervalSet),
      period_(refreshPeriod),
      pacer_(ChoosePacer(swapIntervalSet, {}, refreshPeriod)) {}

int FramePacer::PeriodMilliseconds() const {
    return std::max(1, static_cast<int>(period_ * 1000));
}

void FramePacer::Presented() {
    const Clock::time_point now = Clock::now();
    if (pacer_ == Pacer::VerticalSync) {
        if (chained_) {
            intervals_.push_back(std::chrono::duration<double>(now - lastSwap_).count());
            if (intervals_.size() > kSwapSamples) intervals_.erase(intervals_.begin());
            // Once the swaps are seen not to wait, the loop keeps pacing itself: with working vertical
            // sync as well, the two waits only add up to the same rate.
            pacer_ = ChoosePacer(swapIntervalSet_, intervals_, period_);
        }
        lastSwap_ = now;
        chained_ = true;
        if (pacer_ == Pacer::VerticalSync) return;
        due_ = now;
    }
    WaitForNextFrame(now);
}

void FramePacer::WaitForNextFrame(Clock::time_point now) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
    // A frame that came late starts a new count instead of making the next ones hurry.
    due_ = std::max(due_ + period, now);
    WaitPrecisely(due_);
}

void WaitPrecisely(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (deadline - Clock::now() > kSpinMargin) std::this_thread::sleep_until(deadline - kSpinMargin);
    while (Clock::now() < deadline) std::this_thread::yield();
}
