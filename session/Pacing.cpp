/*
 * Splits elapsed display time into whole core frames plus a carried fraction, and fits the console
 * picture, centred, into a drawable.
 */
#include "session/Pacing.h"

#include <algorithm>

FramePace PaceFrames(double elapsedSeconds, double framesPerSecond, double carry) {
    const double due = elapsedSeconds * framesPerSecond + carry;
    const int runs = static_cast<int>(due);
    // At 60 fps, 0.1 s gives due 6, which is over 3. So one frame runs, and the carry of -1 makes
    // the next 1/60 s owe 0.
    if (runs > kMaxCoreFramesPerDisplayFrame) return {1, -1.0};
    return {runs, due - runs};
}

PictureRect FitPicture(int drawableWidth, int drawableHeight) {
    // For a 1280 x 800 drawable the scale is min(2.22, 2) = 2, which gives 1280 x 720 at (0, 40).
    const float scale = std::min(static_cast<float>(drawableHeight) / kPictureHeight,
                                 static_cast<float>(drawableWidth) / kPictureWidth);
    const int width = static_cast<int>(kPictureWidth * scale);
    const int height = static_cast<int>(kPictureHeight * scale);
    return {(drawableWidth - width) / 2, (drawableHeight - height) / 2, width, height};
}
