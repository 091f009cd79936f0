#include "screens/ScreenTable.h"

#include "screens/AccountDialog.h"
#include "screens/Catalog.h"
#include "screens/ControlsHint.h"
#include "screens/Credits.h"
#include "screens/GenrePicker.h"
#include "screens/Modes.h"
#include "screens/PhonePad.h"
#include "screens/RateReportDialog.h"
#include "screens/SearchOverlay.h"
#include "ui/Widgets.h"

namespace {

std::vector<Screen> MakeTable() {
    std::vector<Screen> rows;
    auto row = [&rows](UiMode mode, void (*draw)()) -> Screen& {
        rows.push_back(Screen{mode});
        rows.back().draw = draw;
        return rows.back();
    };
    Screen& catalog = row(UiMode::Catalog, DrawCatalog);
    catalog.navigate = NavigateCatalog;
    catalog.click = ClickCatalog;

    Screen& hint = row(UiMode::ControlsHint, DrawControlsHint);
    hint.activate = ActivateControlsHint;
    hint.closesOnClickOutside = true;

    Screen& search = row(UiMode::Search, DrawSearchOverlay);
    search.navigate = NavigateSearch;
    search.takesText = true;
    search.closesOnClickOutside = true;
    search.keepsBackdropClicks = true;

    Screen& genres = row(UiMode::GenrePicker, DrawGenrePicker);
    genres.activate = ChooseGenre;
    genres.closesOnClickOutside = true;

    // The page has no control of its own: a click anywhere closes it, as Esc and B do.
    Screen& credits = row(UiMode::Credits, DrawCredits);
    credits.navigate = NavigateCredits;
    credits.closesOnClickOutside = true;

    Screen& phonePad = row(UiMode::PhonePad, DrawPhonePad);
    phonePad.activate = ActivatePhonePad;

    Screen& prompt = row(UiMode::SignInPrompt, DrawSignInPrompt);
    prompt.activate = ActivateSignInPrompt;

    Screen& account = row(UiMode::Account, DrawAccountDialog);
    account.navigate = NavigateAccountDialog;
    account.activate = AccountActivate;
    account.fieldText = AccountFieldText;
    account.takesText = true;

    // Confirm on a star sends it, on a reason asks to confirm it; Back and "Cancel" close the
    // dialog, even while it waits.
    // A report's confirmation may take the user's own words.
    for (UiMode mode : {UiMode::Rate, UiMode::Report}) {
        Screen& dialog = row(mode, DrawRateOrReport);
        dialog.activate = ActivateRateOrReport;
        dialog.navigate = NavigateRateOrReport;
        dialog.fieldText = RateReportFieldText;
        dialog.takesText = mode == UiMode::Report;
    }
    return rows;
}

}  // namespace

const std::vector<Screen>& ScreenTable() {
    static const std::vector<Screen> table = MakeTable();
    return table;
}

void InstallScreens() {
    SetScreenTable(ScreenTable());
}

void DrawScreen() {
    DrawOpenScreens();
}
