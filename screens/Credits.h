// The credits page: a full-screen scrolling page with the version and the acknowledgements.
#pragma once

#include <string>
#include <vector>

#include "ui/UiState.h"

struct CreditsSection {
    std::string heading;
    std::string body;  // paragraphs separated by "\n"; an empty one is a small gap
};

const std::vector<CreditsSection>& CreditsSections();
// Draws the page at the current scroll offset and records the content height for scrolling.
void DrawCredits();
// Up and Down scroll by 140; Confirm and Back close the page.
void NavigateCredits(NavAction action);
