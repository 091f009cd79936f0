/*
 * Compares each recorded menu frame with the last one presented, held by a swap.
 */
#include "app/PresentGate.h"

#include <utility>

bool PresentGate::NeedsPresent(const RecordedFrame& frame) const {
    return !known_ || frame.partlySubmitted || !frame.SamePicture(shown_);
}

void PresentGate::Presented(RecordedFrame& frame) {
    std::swap(shown_, frame);
    known_ = true;
}
