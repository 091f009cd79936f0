// The rate and report dialog over the catalog (modes Rate and Report): five stars or the four
// reasons, and "Cancel". A choice sends the rating or report for the selected game; the answer
// updates the ratings, closes the dialog with a thank-you toast, or shows the error. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>

#include "screens/RateReport.h"
#include "ui/UiState.h"

// Draws the dialog of the current mode; with no game selected it closes instead.
void DrawRateOrReport();
// 50 closes the dialog; 51 withdraws the user's rating; a reason asks for confirmation, with
// 60 its text field (for "Something else"), 61 sending it and 62 going back to the reasons;
// any other id is a choice.
void ActivateRateOrReport(int32_t id);
// Back on a confirmation returns to the reasons; otherwise the overlay defaults.
void NavigateRateOrReport(NavAction action);
// The report's text field.
std::string* RateReportFieldText(int32_t id);
// Opens the dialog of this kind for the selected game, as the details open it (after the user
// signed in to rate or report).
void OpenRateOrReport(DialogKind kind);
// Sends the choice (ids 0 to 4 are 1 to 5 stars; 0 to 3 the report reasons). Ignored while a
// request runs or when no game is selected.
void SubmitRateOrReport(int32_t id);
