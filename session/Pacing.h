// The arithmetic of a session frame: how many core frames a display frame owes, and where
// the 640 x 360 picture lands in the window.
#pragma once

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;
constexpr int kMaxCoreFramesPerDisplayFrame = 3;

struct FramePace {
    int runs;      // core frames to run now (0 when none is due)
    double carry;  // fraction of a core frame owed to the next display frame
};

// elapsedSeconds since the previous display frame, at the core's frame rate, plus the carry
// of the previous frame. A backlog of 4 or more frames (after a pause) is dropped: one frame
// runs now and the next display frame owes one.
FramePace PaceFrames(double elapsedSeconds, double framesPerSecond, double carry);

struct PictureRect {
    int x, y, width, height;  // in drawable pixels, from the bottom-left corner
};

// The picture scaled uniformly (not to whole multiples) and centred in the drawable.
PictureRect FitPicture(int drawableWidth, int drawableHeight);
