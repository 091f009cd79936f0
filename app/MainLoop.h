// Start-up, the frame loop and shutdown of the program.
#pragma once

#include "app/LoopState.h"
#include "ui/Renderer.h"

// The whole program: start-up, frames until quit, shutdown. Returns the exit code.
int RunTessaron();

// One menu frame: the phones' menu actions, then the screens recorded for the drawable. The
// caller decides whether to submit and present it.
RecordedFrame& MenuFrame(LoopState& loop, int drawableW, int drawableH);
// Opens the controls hint unless the settings hide it for good.
void OpenControlsHintUnlessHidden();
// The once-only check 1.5 s after start: a connected gamepad closes the hint.
void CheckControlsHint(LoopState& loop, uint32_t now, int openGamepads);
// Counts the frames Back is held; true when the game should end (held 21 frames, or a phone
// asked to leave). The counter restarts after an end.
bool BackHoldEndsGame(LoopState& loop, bool backHeld, bool leaveRequested);
