// What the details hand to the rate and report dialog when they open it, and what the dialog
// keeps while its request runs.
#pragma once

#include <cstdint>
#include <string>

enum class DialogKind { Rate, Report };

struct RateReportRequest {
    DialogKind kind = DialogKind::Rate;
    std::string reportText;  // the report's free text
    // The reason waiting for the user's confirmation, while confirmGeneration is generation;
    // else the reasons are shown.
    int32_t confirming = -1;
    uint32_t confirmGeneration = 0;
    uint32_t messageColour = 0xFF8F8CB3;  // of the dialog's message line
    // Moves on when the dialog opens and when it sends; a result speaks to the dialog only when
    // nothing happened since, so a reopened dialog never shows an older request's outcome.
    uint32_t generation = 0;
};
