/*
 * Implements the timer, random generator, gamepad controller and null controller that answer the
 * control bus's port reads and writes. The timer and gamepads are driven once per console frame
 * through ChangeFrame: the timer counts frames and moves its clock on one second every sixtieth
 * frame, while the gamepads copy the host-updated live records into snapshots before aging each
 * button counter. Port reads then see only the timer fields and the selected pad's snapshot. The
 * random generator advances on each read, and the null controller refuses every port.
 */
#include "console/P32Devices.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace P32 {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

P32Timer::P32Timer() {
    const std::time_t now = std::time(nullptr);
    // localtime can return null, in which case date and time stay 0; tm_yday already counts from
    // 0, matching CurrentDate's day field.
    if (const std::tm* local = std::localtime(&now)) {
        CurrentDate =
            (static_cast<uint32_t>(local->tm_year + 1900) << 16) | static_cast<uint32_t>(local->tm_yday);
        CurrentTime = static_cast<uint32_t>(local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec);
    }
}

void P32Timer::SetDate(int year, int dayOfYear) {
    // Day 365 is allowed in any year, so a leap year's last day can be set.
    CurrentDate = (static_cast<uint32_t>(std::clamp(year, 0, 32767)) << 16) |
                  static_cast<uint32_t>(std::clamp(dayOfYear, 0, 365));
}

void P32Timer::SetTime(int hours, int minutes, int seconds) {
    CurrentTime = static_cast<uint32_t>(std::clamp(hours, 0, 23) * 3600 + std::clamp(minutes, 0, 59) * 60 +
                                        std::clamp(seconds, 0, 59));
}

void P32Timer::ChangeFrame() {
    ++FrameCounter;
    CycleCounter = 0;
    // Only every sixtieth frame advances the clock, so sixty frames make one second of
    // CurrentTime.
    if (FrameCounter % 60 != 0) return;
    // 86399 is 23:59:59; the next second wraps to midnight and moves the date on.
    if (++CurrentTime <= 86399) return;
    CurrentTime = 0;
    const uint32_t year = CurrentDate >> 16;
    // For 2023 day 364, day becomes 365, which is not below 365, so the date rolls to 2024 << 16,
    // day 0.
    const uint32_t day = (CurrentDate + 1) & 0xFFFF;
    const uint32_t daysInYear = IsLeapYear(year) ? 366 : 365;
    CurrentDate = day < daysInYear ? (year << 16) | day : (year + 1) << 16;
}

bool P32Timer::ReadPort(uint32_t localPort, uint32_t& value) {
    switch (localPort) {
        case TimerPort::CurrentDate:
            value = CurrentDate;
            return true;
        case TimerPort::CurrentTime:
            value = CurrentTime;
            return true;
        case TimerPort::FrameCounter:
            value = FrameCounter;
            return true;
        case TimerPort::CycleCounter:
            value = CycleCounter;
            return true;
        default:
            return false;
    }
}

bool P32Timer::WritePort(uint32_t, uint32_t) {
    return false;
}

bool P32RNG::ReadPort(uint32_t localPort, uint32_t& value) {
    if (localPort != RNGPort::CurrentValue) return false;
    value = CurrentValue;
    // The product needs 64 bits, since values near 2^31 times 48271 overflow 32; from 1 the
    // sequence reads 1, then 48271, then 182605794.
    CurrentValue = static_cast<uint32_t>(static_cast<int64_t>(CurrentValue) * 48271 % 2147483647);
    return true;
}

bool P32RNG::WritePort(uint32_t localPort, uint32_t value) {
    if (localPort != RNGPort::CurrentValue) return false;
    // Zero would lock the generator at zero, so it is ignored; bit 31 is outside its range.
    if (value != 0) CurrentValue = value & 0x7FFFFFFF;
    return true;
}

void P32GamepadController::SetConnected(unsigned index, bool connected) {
    // Indexes above 3 are ignored.
    if (index > 3) return;
    P32GamepadRecord& live = Live[index];
    live.Connected = connected ? 1 : 0;
    if (connected) return;
    // A disconnected pad reads as every button released long ago.
    std::fill(std::begin(live.Buttons), std::end(live.Buttons), -CounterLimit);
    // Programs see the disconnection at once, not at the next frame.
    Snapshot[index] = live;
}

bool P32GamepadController::IsConnected(unsigned index) const {
    return index <= 3 && Live[index].Connected != 0;
}

void P32GamepadController::SetButton(unsigned index, unsigned button, bool pressed) {
    if (index > 3 || button >= ButtonCount) return;
    P32GamepadRecord& live = Live[index];
    // A press repeated while the button is already held is ignored, so its counter keeps counting
    // instead of restarting at 1.
    if (!live.Connected || (live.Buttons[button] > 0) == pressed) return;
    if (!pressed) {
        // A release starts the negative count at -1.
        live.Buttons[button] = -1;
        return;
    }
    live.Buttons[button] = 1;
    // Opposite directions cannot be held together: the new one wins.
    int opposite = -1;
    if (button == ButtonLeft) opposite = ButtonRight;
    if (button == ButtonRight) opposite = ButtonLeft;
    if (button == ButtonUp) opposite = ButtonDown;
    if (button == ButtonDown) opposite = ButtonUp;
    if (opposite >= 0 && live.Buttons[opposite] > 0) live.Buttons[opposite] = -1;
}

void P32GamepadController::ChangeFrame() {
    for (int pad = 0; pad < 4; ++pad) {
        Snapshot[pad] = Live[pad];
        // The snapshot is copied before counting, so a press arriving during a frame shows as 1 in
        // the next frame's snapshot, then 2, up to 3600.
        for (int32_t& counter : Live[pad].Buttons)
            counter = counter >= 0 ? (counter >= CounterLimit ? CounterLimit : counter + 1)
                                   : (counter <= -CounterLimit ? -CounterLimit : counter - 1);
    }
}

bool P32GamepadController::ReadPort(uint32_t localPort, uint32_t& value) {
    if (localPort > GamepadPort::ButtonR) return false;
    // Masking keeps the index within the four records, whatever the field holds.
    const P32GamepadRecord& pad = Snapshot[SelectedGamepad & 3];
    if (localPort == GamepadPort::SelectedGamepad)
        value = SelectedGamepad;
    else if (localPort == GamepadPort::Connected)
        value = static_cast<uint32_t>(pad.Connected);
    else
        value = static_cast<uint32_t>(pad.Buttons[localPort - GamepadPort::Left]);
    return true;
}

bool P32GamepadController::WritePort(uint32_t localPort, uint32_t value) {
    if (localPort != GamepadPort::SelectedGamepad) return false;
    // A value above 3 is still accepted as handled but leaves the selection as it was.
    if (value <= 3) SelectedGamepad = value;
    return true;
}

bool P32NullController::ReadPort(uint32_t, uint32_t&) {
    return false;
}

bool P32NullController::WritePort(uint32_t, uint32_t) {
    return false;
}

}  // namespace P32
