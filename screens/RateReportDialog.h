// The rate and report dialog over the catalog (modes Rate and Report): five stars or the four
// reasons, and "Cancel". A choice sends the rating or report for the selected game; the answer
// updates the ratings, closes the dialog with a thank-you toast, or shows the error. Main
// thread only.
#pragma once

#include <cstdint>

// Draws the dialog of the current mode; with no game selected it closes instead.
void DrawRateOrReport();
// 50 closes the dialog; any other id is a choice.
void ActivateRateOrReport(int32_t id);
// Sends the choice (ids 0 to 4 are 1 to 5 stars; 0 to 3 the report reasons). Ignored while a
// request runs or when no game is selected.
void SubmitRateOrReport(int32_t id);
