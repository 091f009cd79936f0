#include "screens/RateReportDialog.h"

#include <string>

#include "account/Social.h"
#include "screens/CatalogView.h"
#include "screens/Modes.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

constexpr int32_t kCancel = 50;
constexpr int32_t kStars = 5;
constexpr int32_t kReasons = static_cast<int32_t>(std::size(social::kReportReasons));
const char* const kStar = "\xE2\x98\x85";      // "★"
const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
const char* const kStarLabels[kStars] = {"Bad", "Not great", "OK", "Good", "Excellent"};
constexpr uint32_t kStarLit = 0xFFFFB35C;
constexpr uint32_t kStarDark = 0xFF3C3864;

bool Rating() {
    return Ui().mode == UiMode::Rate;
}

void DrawMessage(float y) {
    if (!Ui().message.empty()) DrawText(Ui().message, 262, y, 13, RateReport().messageColour, true, 380);
}

void DrawStars() {
    const int32_t focus = Ui().focus;
    const bool starFocused = focus >= 0 && focus < kStars;
    for (int32_t i = 0; i < kStars; ++i) {
        const float x = 352 + 64.0f * i;
        if (i == focus) DrawBox(x, 250, 56, 56, 12, colours::kFaceFocused, colours::kFocusRing, 2);
        const uint32_t colour = starFocused && i <= focus ? kStarLit : kStarDark;
        DrawTextCentered(kStar, x + 28, 258, 34, colour, false);
        RegisterControl(i, x, 250, 56, 56, false);
    }
    if (starFocused) DrawTextCentered(kStarLabels[focus], 512, 318, 15, colours::kText, true);
}

void DrawReasons() {
    const UiState& ui = Ui();
    for (int32_t i = 0; i < kReasons; ++i) {
        const float y = 208 + 44.0f * i;
        const bool hovered = ui.pointerUsed && ui.pointerX >= 262 && ui.pointerX < 762 && ui.pointerY >= y &&
                             ui.pointerY < y + 38;
        if (ui.focus == i) {
            DrawBox(262, y, 500, 38, 10, colours::kFaceFocused, colours::kFocusRing, 2);
        } else {
            DrawBox(262, y, 500, 38, 10, hovered ? colours::kFaceFocused : colours::kFace, 0, 0);
        }
        DrawText(social::kReportReasons[i].label, 278, y + 10, 15, colours::kText, false);
        RegisterControl(i, 262, y, 500, 38, false);
    }
}

// The answer may come after the dialog was closed, or reopened for another request: then it
// changes only the ratings and the toast.
bool DialogAwaits(UiMode mode, uint32_t request) {
    return Ui().mode == mode && RateReport().generation == request;
}

void ShowError(const std::string& prefix, const std::string& error) {
    Ui().message = prefix + error;
    RateReport().messageColour = colours::kError;
}

}  // namespace

void DrawRateOrReport() {
    const Game* game = SelectedGame();
    if (!game) {
        CloseOverlay();
        return;
    }
    if (Rating()) {
        DialogFrame(138, 300);
        DrawText("Rate " + game->title, 262, 164, 22, colours::kText, true, 500);
        DrawDialogText("How much do you like it? Your stars count once; you can change them later.", 202, 3);
        DrawStars();
        DrawMessage(386);
        DialogButton("Cancel", 652, 376, kCancel, false);
    } else {
        DialogFrame(98, 380);
        DrawText("Report " + game->title, 262, 124, 22, colours::kText, true, 500);
        DrawDialogText("Tell us what is wrong with this game. We review every report.", 162, 3);
        DrawReasons();
        DrawMessage(426);
        DialogButton("Cancel", 652, 416, kCancel, false);
    }
}

void ActivateRateOrReport(int32_t id) {
    if (id == kCancel) {
        CloseOverlay();
        return;
    }
    SubmitRateOrReport(id);
}

void SubmitRateOrReport(int32_t id) {
    const Game* selected = SelectedGame();
    if (Ui().busy || !selected) return;
    const bool rating = Rating();
    if (id < 0 || id >= (rating ? kStars : kReasons)) return;
    const Game game = *selected;
    const uint32_t request = ++RateReport().generation;
    Ui().busy = true;
    Ui().message = std::string(rating ? "Saving" : "Sending") + kEllipsis;
    RateReport().messageColour = colours::kSecondary;

    if (rating) {
        const int stars = id + 1;
        social::Rate(game, stars, [game, stars, request](social::Rating result, std::string error) {
            const bool open = DialogAwaits(UiMode::Rate, request);
            if (open) Ui().busy = false;
            if (!error.empty()) {
                if (open) ShowError("Could not save it: ", error);
                return;
            }
            Details().ratings[game.id] = result;
            if (open) CloseOverlay();
            ShowToast("Thanks! You gave " + game.title + " " + std::to_string(stars) +
                      (stars == 1 ? " star." : " stars."));
        });
    } else {
        social::Report(game, social::kReportReasons[id].code, [game, request](std::string error) {
            const bool open = DialogAwaits(UiMode::Report, request);
            if (open) Ui().busy = false;
            if (!error.empty()) {
                if (open) ShowError("Could not send it: ", error);
                return;
            }
            if (open) CloseOverlay();
            ShowToast("Thanks, we will review " + game.title + ".");
        });
    }
}
