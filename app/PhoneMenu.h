// Menu navigation from the phones' combined button mask: new buttons act at once, a held
// direction repeats after 400 ms and then every 120 ms.
#pragma once

#include <cstdint>
#include <vector>

#include "app/LoopState.h"
#include "ui/Widgets.h"

std::vector<NavAction> PhoneMenuActions(LoopState& loop, uint32_t mask, uint32_t now);

// A game has the phones' buttons: whatever is still held when it ends (the "Leave game" press
// among them) is no new press for the menus; only a press after the release acts.
void PhoneButtonsTakenByGame(LoopState& loop);
