/*
 * Draws the catalog screen (header, top bar, game strip and details) and routes keyboard, pad and
 * pointer input through three panels. CatalogView().panel is 0 for the strip, 1 for the details
 * buttons and 2 for the top bar, and panelIndex is the position inside. Navigation moves inside a
 * panel or between panels; a click first sets the panel it landed in, then acts. Moving to another
 * panel through SetPanel or a click disarms the details' confirm states. Drawing registers each
 * frame's click areas, and the strip adjusts the shared scroll to keep the selection in view.
 */
#include "screens/Catalog.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "catalog/Catalog.h"
#include "catalog/GameFiles.h"
#include "screens/AccountLink.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#include "screens/GenrePicker.h"
#include "screens/Modes.h"
#include "screens/PhonePad.h"
#include "ui/Fonts.h"
#include "ui/FullScreen.h"
#include "ui/ImageCache.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/BuildSettings.h"

namespace {

const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
// Must match the cases 0 to 6 of TopBarLabel and OpenTopBarItem.
constexpr int32_t kTopBarItems = 7;

// The strip: one row of tiles 189 wide with gaps of 16, in a window 912 wide from x 56.
constexpr float kTileWidth = 189;
constexpr float kTilePitch = 205;
constexpr float kStripLeft = 56;
constexpr float kStripWidth = 912;

// Half-open box: a point on the right or bottom edge is outside, so adjacent boxes never both
// claim it.
bool Inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

int32_t VisibleCount() {
    return static_cast<int32_t>(CatalogView().visible.size());
}

int32_t SelectedIndex() {
    // Clamped into 0 to count - 1; with no visible games the result is 0.
    return std::clamp(CatalogView().selected, 0, std::max(0, VisibleCount() - 1));
}

// Leaving the details buttons disarms their confirm states.
void SetPanel(int32_t panel, int32_t index) {
    if (panel != 1) DisarmConfirms();
    CatalogView().panel = panel;
    CatalogView().panelIndex = index;
}

void ClearFilters() {
    CatalogView().searchText.clear();
    CatalogView().genre.clear();
    ApplyFilter();
}

// Up always goes to the top bar at item 2. Down and Confirm need a game, because the details
// buttons belong to the selected one. Back clears search and genre only if one is set.
void NavigateStrip(NavAction action) {
    const bool hasGame = VisibleCount() > 0;
    switch (action) {
        case NavAction::Left:
            if (SelectedIndex() > 0) SelectGame(SelectedIndex() - 1);
            break;
        case NavAction::Right:
            if (SelectedIndex() + 1 < VisibleCount()) SelectGame(SelectedIndex() + 1);
            break;
        case NavAction::Up:
            SetPanel(2, 2);
            break;
        case NavAction::Down:
            if (hasGame) SetPanel(1, 0);
            break;
        case NavAction::Confirm:
            if (hasGame) {
                SetPanel(1, 0);
                ActivateDetail(0);
            }
            break;
        case NavAction::Back:
            if (!CatalogView().searchText.empty() || !CatalogView().genre.empty()) ClearFilters();
            break;
    }
}

void NavigateDetailsButtons(NavAction action) {
    const int32_t index = CatalogView().panelIndex;
    switch (action) {
        case NavAction::Left:
            if (index > 0) CatalogView().panelIndex = index - 1;
            break;
        case NavAction::Right: {
            const Game* game = SelectedGame();
            // Without a selected game last is 0, so Right does not move.
            const int32_t last = game ? static_cast<int32_t>(DetailButtons(*game).size()) - 1 : 0;
            if (index < last) CatalogView().panelIndex = index + 1;
            break;
        }
        case NavAction::Up:
        case NavAction::Back:
            SetPanel(0, CatalogView().panelIndex);
            break;
        case NavAction::Down:
            break;
        case NavAction::Confirm:
            ActivateDetail(index);
            break;
    }
}

void NavigateTopBar(NavAction action) {
    const int32_t index = CatalogView().panelIndex;
    switch (action) {
        case NavAction::Left:
            if (index > 0) CatalogView().panelIndex = index - 1;
            break;
        case NavAction::Right:
            if (index < kTopBarItems - 1) CatalogView().panelIndex = index + 1;
            break;
        case NavAction::Up:
            break;
        case NavAction::Down:
        case NavAction::Back:
            // Both drop back to the strip; since panel 0 is not 1, SetPanel disarms the details'
            // confirms.
            SetPanel(0, index);
            break;
        case NavAction::Confirm:
            OpenTopBarItem(index);
            break;
    }
}

}  // namespace

void NavigateCatalog(NavAction action) {
    switch (CatalogView().panel) {
        case 0:
            NavigateStrip(action);
            break;
        case 1:
            NavigateDetailsButtons(action);
            break;
        case 2:
            NavigateTopBar(action);
            break;
        default:
            break;
    }
}

void ClickCatalog(int32_t kind, int32_t value) {
    // The click moves the input to the panel it landed in; the confirm states go with the
    // details buttons.
    CatalogScreen& view = CatalogView();
    if (kind == kClickTile) view.panel = 0;
    if (kind == kClickDetailsButton || kind == kClickTopBar) {
        view.panel = kind == kClickDetailsButton ? 1 : 2;
        view.panelIndex = value;
    }
    // Runs before acting, so a click away from the details cancels a pending confirm, while a
    // click on a details button keeps it for ActivateDetail.
    if (view.panel != 1) DisarmConfirms();
    switch (kind) {
        case kClickTile:
            SelectGame(value);
            break;
        case kClickDetailsButton:
            ActivateDetail(value);
            break;
        case kClickTopBar:
            OpenTopBarItem(value);
            break;
        default:
            break;
    }
}

namespace {

void DrawHeader() {
    const Texture& logo = LogoTexture();
    // Scaled to height 34, keeping the aspect: a 300x100 logo draws 102 wide. A texture named 0 or
    // with no height is skipped, which also avoids a division by zero.
    if (logo.name != 0 && logo.height > 0) {
        DrawImage(logo, 56, 30, logo.width * 34.0f / logo.height, 34, 0, false, 1);
    }
    DrawText("Pixel art games", 56, 70, 13, colours::kSecondary, false);
}

// Laid out right to left from x 968. Each pill is its label's width plus 30, with 8 between, so
// item 6 is rightmost and a long label, such as a search or a name, pushes the items to its left.
void DrawTopBar() {
    const UiState& ui = Ui();
    float right = 968;
    for (int32_t item = kTopBarItems - 1; item >= 0; --item) {
        const std::string label = TopBarLabel(item);
        const float width = MeasureText(label, 13, true) + 30;
        const float x = right - width;
        const bool focused =
            ui.mode == UiMode::Catalog && CatalogView().panel == 2 && CatalogView().panelIndex == item;
        const bool hovered = Inside(ui.pointerX, ui.pointerY, x, 36, width, 32);
        DrawBox(x, 36, width, 32, 16, focused || hovered ? colours::kFaceFocused : colours::kFace,
                colours::kFocusRing, focused ? colours::kFocusRingWidth : 0);
        DrawTextCentered(label, x + width / 2, 44.5f, 13, colours::kText, true);
        RegisterClick(x, 36, width, 32, kClickTopBar, item);
        right = x - 8;
    }
}

void DrawEmptyMessage() {
    const CatalogScreen& screen = CatalogView();
    std::string text;
    uint32_t colour = colours::kSecondary;
    // With no games loaded, the load status explains why. With games present but none visible, the
    // filters are the cause, and the hint tells how Back clears them.
    if (screen.games.empty()) {
        if (screen.status == catalog::Status::Failed) {
            text = "Could not load the catalog. Check the Internet connection.";
            colour = colours::kWarning;
        } else if (screen.status == catalog::Status::Unreadable) {
            text = "Could not read the catalog that the server sent.";
            colour = colours::kWarning;
        } else if (screen.status == catalog::Status::Redirected) {
            text = "Could not load the catalog: the server redirected too many times.";
            colour = colours::kWarning;
        } else {
            text = std::string("Loading the catalog") + kEllipsis;
        }
    } else {
        if (!screen.searchText.empty()) {
            text = "No games match \xE2\x80\x9C" + screen.searchText + "\xE2\x80\x9D";
            text += screen.genre.empty() ? "." : " in " + screen.genre + ".";
        } else {
            text = "No " + screen.genre + " games yet.";
        }
        text += "  Esc: show them all";
    }
    DrawTextCentered(text, 512, 260, 16, colour, false);
}

// Precedence: an active download, then an update, then installed, else the size; every path sets
// the colour.
std::string TileStateLine(const Game& game, uint32_t& colour) {
    if (const Download* download = ActiveDownload(game.id)) {
        colour = 0xFF8F86FF;
        if (download->verifying) return std::string("Checking") + kEllipsis;
        const int64_t total = download->total, received = download->received;
        // 512 of 2048 received gives 25%; a total of 0 shows 0% instead of dividing by zero.
        const int64_t percent = total > 0 ? received * 100 / total : 0;
        return "Downloading " + std::to_string(percent) + "%";
    }
    if (HasUpdate(game)) {
        colour = colours::kWarning;
        return "Update available";
    }
    if (IsInstalled(game)) {
        colour = colours::kSuccess;
        return "\xE2\x97\x8F Ready to play";  // "● "
    }
    colour = colours::kSecondary;
    return SizeText(game);
}

void DrawStrip() {
    CatalogScreen& screen = CatalogView();
    const UiState& ui = Ui();
    const int32_t n = VisibleCount();
    const int32_t selected = SelectedIndex();
    // Tiles plus gaps: 5 games take 5*189 + 4*16 = 1009, more than 912, so the strip scrolls.
    const float total = n * kTileWidth + (n - 1) * (kTilePitch - kTileWidth);
    const float sx = selected * kTilePitch;
    // Scrolls just enough to bring the selected tile into the 912 window. With tile 4 selected, sx
    // is 820 and it needs a scroll of 820 + 189 - 912 = 97.
    if (sx - screen.scroll < 0) screen.scroll = sx;
    if (sx + kTileWidth - screen.scroll > kStripWidth) screen.scroll = sx + kTileWidth - kStripWidth;
    // When everything fits there is no scroll, and x0 below centres the strip by adding half of
    // the spare width.
    if (total <= kStripWidth) screen.scroll = 0;

    const float x0 = std::max(0.0f, (kStripWidth - total) / 2) + kStripLeft - screen.scroll;
    const bool stripFocused = ui.mode == UiMode::Catalog && CatalogView().panel == 0;
    for (int32_t j = 0; j < n; ++j) {
        const float x = x0 + kTilePitch * j;
        // Tiles wholly outside the design width are neither drawn nor given a click area.
        if (x + kTileWidth < 0 || x > kDesignWidth) continue;
        const Game& game = screen.games[screen.visible[j]];
        if (j == selected) {
            if (stripFocused) {
                DrawBox(x - 4, 96, 197, 156, 14, 0xFF221F45, colours::kFocusRing, colours::kFocusRingWidth);
            } else {
                DrawBox(x, 100, kTileWidth, 148, 12, 0x80221F45, 0, 0);
            }
        } else if (Inside(ui.pointerX, ui.pointerY, x, 100, kTileWidth, 148)) {
            DrawBox(x, 100, kTileWidth, 148, 12, 0x60221F45, 0, 0);
        }
        DrawBox(x + 6, 106, 177, 100, 8, 0xFF000000, 0, 0);
        if (const Texture* cover = GetImage(game.cover, 177, 100))
            DrawImage(*cover, x + 6, 106, 177, 100, 8, true, 1);
        DrawText(game.title, x + 10, 212, 13, colours::kText, true, 169);
        uint32_t colour = 0;
        const std::string state = TileStateLine(game, colour);
        DrawText(state, x + 10, 230, 11, colour, false, 169);
        RegisterClick(x, 100, kTileWidth, 148, kClickTile, j);
    }
}

void DrawFooter() {
    const Toast& toast = Ui().toast;
    // The toast replaces the help line until its expiry tick; SDL_TICKS_PASSED keeps the
    // comparison right when the tick counter wraps.
    if (!toast.text.empty() && !SDL_TICKS_PASSED(SDL_GetTicks(), toast.expiry)) {
        const float w = MeasureText(toast.text, 14, true) + 40;
        // Centred on the 1024-wide design, 40 wider than the text.
        DrawBox((1024 - w) / 2, 538, w, 30, 15, 0xF0221F45, toast.colour, 1);
        DrawTextCentered(toast.text, 512, 545, 14, toast.colour, true);
        return;
    }
    DrawText(std::string("Arrows / D-pad: choose    Enter / A: select    Esc / B: back    Ctrl+F: search    "
                         "F11: full screen    v") +
                 util::build::kVersion,
             56, 548, 12, colours::kFaint, false);
}

}  // namespace

std::string TopBarLabel(int32_t item) {
    switch (item) {
        case 0:
            return CatalogView().searchText.empty()
                       ? "Search"
                       : "\xE2\x80\x9C" + CatalogView().searchText + "\xE2\x80\x9D";
        case 1:
            return (CatalogView().genre.empty() ? std::string("All genres") : CatalogView().genre) +
                   "  \xE2\x96\xBE";  // "  ▾"
        case 2:
            return "Phone joystick";
        case 3: {
            if (!SignedIn()) return "Sign in";
            const std::string name = SignedInName();
            // A name of size 17 or more is cut to 15 plus the ellipsis; one of size 16 shows
            // whole.
            return name.size() >= 17 ? name.substr(0, 15) + kEllipsis : name;
        }
        case 4:
            return "Credits";
        case 5:
            return "Controls";
        case 6:
            return "Full screen";
        default:
            return "";
    }
}

void OpenTopBarItem(int32_t item) {
    switch (item) {
        case 0:
            CatalogView().savedSearchText = CatalogView().searchText;
            SetMode(UiMode::Search, 0);
            break;
        case 1:
            SetMode(UiMode::GenrePicker, GenrePickerFocus());
            break;
        case 2:
            OpenPhonePad();
            break;
        case 3:
            // Focus 0 lets the dialog's KeepFocusOn pick its first field.
            SetMode(UiMode::Account, 0);
            break;
        case 4:
            SetMode(UiMode::Credits, 0);
            break;
        case 5:
            SetMode(UiMode::ControlsHint, 0);
            break;
        case 6:
            ToggleFullScreen();
            break;
        default:
            break;
    }
}

void DrawCatalog() {
    DrawHeader();
    DrawTopBar();
    // One message takes the place of the strip and details when no game is visible, so DrawStrip
    // is never run with a count of 0.
    if (CatalogView().visible.empty()) {
        DrawEmptyMessage();
    } else {
        DrawStrip();
        DrawDetails();
    }
    DrawFooter();
}
