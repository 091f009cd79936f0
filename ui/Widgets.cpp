#include "ui/Widgets.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/UiContext.h"

namespace {

bool Inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

bool IsFocused(int32_t id) {
    return Ui().mode != kBaseScreen && Ui().focus == id;
}

bool IsHovered(float x, float y, float w, float h) {
    return Ui().pointerUsed && Inside(Ui().pointerX, Ui().pointerY, x, y, w, h);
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
    return CurrentUi().state;
}

void SetScreenTable(const std::vector<Screen>& screens) {
    CurrentUi().screens = screens;
}

const Screen* FindScreen(UiMode mode) {
    for (const Screen& screen : CurrentUi().screens) {
        if (screen.mode == mode) return &screen;
    }
    return nullptr;
}

namespace {

void FollowTextInput(const Screen& screen) {
    if (screen.takesText) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

// Exchanges the top overlay's own fields with those kept for a covered one.
void SwapTop(CoveredOverlay& other) {
    UiState& ui = Ui();
    std::swap(ui.mode, other.mode);
    std::swap(ui.focus, other.focus);
    std::swap(ui.message, other.message);
    std::swap(ui.busy, other.busy);
    std::swap(ui.scrollOffset, other.scrollOffset);
    std::swap(ui.contentHeight, other.contentHeight);
}

}  // namespace

void SetMode(UiMode mode, int32_t focus) {
    // A mode no screen draws would leave a picture that ignores every input.
    const Screen* screen = FindScreen(mode);
    if (!screen) return;
    if (mode == kBaseScreen) Ui().covered.clear();
    Ui().message.clear();
    Ui().busy = false;
    Ui().mode = mode;
    Ui().focus = focus;
    FollowTextInput(*screen);
}

void PushOverlay(UiMode mode, int32_t focus) {
    const Screen* screen = FindScreen(mode);
    if (!screen) return;
    // Over the base screen there is nothing to keep, and the base screen is no overlay.
    if (Ui().mode == kBaseScreen || mode == kBaseScreen) {
        SetMode(mode, focus);
        return;
    }
    Ui().covered.push_back({mode, focus, "", false, 0, 0});
    SwapTop(Ui().covered.back());
    FollowTextInput(*screen);
}

void CloseOverlay() {
    UiState& ui = Ui();
    if (ui.covered.empty()) {
        SetMode(kBaseScreen, ui.focus);
        return;
    }
    SwapTop(ui.covered.back());
    ui.covered.pop_back();
    const Screen* screen = FindScreen(ui.mode);
    if (screen) FollowTextInput(*screen);
}

void DrawOpenScreens() {
    ClearRegistries();
    const Screen* base = FindScreen(kBaseScreen);
    if (base) base->draw();
    const Screen* top = Ui().mode == kBaseScreen ? nullptr : FindScreen(Ui().mode);
    if (!top) return;
    // Only the top overlay takes input; the base screen's own regions stay under it where its
    // row says so.
    UiState& ui = Ui();
    ui.controls.clear();
    if (top->keepsBackdropClicks) {
        std::erase_if(ui.clicks, [](const ClickRegion& region) { return region.kind == kClickControl; });
    } else {
        ui.clicks.clear();
    }
    const size_t controls = ui.controls.size(), clicks = ui.clicks.size();
    // Covered overlays draw as they were left, without a pointer over them; what they register
    // is dropped.
    const bool pointerUsed = ui.pointerUsed;
    ui.pointerUsed = false;
    for (CoveredOverlay& level : ui.covered) {
        const Screen* screen = FindScreen(level.mode);
        if (!screen) continue;
        SwapTop(level);
        screen->draw();
        SwapTop(level);
    }
    ui.pointerUsed = pointerUsed;
    ui.controls.resize(controls);
    ui.clicks.resize(clicks);
    top->draw();
}

void Navigate(NavAction action) {
    Ui().pointerUsed = false;
    const Screen* screen = FindScreen(Ui().mode);
    if (screen && screen->navigate) {
        screen->navigate(action);
    } else if (action == NavAction::Confirm) {
        ActivateFocused(Ui().focus);
    } else if (action == NavAction::Back) {
        CloseOverlay();
    } else {
        MoveFocus(action);
    }
}

void ActivateFocused(int32_t id) {
    const Screen* screen = FindScreen(Ui().mode);
    if (screen && screen->activate) {
        screen->activate(id);
    } else {
        CloseOverlay();
    }
}

void MoveFocus(NavAction direction) {
    const std::vector<FocusEntry>& controls = Ui().controls;
    if (controls.empty()) return;
    auto current = std::find_if(controls.begin(), controls.end(),
                                [](const FocusEntry& e) { return e.id == Ui().focus; });
    if (current == controls.end()) {
        Ui().focus = controls.front().id;
        return;
    }
    const float cx = current->x + current->w / 2, cy = current->y + current->h / 2;
    float best = 1e9f;
    int32_t bestId = Ui().focus;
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
    Ui().focus = bestId;
}

void ClearRegistries() {
    Ui().controls.clear();
    Ui().clicks.clear();
}

void RegisterControl(int32_t id, float x, float y, float w, float h, bool textField) {
    Ui().controls.push_back({id, x, y, w, h, textField});
    RegisterClick(x, y, w, h, kClickControl, id);
}

void RegisterClick(float x, float y, float w, float h, int32_t kind, int32_t value) {
    Ui().clicks.push_back({x, y, w, h, kind, value});
}

void ClickAt(float x, float y) {
    for (auto region = Ui().clicks.rbegin(); region != Ui().clicks.rend(); ++region) {
        if (!Inside(x, y, region->x, region->y, region->w, region->h)) continue;
        // A copy: the action below may change the registries.
        const ClickRegion hit = *region;
        if (hit.kind == kClickControl) {
            Ui().focus = hit.value;
            auto entry = std::find_if(Ui().controls.begin(), Ui().controls.end(),
                                      [&](const FocusEntry& e) { return e.id == hit.value; });
            if (entry == Ui().controls.end() || !entry->textField) ActivateFocused(hit.value);
        } else if (const Screen* base = FindScreen(kBaseScreen); base && base->click) {
            base->click(hit.kind, hit.value);
        }
        return;
    }
    const Screen* screen = FindScreen(Ui().mode);
    if (screen && screen->closesOnClickOutside) CloseOverlay();
}

const FocusEntry* FocusedTextField() {
    if (Ui().mode == kBaseScreen) return nullptr;
    for (const FocusEntry& entry : Ui().controls) {
        if (entry.id == Ui().focus) return entry.textField ? &entry : nullptr;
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
    Ui().toast.text = text;
    Ui().toast.colour = colours::kSuccess;
    Ui().toast.expiry = SDL_GetTicks() + 3500;
}

void ScrollBy(float delta) {
    const float maxOffset = std::max(0.0f, Ui().contentHeight - kDesignHeight);
    Ui().scrollOffset = std::clamp(Ui().scrollOffset + delta, 0.0f, maxOffset);
}
