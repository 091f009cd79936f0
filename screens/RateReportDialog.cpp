/*
 * Draws and drives the rate and report dialog for the selected game, keeping its progress in the
 * shared RateReport request and in the UI state. Opening sets the mode and moves the generation
 * on. Drawing picks between the stars, the list of reasons and a reason's confirmation. Activation
 * and navigation route ids to confirming, going back, SubmitRateOrReport or RemoveRating. Those
 * send through social calls whose callbacks compare the generation they captured with the current
 * one, so only the latest request touches the dialog, while ratings and toasts are updated either
 * way; the busy flag blocks a second request until an answer arrives.
 */
#include "screens/RateReportDialog.h"

#include <string>

#include "account/Social.h"
#include "screens/CatalogView.h"
#include "screens/Modes.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

// Stars and reasons are registered by their index from 0, so these fixed ids sit above both
// ranges.
constexpr int32_t kCancel = 50;
constexpr int32_t kRemoveRating = 51;
constexpr int32_t kReportTextField = 60, kSendReport = 61, kBackToReasons = 62;
// Index of the reason that takes free text: only its confirmation shows the text field, and only
// it sends reportText.
constexpr int32_t kOtherReason = 3;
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

// A game with no entry in the details' ratings counts as 0, which the dialog treats as not rated
// by the user.
int32_t OwnStars(const Game& game) {
    auto found = Details().ratings.find(game.id);
    return found == Details().ratings.end() ? 0 : found->second.mine;
}

// The reason waiting for confirmation, or -1.
int32_t Confirming() {
    // A confirmation belongs to the generation it was made in, so opening or sending makes an old
    // confirming read as -1 without anyone clearing it.
    const RateReportRequest& request = RateReport();
    return request.confirmGeneration == request.generation ? request.confirming : -1;
}

// Stamps the reason with the current generation; a caller that moves the generation on must call
// this after the move to keep the confirmation alive.
void Confirm(int32_t reason) {
    RateReport().confirming = reason;
    RateReport().confirmGeneration = RateReport().generation;
}

void DrawMessage(float y) {
    if (!Ui().message.empty()) DrawText(Ui().message, 262, y, 13, RateReport().messageColour, true, 380);
}

// Stars up to the focused one light: focus 2 lights stars 0, 1 and 2 and shows "OK". With focus on
// a button, none light and no label shows.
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

// The hover test covers a row's 38 pixels only, not the 6-pixel gap before the next row 44 pixels
// down; a focused row is drawn with its ring whether hovered or not.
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

// The error colour lasts until the next request sets the message back to the secondary colour.
void ShowError(const std::string& prefix, const std::string& error) {
    Ui().message = prefix + error;
    RateReport().messageColour = colours::kError;
}

// Does nothing without a rating to remove. The game is copied so the callback still has its id and
// title after the selection changes.
void RemoveRating() {
    const Game* selected = SelectedGame();
    if (Ui().busy || !selected || OwnStars(*selected) == 0) return;
    const Game game = *selected;
    const int32_t confirming = Confirming();
    // Taking a new generation for this request makes the answer to any earlier one stale.
    const uint32_t request = ++RateReport().generation;
    // An error keeps the confirmation open, to try again.
    if (confirming >= 0) Confirm(confirming);
    Ui().busy = true;
    Ui().message = std::string("Removing") + kEllipsis;
    RateReport().messageColour = colours::kSecondary;
    // On success the ratings take the returned rating and the toast shows even if the dialog is
    // gone; busy is cleared only while this dialog still waits, since otherwise a newer request
    // owns it.
    social::Unrate(game, [game, request](social::Rating result, std::string error) {
        const bool open = DialogAwaits(UiMode::Rate, request);
        if (open) Ui().busy = false;
        if (!error.empty()) {
            if (open) ShowError("Could not remove it: ", error);
            return;
        }
        Details().ratings[game.id] = result;
        if (open) CloseOverlay();
        ShowToast("Your rating of " + game.title + " was removed.");
    });
}

}  // namespace

// Three layouts: the stars when rating, the confirmation while a reason is confirmed in this
// generation, else the list of reasons.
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
        if (OwnStars(*game) > 0) {
            // The message line moves up to make room for the withdrawal.
            DrawMessage(346);
            DialogButton("Remove my rating", 262, 376, kRemoveRating, false);
        } else {
            DrawMessage(386);
        }
        DialogButton("Cancel", 652, 376, kCancel, false);
    } else if (const int32_t reason = Confirming(); reason >= 0) {
        DialogFrame(98, 380);
        DrawText("Report " + game->title, 262, 124, 22, colours::kText, true, 500);
        DrawDialogText(std::string("Send this report? You chose \xE2\x80\x9C") +
                           social::kReportReasons[reason].label + "\xE2\x80\x9D.",
                       162, 2);
        if (reason == kOtherReason) {
            TextField(kReportTextField, "What is wrong? (optional, up to 280 characters)",
                      RateReport().reportText, 208, false, social::kReportTextLimit);
        }
        DrawMessage(386);
        // Back is placed right after Send, using the width DialogButton returns.
        const float sendWidth = DialogButton("Send report", 262, 416, kSendReport, true);
        DialogButton("Back", 262 + sendWidth + 12, 416, kBackToReasons, false);
        DialogButton("Cancel", 652, 416, kCancel, false);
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
    // Cancel is not blocked by busy: it drops the confirmation and closes even while an answer is
    // awaited.
    if (id == kCancel) {
        RateReport().confirming = -1;
        CloseOverlay();
        return;
    }
    if (Rating()) {
        if (id == kRemoveRating) {
            RemoveRating();
        } else {
            // Any other id while rating is a star index; SubmitRateOrReport ignores ids outside 0
            // to 4.
            SubmitRateOrReport(id);
        }
        return;
    }
    const int32_t reason = Confirming();
    if (reason < 0) {
        // A reason is confirmed before it is sent.
        if (Ui().busy || id < 0 || id >= kReasons) return;
        // Focus moves to the text field for the free-text reason, else to Send, so a second
        // Confirm sends.
        Confirm(id);
        Ui().message.clear();
        Ui().focus = id == kOtherReason ? kReportTextField : kSendReport;
        return;
    }
    switch (id) {
        case kReportTextField:  // Confirm in the text field sends
        case kSendReport:
            SubmitRateOrReport(reason);
            break;
        case kBackToReasons:
            // Going back waits for the answer; afterwards focus returns to the reason that was
            // confirmed.
            if (Ui().busy) break;
            RateReport().confirming = -1;
            Ui().message.clear();
            Ui().focus = reason;
            break;
        default:
            break;
    }
}

// Back leaves a confirmation for the reasons only when nothing is being sent; in every other case,
// including while waiting, Back cancels the dialog.
void NavigateRateOrReport(NavAction action) {
    switch (action) {
        case NavAction::Confirm:
            ActivateFocused(Ui().focus);
            break;
        case NavAction::Back:
            if (!Rating() && Confirming() >= 0 && !Ui().busy) {
                ActivateRateOrReport(kBackToReasons);
            } else {
                ActivateRateOrReport(kCancel);
            }
            break;
        default:
            MoveFocus(action);
            break;
    }
}

// Only the report's text field holds text; any other id gives null.
std::string* RateReportFieldText(int32_t id) {
    return id == kReportTextField ? &RateReport().reportText : nullptr;
}

// Moving the generation on here drops any earlier confirmation and makes answers to earlier
// requests stale. The rate dialog focuses the user's stars, for example 4 stars focuses index 3;
// unrated, it focuses the fifth star.
void OpenRateOrReport(DialogKind kind) {
    const Game* game = SelectedGame();
    if (!game) return;
    RateReport().kind = kind;
    ++RateReport().generation;
    if (kind == DialogKind::Report) {
        RateReport().reportText.clear();
        SetMode(UiMode::Report, 0);
    } else {
        const int32_t mine = OwnStars(*game);
        SetMode(UiMode::Rate, mine > 0 ? mine - 1 : kStars - 1);
    }
}

void SubmitRateOrReport(int32_t id) {
    const Game* selected = SelectedGame();
    if (Ui().busy || !selected) return;
    const bool rating = Rating();
    // The id must fit the current mode: 0 to 4 when rating, 0 to kReasons minus one when
    // reporting.
    if (id < 0 || id >= (rating ? kStars : kReasons)) return;
    const Game game = *selected;
    const int32_t confirming = Confirming();
    const uint32_t request = ++RateReport().generation;
    // An error keeps the confirmation open, to try again.
    if (confirming >= 0) Confirm(confirming);
    Ui().busy = true;
    Ui().message = std::string(rating ? "Saving" : "Sending") + kEllipsis;
    RateReport().messageColour = colours::kSecondary;

    if (rating) {
        // Index to count: id 0 is 1 star, id 4 is 5 stars.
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
        // Other reasons send an empty text, even if words were typed while the free-text reason
        // was confirmed.
        const std::string text = id == kOtherReason ? RateReport().reportText : std::string();
        social::Report(game, social::kReportReasons[id].code, text, [game, request](std::string error) {
            const bool open = DialogAwaits(UiMode::Report, request);
            if (open) Ui().busy = false;
            if (!error.empty()) {
                if (open) ShowError("Could not send it: ", error);
                return;
            }
            // The confirmation is cleared only while this dialog still waits; otherwise its
            // generation has already moved on and it reads as -1.
            if (open) {
                RateReport().confirming = -1;
                CloseOverlay();
            }
            ShowToast("Thanks, we will review " + game.title + ".");
        });
    }
}
