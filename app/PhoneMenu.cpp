/*
 * Turns the phones' button mask into menu actions once per frame, keeping the last mask and the
 * repeat deadline in LoopState between calls.
 */
#include "app/PhoneMenu.h"

#include "phonepad/PadButtons.h"

using namespace phonepad::buttons;

std::vector<NavAction> PhoneMenuActions(LoopState& loop, uint32_t mask, uint32_t now) {
    struct Mapping {
        uint32_t bit;
        NavAction action;
    };
    static const Mapping mappings[] = {
        {kUp, NavAction::Up},       {kDown, NavAction::Down},  {kLeft, NavAction::Left},
        {kRight, NavAction::Right}, {kA, NavAction::Confirm},  {kStart, NavAction::Confirm},
        {kB, NavAction::Back},      {kLeave, NavAction::Back},
    };
    std::vector<NavAction> actions;
    // Only bits not set last frame count; with kUp held and kA added, only kA acts.
    const uint32_t fresh = mask & ~loop.previousPhoneMask;
    for (const Mapping& m : mappings) {
        if (fresh & m.bit) {
            actions.push_back(m.action);
            loop.phoneRepeatDeadline = now + 400;
        }
    }
    // The signed difference stays right when the 32-bit millisecond clock wraps.
    const bool due = static_cast<int32_t>(now - loop.phoneRepeatDeadline) >= 0;
    // A newly pressed direction suppresses the repeat; otherwise the first held direction in Up,
    // Down, Left, Right order repeats.
    if ((mask & kDirections) && !(fresh & kDirections) && due) {
        for (const Mapping& m : mappings) {
            if (mask & m.bit & kDirections) {
                actions.push_back(m.action);
                break;
            }
        }
        loop.phoneRepeatDeadline = now + 120;
    }
    loop.previousPhoneMask = mask;
    return actions;
}

void PhoneButtonsTakenByGame(LoopState& loop) {
    // With every bit marked as held, nothing is fresh until a button is released and pressed
    // again.
    loop.previousPhoneMask = ~0u;
}
