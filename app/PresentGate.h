// Whether a recorded menu frame has to reach the screen: only when its picture can differ from
// the last one presented, so an unchanging menu costs no rasterising and no swap.
#pragma once

#include "ui/Renderer.h"

class PresentGate {
public:
    // True for the first frame, after Forget, when part of the frame already went to OpenGL,
    // and when the drawing differs from the last presented frame's.
    bool NeedsPresent(const RecordedFrame& frame) const;
    // Keeps the frame as the one on screen; its storage is swapped, not copied.
    void Presented(RecordedFrame& frame);
    // The screen no longer shows the last presented frame (a game drew, the window was exposed).
    void Forget() { known_ = false; }

private:
    bool known_ = false;
    RecordedFrame shown_;
};
