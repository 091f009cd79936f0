// Keeps the frame loop at the display's refresh rate. Vertical sync paces it while it works;
// when the swap interval cannot be set, or swaps come back measurably faster than the display
// refreshes (no compositor, a virtual machine, Xvfb), the loop waits out each refresh period
// itself with a precise wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

enum class Pacer { VerticalSync, OwnWait };

// Presented frames in a row that the choice looks at.
constexpr size_t kSwapSamples = 30;

// The refresh period for a display mode's rate in Hz; 60 Hz when the rate is unknown (0 or less).
double RefreshPeriodSeconds(int refreshRate);

// The choice from what was measured: the times between consecutive swaps, oldest first, in
// seconds. Vertical sync is trusted until kSwapSamples intervals are known; then the loop paces
// itself when more than half of the latest kSwapSamples came back in under 3/4 of a period.
Pacer ChoosePacer(bool swapIntervalSet, std::span<const double> swapIntervals, double refreshPeriod);

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    FramePacer(bool swapIntervalSet, double refreshPeriod);

    // After each swap: measures, and when the loop paces itself, waits until the next frame is due.
    void Presented();
    // A frame was not presented: the next swap interval is not a measure of the display.
    void Idled() { chained_ = false; }

    Pacer Current() const { return pacer_; }
    double RefreshPeriod() const { return period_; }
    // One refresh period in whole milliseconds (at least 1), for waiting on events.
    int PeriodMilliseconds() const;

private:
    void WaitForNextFrame(Clock::time_point now);

    bool swapIntervalSet_;
    double period_;
    Pacer pacer_;
    bool chained_ = false;
    Clock::time_point lastSwap_{};
    Clock::time_point due_{};
    std::vector<double> intervals_;
};

// Sleeps until shortly before the deadline and yields for the rest, since a sleep alone may
// overshoot by more than the time a frame has to spare.
void WaitPrecisely(std::chrono::steady_clock::time_point deadline);
