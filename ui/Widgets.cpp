#include "ui/Widgets.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "ui/Fonts.h"
#include "ui/Renderer.h"

namespace {

UiState uiState;
ScreenHooks screenHooks;

bool Inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

bool IsFocused(int32_t id) {
    return uiState.mode != UiMode::Catalog && uiState.focus == id;
}

bool IsHovered(float x, float y, float w, float h) {
    return uiState.pointerUsed && Inside(uiState.pointerX, uiState.pointerY, x, y, w, h);
}

bool CaretVisible() {
    return (SDL_GetTicks() / 500) % 2 == 0;
}

std::string Masked(const std::string& text) {
    std::string dots;
    for (char c : text) {
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) dots += "\xE2\x80\xA2";  // "•" per character
    }
    return dots;
}

}  // namespace

UiState& Ui() {
    return uiState;
}

ScreenHooks& Hooks() {
    return screenHooks;
}

void SetMode(UiMode mode, int32_t focus) {
    uiState.message.clear();
    uiState.busy = false;
    uiState.mode = mode;
    uiState.focus = focus;
    if (mode == UiMode::Search || mode == UiMode::Account) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

void CloseOverlay() {
    SetMode(UiMode::Catalog, uiState.focus);
}

void Navigate(NavAction action) {
    uiState.pointerUsed = false;
    const bool direction = action != NavAction::Confirm && action != NavAction::Back;
    switch (uiState.mode) {
        case UiMode::Catalog:
            if (screenHooks.catalogNavigate) screenHooks.catalogNavigate(action);
            return;
        case UiMode::Search:
            if (action == NavAction::Confirm) {
                CloseOverlay();
            } else if (action == NavAction::Back) {
                if (screenHooks.revertSearch) screenHooks.revertSearch();
                CloseOverlay();
            }
            return;
        case UiMode::Credits:
            if (action == NavAction::Up) ScrollBy(-140);
            if (action == NavAction::Down) ScrollBy(140);
            if (!direction) CloseOverlay();
            return;
        default:
            break;
    }
    if (direction) {
        MoveFocus(action);
    } else if (action == NavAction::Confirm) {
        ActivateFocused(uiState.focus);
    } else if (uiState.mode == UiMode::Account && uiState.accountPage == 2) {
        // Back from "forgot password" returns to signing in; the panel stays open.
        uiState.accountPage = 0;
        uiState.message.clear();
    } else {
        const bool account = uiState.mode == UiMode::Account;
        CloseOverlay();
        if (account && screenHooks.accountClosed) screenHooks.accountClosed();
    }
}

void ActivateFocused(int32_t id) {
    const int mode = static_cast<int>(uiState.mode);
    if (mode >= 0 && mode < kUiModeCount && screenHooks.activate[mode]) {
        screenHooks.activate[mode](id);
    } else {
        CloseOverlay();
    }
}

void MoveFocus(NavAction direction) {
    const std::vector<FocusEntry>& controls = uiState.controls;
    if (controls.empty()) return;
    auto current = std::find_if(controls.begin(), controls.end(),
                                [](const FocusEntry& e) { return e.id == uiState.focus; });
    if (current == controls.end()) {
        uiState.focus = controls.front().id;
        return;
    }
    const float cx = current->x + current->w / 2, cy = current->y + current->h / 2;
    float best = 1e9f;
    int32_t bestId = uiState.focus;
    for (auto entry = controls.begin(); entry != controls.end(); ++entry) {
        if (entry == current) continue;
        const float dx = entry->x + entry->w / 2 - cx, dy = entry->y + entry->h / 2 - cy;
        float score;
        switch (direction) {
            case NavAction::Left:
                if (!(dx < -1)) continue;
                score = 4 * std::fabs(dy) - dx;
                break;
            case NavAction::Right:
                if (!(dx > 1)) continue;
                score = 4 * std::fabs(dy) + dx;
                break;
            case NavAction::Down:
                if (!(dy > 1)) continue;
                score = std::fabs(dx) / 2 + dy;
                break;
            case NavAction::Up:
                if (!(-dy > 1)) continue;
                score = std::fabs(dx) / 2 - dy;
                break;
            default:
                return;
        }
        if (score < best) {  // strict, so the earlier-registered entry keeps a tie
            best = score;
            bestId = entry->id;
        }
    }
    uiState.focus = bestId;
}

void ClearRegistries() {
    uiState.controls.clear();
    uiState.clicks.clear();
}

void RegisterControl(int32_t id, float x, float y, float w, float h, bool textField) {
    uiState.controls.push_back({id, x, y, w, h, textField});
    RegisterClick(x, y, w, h, kClickControl, id);
}

void RegisterClick(float x, float y, float w, float h, int32_t kind, int32_t value) {
    uiState.clicks.push_back({x, y, w, h, kind, value});
}

void ClickAt(float x, float y) {
    for (auto region = uiState.clicks.rbegin(); region != uiState.clicks.rend(); ++region) {
        if (!Inside(x, y, region->x, region->y, region->w, region->h)) continue;
        // A copy: the action below may change the registries.
        const ClickRegion hit = *region;
        switch (hit.kind) {
            case kClickTile:
                uiState.catalogPanel = 0;
                break;
            case kClickDetailsButton:
                uiState.catalogPanel = 1;
                uiState.panelIndex = hit.value;
                break;
            case kClickTopBar:
                uiState.catalogPanel = 2;
                uiState.panelIndex = hit.value;
                break;
            case kClickControl: {
                uiState.focus = hit.value;
                auto entry = std::find_if(uiState.controls.begin(), uiState.controls.end(),
                                          [&](const FocusEntry& e) { return e.id == hit.value; });
                if (entry == uiState.controls.end() || !entry->textField) ActivateFocused(hit.value);
                return;
            }
            default:
                return;
        }
        if (screenHooks.catalogClick) screenHooks.catalogClick(hit.kind, hit.value);
        return;
    }
    if (uiState.mode == UiMode::ControlsHint || uiState.mode == UiMode::Search ||
        uiState.mode == UiMode::GenrePicker) {
        CloseOverlay();
    }
}

const FocusEntry* FocusedTextField() {
    if (uiState.mode == UiMode::Catalog) return nullptr;
    for (const FocusEntry& entry : uiState.controls) {
        if (entry.id == uiState.focus) return entry.textField ? &entry : nullptr;
    }
    return nullptr;
}

float Button(const std::string& label, float x, float y, int32_t id, bool primary, float minWidth) {
    const float width = std::max(MeasureText(label, 14, true) + 30, minWidth);
    const bool focused = IsFocused(id);
    uint32_t face;
    if (IsHovered(x, y, width, 38)) {
        face = primary ? colours::kPrimaryFocused : colours::kFaceFocused;
    } else if (primary) {
        face = focused ? colours::kPrimaryFocused : colours::kPrimary;
    } else {
        face = focused ? colours::kFaceFocused : colours::kFace;
    }
    DrawBox(x, y, width, 38, 19, face, colours::kFocusRing, focused ? colours::kFocusRingWidth : 0);
    DrawTextCentered(label, x + width / 2, y + 11, 14, colours::kText, true);
    RegisterControl(id, x, y, width, 38, false);
    return width;
}

float DialogButton(const std::string& label, float x, float y, int32_t id, bool primary) {
    return Button(label, x, y, id, primary, 110);
}

void TextField(int32_t id, const std::string& label, const std::string& text, float y, bool masked) {
    const bool focused = IsFocused(id);
    DrawText(label, 262, y, 13, colours::kSecondary, true);
    DrawBox(262, y + 20, 500, 40, 10, colours::kFieldFill,
            focused ? colours::kPrimaryFocused : colours::kFaceFocused, focused ? 2 : 1);
    const float drawn = DrawText(masked ? Masked(text) : text, 276, y + 31, 16, colours::kText, false, 470);
    if (focused && CaretVisible())
        DrawBox(277 + std::min(470.0f, drawn), y + 30, 2, 20, 0, colours::kText, 0, 0);
    RegisterControl(id, 262, y + 20, 500, 40, true);
}

void DialogFrame(float top, float height) {
    DrawBox(0, 0, kDesignWidth, kDesignHeight, 0, colours::kScreenDim, 0, 0);
    DrawBox(232, top, 560, height, 18, colours::kDialogFill, colours::kDialogBorder, 1);
}

void DialogTitle(const std::string& title, float top) {
    DrawText(title, 262, top + 26, 22, colours::kText, true);
}

void KeyCapRow(float startX, float& y, const std::vector<KeyCap>& caps, const std::string& description) {
    float x = startX;
    for (const KeyCap& cap : caps) {
        DrawBox(x, y, cap.width, 26, 6, 0xFF2A2750, 0xFF4A467E, 1);
        DrawTextCentered(cap.label, x + cap.width / 2, y + 5, 12, colours::kText, true);
        x += cap.width + 4;
    }
    DrawText(description, startX + 150, y + 4, 13, colours::kText, false);
    y += 30;
}

void ShowToast(const std::string& text) {
    uiState.toast.text = text;
    uiState.toast.colour = colours::kSuccess;
    uiState.toast.expiry = SDL_GetTicks() + 3500;
}

void ScrollBy(float delta) {
    const float maxOffset = std::max(0.0f, uiState.creditsHeight - kDesignHeight);
    uiState.creditsScroll = std::clamp(uiState.creditsScroll + delta, 0.0f, maxOffset);
}
