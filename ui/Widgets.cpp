/*
 * Runs the overlay stack, focus, Tab order and clicks over the current context's screen table, and
 * draws the shared buttons, fields and dialog parts. Each frame DrawOpenScreens empties the
 * registries and draws the base screen, the covered overlays and then the top one, while the
 * widgets push focus entries, click regions and field layouts as they draw. Input handlers
 * (Navigate, TabFocus, FocusHovered, ClickAt) read those registries, so they act on the last drawn
 * frame and only change focus or call the top screen's handlers. The fields of covered overlays
 * wait in UiState::covered and are exchanged with the top's by SwapTop, so UiState's own mode,
 * focus, message and scroll always belong to the overlay being served.
 */
#include "ui/Widgets.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/UiContext.h"

namespace {

// Half-open test: for x 10 and w 20, px 10 is inside and px 30 is not, so neighbouring boxes never
// both claim a point.
bool Inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// On the base screen no control is drawn focused, even when its id matches the focus.
bool IsFocused(int32_t id) {
    return Ui().mode != kBaseScreen && Ui().focus == id;
}

// Hover counts only while pointerUsed is set; Navigate clears it, so keyboard use drops every
// hover highlight.
bool IsHovered(float x, float y, float w, float h) {
    return Ui().pointerUsed && Inside(Ui().pointerX, Ui().pointerY, x, y, w, h);
}

// Blinks on a one-second cycle: at 1200 ms, 1200 / 500 is 2, even, so the caret shows.
bool CaretVisible() {
    return (SDL_GetTicks() / 500) % 2 == 0;
}

}  // namespace

UiState& Ui() {
    return CurrentUi().state;
}

// The rows are copied, so pointers FindScreen returned earlier go stale when the table is set
// again.
void SetScreenTable(const std::vector<Screen>& screens) {
    CurrentUi().screens = screens;
}

// Linear search; when two rows share a mode the first one wins.
const Screen* FindScreen(UiMode mode) {
    for (const Screen& screen : CurrentUi().screens) {
        if (screen.mode == mode) return &screen;
    }
    return nullptr;
}

namespace {

// Text input follows whichever screen has just taken the input.
void FollowTextInput(const Screen& screen) {
    if (screen.takesText) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

// Exchanges the top overlay's own fields with those kept for a covered one.
void SwapTop(CoveredOverlay& other) {
    // Calling it twice with the same record restores both sides; PushOverlay, CloseOverlay and
    // DrawOpenScreens rely on that.
    UiState& ui = Ui();
    std::swap(ui.mode, other.mode);
    std::swap(ui.focus, other.focus);
    std::swap(ui.message, other.message);
    std::swap(ui.busy, other.busy);
    std::swap(ui.scrollOffset, other.scrollOffset);
    std::swap(ui.contentHeight, other.contentHeight);
}

}  // namespace

// Replacing a top overlay leaves the covered stack below it as it was; the new top starts with no
// message and not busy.
void SetMode(UiMode mode, int32_t focus) {
    // A mode no screen draws would leave a picture that ignores every input.
    const Screen* screen = FindScreen(mode);
    if (!screen) return;
    // Going to the base screen drops every covered overlay without handing any of them the input
    // again.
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
    // The record first holds the new overlay's fields; the swap moves them into UiState and the
    // old top's into the record. For top A with focus 3 and a push of B with focus 1, UiState ends
    // as B with focus 1 and the record as A with focus 3 and its message.
    Ui().covered.push_back({mode, focus, "", false, 0, 0});
    SwapTop(Ui().covered.back());
    FollowTextInput(*screen);
}

void CloseOverlay() {
    UiState& ui = Ui();
    // Nothing covered: the top goes to the base screen, carrying the current focus value.
    if (ui.covered.empty()) {
        SetMode(kBaseScreen, ui.focus);
        return;
    }
    // Swapping back restores the covered overlay; the closing one's fields land in the record,
    // which is then dropped.
    SwapTop(ui.covered.back());
    ui.covered.pop_back();
    const Screen* screen = FindScreen(ui.mode);
    // Without a row for the restored mode, text input stays as the closed overlay left it.
    if (screen) FollowTextInput(*screen);
}

void DrawOpenScreens() {
    ClearRegistries();
    const Screen* base = FindScreen(kBaseScreen);
    // The base screen draws even under overlays, as their backdrop; its registrations are trimmed
    // below.
    if (base) base->draw();
    // When the base screen has the input, or the top mode has no row, the base screen's
    // registrations stay whole.
    const Screen* top = Ui().mode == kBaseScreen ? nullptr : FindScreen(Ui().mode);
    if (!top) return;
    // Only the top overlay takes input; the base screen's own regions stay under it where its
    // row says so.
    UiState& ui = Ui();
    // The base screen's focus entries never reach arrows, Tab or hover while an overlay is open.
    ui.controls.clear();
    if (top->keepsBackdropClicks) {
        // Only the base screen's own region kinds survive; the click regions of its controls go
        // with the controls.
        std::erase_if(ui.clicks, [](const ClickRegion& region) { return region.kind == kClickControl; });
    } else {
        ui.clicks.clear();
    }
    // Everything past these counts comes from covered overlays and is cut off after they draw;
    // controls is zero here, so no covered overlay keeps a focus entry.
    const size_t controls = ui.controls.size(), clicks = ui.clicks.size();
    // Covered overlays draw as they were left, without a pointer over them; what they register
    // is dropped.
    const bool pointerUsed = ui.pointerUsed;
    // With pointerUsed off, IsHovered is false while covered overlays draw, so none shows a hover.
    ui.pointerUsed = false;
    for (CoveredOverlay& level : ui.covered) {
        const Screen* screen = FindScreen(level.mode);
        if (!screen) continue;
        // The level's fields sit in UiState during its draw; whatever that draw records, such as
        // contentHeight, goes back into the level's record.
        SwapTop(level);
        screen->draw();
        SwapTop(level);
    }
    ui.pointerUsed = pointerUsed;
    ui.controls.resize(controls);
    ui.clicks.resize(clicks);
    // The top draws last, so its registrations end the vectors and the reverse searches in ClickAt
    // and FocusHovered meet them first.
    top->draw();
}

void Navigate(NavAction action) {
    // A key makes the focus the only mark, with no hover highlight competing.
    Ui().pointerUsed = false;
    const Screen* screen = FindScreen(Ui().mode);
    // A screen's navigate handler replaces every default, Back included.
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
    // Without a handler every activation closes the top overlay; with nothing covered that is
    // SetMode(kBaseScreen), which also clears the message.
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
    // A focus missing from this frame's controls jumps to the first registered control, whatever
    // the direction.
    if (current == controls.end()) {
        Ui().focus = controls.front().id;
        return;
    }
    const float cx = current->x + current->w / 2, cy = current->y + current->h / 2;
    // If no control lies in the direction, bestId stays the current focus and nothing moves.
    float best = 1e9f;
    int32_t bestId = Ui().focus;
    for (auto entry = controls.begin(); entry != controls.end(); ++entry) {
        if (entry == current) continue;
        const float dx = entry->x + entry->w / 2 - cx, dy = entry->y + entry->h / 2 - cy;
        float score;
        switch (direction) {
            case NavAction::Left:
                // A candidate must sit more than one unit to the side, centre to centre.
                if (!(dx < -1)) continue;
                // Sideways moves weigh the vertical offset four times: going left, a control at dx
                // -100, dy 0 scores 100 and beats one at dx -20, dy 30, which scores 140.
                score = 4 * std::fabs(dy) - dx;
                break;
            case NavAction::Right:
                if (!(dx > 1)) continue;
                score = 4 * std::fabs(dy) + dx;
                break;
            case NavAction::Down:
                if (!(dy > 1)) continue;
                // Vertical moves halve the horizontal offset: going down, dx 200 and dy 50 score
                // 150, losing to dx 0 and dy 120 at 120.
                score = std::fabs(dx) / 2 + dy;
                break;
            case NavAction::Up:
                if (!(-dy > 1)) continue;
                score = std::fabs(dx) / 2 - dy;
                break;
            // Confirm and Back move nothing.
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

// The edit state is not cleared, so caret and selection outlive the frame.
void ClearRegistries() {
    Ui().controls.clear();
    Ui().clicks.clear();
    Ui().fields.clear();
    Ui().tabOrder.clear();
}

// Holds for one frame only; ClearRegistries empties it before the next draw.
void SetTabOrder(std::vector<int32_t> ids) {
    Ui().tabOrder = std::move(ids);
}

std::vector<int32_t> TabOrder() {
    const std::vector<FocusEntry>& controls = Ui().controls;
    const auto registered = [&](int32_t id) {
        return std::any_of(controls.begin(), controls.end(),
                           [id](const FocusEntry& e) { return e.id == id; });
    };
    std::vector<int32_t> order;
    // The screen's ids are kept in its order, and only those registered this frame.
    for (int32_t id : Ui().tabOrder) {
        if (registered(id)) order.push_back(id);
    }
    // When none of them is registered, reading order takes over.
    if (!order.empty()) return order;
    // Reading order: rows top to bottom (centres within half a button's height share a row),
    // left to right within a row.
    std::vector<FocusEntry> sorted = controls;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FocusEntry& a, const FocusEntry& b) { return a.y + a.h / 2 < b.y + b.h / 2; });
    for (size_t rowStart = 0; rowStart < sorted.size();) {
        // Each row is anchored at its first entry's centre and takes every centre up to 19 units
        // below it, half of a 38-unit button: centres 100, 115 and 125 give rows {100, 115} and
        // {125}.
        const float rowCentre = sorted[rowStart].y + sorted[rowStart].h / 2;
        size_t rowEnd = rowStart;
        while (rowEnd < sorted.size() && sorted[rowEnd].y + sorted[rowEnd].h / 2 - rowCentre <= 19) ++rowEnd;
        // Stable, so controls with equal x keep their vertical order.
        std::stable_sort(sorted.begin() + rowStart, sorted.begin() + rowEnd,
                         [](const FocusEntry& a, const FocusEntry& b) { return a.x < b.x; });
        rowStart = rowEnd;
    }
    for (const FocusEntry& e : sorted) order.push_back(e.id);
    return order;
}

void TabFocus(bool forward) {
    const std::vector<int32_t> order = TabOrder();
    if (order.empty()) return;
    const auto at = std::find(order.begin(), order.end(), Ui().focus);
    // A focus outside the order enters at the first control going forward, at the last going back.
    if (at == order.end()) {
        Ui().focus = forward ? order.front() : order.back();
        return;
    }
    const size_t index = at - order.begin(), n = order.size();
    // Adding n keeps the unsigned index from wrapping below zero: with n 4 and index 0, going back
    // gives (0 + 3) % 4, which is 3.
    Ui().focus = order[forward ? (index + 1) % n : (index + n - 1) % n];
}

void FocusHovered() {
    UiState& ui = Ui();
    // The base screen draws no focus, so the pointer moves none.
    if (ui.mode == kBaseScreen || !ui.pointerUsed) return;
    // Typing goes on in a focused field whatever the pointer crosses.
    if (FocusedTextField()) return;
    // Reverse order: the control registered last, drawn on top, wins where controls overlap.
    for (auto entry = ui.controls.rbegin(); entry != ui.controls.rend(); ++entry) {
        if (!Inside(ui.pointerX, ui.pointerY, entry->x, entry->y, entry->w, entry->h)) continue;
        // A hovered text field ends the search without taking the focus; fields take it by a
        // click.
        if (!entry->textField) ui.focus = entry->id;
        return;
    }
}

void RegisterControl(int32_t id, float x, float y, float w, float h, bool textField) {
    Ui().controls.push_back({id, x, y, w, h, textField});
    // Every control gets a click region of the same rectangle, with its id as the value.
    RegisterClick(x, y, w, h, kClickControl, id);
}

void RegisterClick(float x, float y, float w, float h, int32_t kind, int32_t value) {
    Ui().clicks.push_back({x, y, w, h, kind, value});
}

void ClickAt(float x, float y) {
    // Reverse order, so the top overlay's regions, registered last, are hit before the backdrop's.
    for (auto region = Ui().clicks.rbegin(); region != Ui().clicks.rend(); ++region) {
        if (!Inside(x, y, region->x, region->y, region->w, region->h)) continue;
        // A copy: the action below may change the registries.
        const ClickRegion hit = *region;
        if (hit.kind == kClickControl) {
            Ui().focus = hit.value;
            auto entry = std::find_if(Ui().controls.begin(), Ui().controls.end(),
                                      [&](const FocusEntry& e) { return e.id == hit.value; });
            // A text field only takes the focus; any other control activates, including a region
            // with no focus entry such as SecretField's toggle.
            if (entry == Ui().controls.end() || !entry->textField) ActivateFocused(hit.value);
        } else if (const Screen* base = FindScreen(kBaseScreen); base && base->click) {
            base->click(hit.kind, hit.value);
        }
        return;
    }
    // A click outside every region closes the top only when its row asks for it.
    const Screen* screen = FindScreen(Ui().mode);
    if (screen && screen->closesOnClickOutside) CloseOverlay();
}

// The pointer points into this frame's controls and goes stale when the registries change.
const FocusEntry* FocusedTextField() {
    if (Ui().mode == kBaseScreen) return nullptr;
    for (const FocusEntry& entry : Ui().controls) {
        if (entry.id == Ui().focus) return entry.textField ? &entry : nullptr;
    }
    return nullptr;
}

uint32_t LabelColourOn(uint32_t face) {
    // The light primary face would leave a light label at 2.5:1; the canvas's dark reaches 6.5:1.
    return face == colours::kPrimaryFocused ? colours::kLabelOnLight : colours::kText;
}

namespace {

float DrawButton(const std::string& label, float x, float y, int32_t id, uint32_t face, uint32_t hoverFace,
                 uint32_t focusFace, float minWidth) {
    // Label width plus 15 units each side, at least minWidth; the 38-unit height with radius 19
    // rounds the ends fully.
    const float width = std::max(MeasureText(label, 14, true) + 30, minWidth);
    const bool focused = IsFocused(id);
    // Hover chooses the face before focus does; the focus ring still draws whenever focused.
    if (IsHovered(x, y, width, 38)) {
        face = hoverFace;
    } else if (focused) {
        face = focusFace;
    }
    DrawBox(x, y, width, 38, 19, face, colours::kFocusRing, focused ? colours::kFocusRingWidth : 0);
    DrawTextCentered(label, x + width / 2, y + 11, 14, LabelColourOn(face), true);
    RegisterControl(id, x, y, width, 38, false);
    // The width lets the caller place the next button.
    return width;
}

}  // namespace

float Button(const std::string& label, float x, float y, int32_t id, bool primary, float minWidth) {
    // A primary button shows the same face on hover and on focus.
    if (primary)
        return DrawButton(label, x, y, id, colours::kPrimary, colours::kPrimaryFocused,
                          colours::kPrimaryFocused, minWidth);
    return DrawButton(label, x, y, id, colours::kFace, colours::kFaceFocused, colours::kFaceFocused,
                      minWidth);
}

float DangerButton(const std::string& label, float x, float y, int32_t id, float minWidth) {
    // Focus keeps the plain danger face and only hover lightens it, so the ring alone marks focus.
    return DrawButton(label, x, y, id, colours::kDanger, colours::kDangerHovered, colours::kDanger, minWidth);
}

float DialogButton(const std::string& label, float x, float y, int32_t id, bool primary) {
    return Button(label, x, y, id, primary, 110);
}

namespace {

// Text in a field starts 14 units into its box and may take this much room.
constexpr float kFieldTextInset = 14, kFieldTextWidth = 470;
constexpr uint32_t kSelectionFill = 0xFF4A42B8;

// Byte offsets of the character boundaries of text, with the display text drawn for them
// (a dot per character when masked).
struct FieldDisplay {
    std::string shown;
    std::vector<size_t> textOffsets, shownOffsets;
};

FieldDisplay DisplayOf(const std::string& text, bool masked) {
    FieldDisplay display;
    size_t at = 0;
    display.textOffsets.push_back(0);
    display.shownOffsets.push_back(0);
    while (at < text.size()) {
        const size_t next = NextCharStart(text, at);
        // Masked text shows one dot string per character, so shownOffsets step by that string's
        // length while textOffsets follow the real text; empty text leaves a single boundary, 0,
        // in each.
        display.shown += masked ? std::string("\xE2\x80\xA2") : text.substr(at, next - at);
        at = next;
        display.textOffsets.push_back(at);
        display.shownOffsets.push_back(display.shown.size());
    }
    return display;
}

size_t BoundaryIndex(const FieldDisplay& display, size_t textOffset) {
    const auto& offsets = display.textOffsets;
    // An offset inside a character maps to the boundary after it.
    return std::lower_bound(offsets.begin(), offsets.end(), textOffset) - offsets.begin();
}

void DrawField(int32_t id, const std::string& label, const std::string& text, float y, bool masked,
               float textWidth, size_t maxChars) {
    // The box spans x 262 to 762 and y + 20 to y + 60; the text baseline sits near y + 31.
    const bool focused = IsFocused(id);
    DrawText(label, 262, y, 13, colours::kSecondary, true);
    DrawBox(262, y + 20, 500, 40, 10, colours::kFieldFill,
            focused ? colours::kPrimaryFocused : colours::kFaceFocused, focused ? 2 : 1);
    const float textX = 262 + kFieldTextInset;
    FieldLayout layout{id, masked, {}, maxChars};
    const FieldDisplay display = DisplayOf(text, masked);
    // Text measures as the sum of its characters' advances, so prefix sums give every width.
    const size_t count = display.textOffsets.size() - 1;
    std::vector<float> prefix(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        prefix[i + 1] = prefix[i] + MeasureText(display.shown.substr(
                                                    display.shownOffsets[i],
                                                    display.shownOffsets[i + 1] - display.shownOffsets[i]),
                                                16, false);
    }
    const auto width = [&](size_t from, size_t to) { return prefix[to] - prefix[from]; };
    // An unfocused field never scrolls: it draws from its first character with the width limit
    // passed to DrawText.
    if (!focused || width(0, count) <= textWidth) {
        if (focused) {
            // The whole text fits: the caret and the selection sit among its characters.
            TextCursor cursor =
                Ui().edit.field == id ? Ui().edit.cursor : TextCursor{text.size(), text.size()};
            KeepCursorInText(text, cursor);
            if (cursor.HasSelection()) {
                const float from = width(0, BoundaryIndex(display, cursor.Start()));
                const float to = width(0, BoundaryIndex(display, cursor.End()));
                DrawBox(textX + from, y + 30, to - from, 20, 0, kSelectionFill, 0, 0);
            }
            const float drawn = DrawText(display.shown, textX, y + 31, 16, colours::kText, false, textWidth);
            // At the end the caret follows the text as drawn.
            const size_t caret = BoundaryIndex(display, cursor.caret);
            if (CaretVisible())
                DrawBox(textX + 1 + (caret == count ? drawn : width(0, caret)), y + 30, 2, 20, 0,
                        colours::kText, 0, 0);
        } else {
            DrawText(display.shown, textX, y + 31, 16, colours::kText, false, textWidth);
        }
        for (size_t i = 0; i <= count; ++i) {
            const float x = width(0, i);
            // Prefix widths only grow, so once one stop is past textWidth every later one is too;
            // a pointer beyond maps to the last visible stop.
            if (x > textWidth) break;
            layout.stops.push_back({textX + x, display.textOffsets[i]});
        }
    } else {
        // Longer than the field: the part around the caret shows, starting where the caret
        // still fits.
        TextCursor cursor = Ui().edit.field == id ? Ui().edit.cursor : TextCursor{text.size(), text.size()};
        KeepCursorInText(text, cursor);
        const size_t caret = BoundaryIndex(display, cursor.caret);
        size_t first = 0;
        while (first < caret && width(first, caret) > textWidth) ++first;
        size_t last = first;
        while (last < count && width(first, last + 1) <= textWidth) ++last;
        // The selection is clamped to the visible window, so only its shown part is filled.
        const size_t selStart = std::clamp(BoundaryIndex(display, cursor.Start()), first, last);
        const size_t selEnd = std::clamp(BoundaryIndex(display, cursor.End()), first, last);
        if (selEnd > selStart) {
            const float from = width(first, selStart), to = width(first, selEnd);
            DrawBox(textX + from, y + 30, to - from, 20, 0, kSelectionFill, 0, 0);
        }
        // No width limit here: the window was measured to fit.
        DrawText(display.shown.substr(display.shownOffsets[first],
                                      display.shownOffsets[last] - display.shownOffsets[first]),
                 textX, y + 31, 16, colours::kText, false, 0);
        if (CaretVisible()) DrawBox(textX + 1 + width(first, caret), y + 30, 2, 20, 0, colours::kText, 0, 0);
        // Only the shown boundaries get stops, so the pointer maps just into the visible window.
        for (size_t i = first; i <= last; ++i)
            layout.stops.push_back({textX + width(first, i), display.textOffsets[i]});
    }
    Ui().fields.push_back(std::move(layout));
    // Registered as a text field: ClickAt focuses it without activating, and hover leaves the
    // focus alone.
    RegisterControl(id, 262, y + 20, 500, 40, true);
}

}  // namespace

void TextField(int32_t id, const std::string& label, const std::string& text, float y, bool masked,
               size_t maxChars) {
    DrawField(id, label, text, y, masked, kFieldTextWidth, maxChars);
}

void SecretField(int32_t id, const std::string& label, const std::string& text, float y, bool shown,
                 int32_t toggleId) {
    // The toggle takes the field's right end; the text keeps clear of it.
    constexpr float kToggleWidth = 64;
    // Secret fields use the common limit.
    DrawField(id, label, text, y, !shown, kFieldTextWidth - kToggleWidth, 0);
    // The toggle's right edge sits 2 units inside the box's right end at 762.
    const float toggleX = 762 - 2 - kToggleWidth;
    const bool hovered = IsHovered(toggleX, y + 22, kToggleWidth, 36);
    DrawTextCentered(shown ? "Hide" : "Show", toggleX + kToggleWidth / 2, y + 33, 13,
                     hovered ? colours::kText : colours::kSecondary, true);
    // The region has no focus entry, so arrows and Tab skip the toggle; registered after the
    // field's region, the reverse search in ClickAt meets it first.
    RegisterClick(toggleX, y + 22, kToggleWidth, 36, kClickControl, toggleId);
}

TextCursor& FieldCursor(int32_t id, const std::string& text) {
    FieldEdit& edit = Ui().edit;
    if (edit.field != id) {
        // Switching fields resets the caret to the end and ends any drag.
        edit.field = id;
        edit.cursor = {text.size(), text.size()};
        edit.dragging = false;
    }
    KeepCursorInText(text, edit.cursor);
    // The reference lives in the context's edit state, not in the frame's registries.
    return edit.cursor;
}

void SelectAllOf(int32_t id, const std::string& text) {
    TextCursor& cursor = FieldCursor(id, text);
    // Anchor at 0 and caret at the end select the whole text with the caret last.
    cursor.anchor = 0;
    cursor.caret = text.size();
}

const FieldLayout* DrawnField(int32_t id) {
    for (const FieldLayout& field : Ui().fields) {
        // The pointer points into this frame's fields and goes stale after ClearRegistries.
        if (field.id == id) return &field;
    }
    return nullptr;
}

size_t FieldOffsetAt(const FieldLayout& field, float x) {
    if (field.stops.empty()) return 0;
    size_t best = field.stops.front().second;
    float bestDistance = 1e9f;
    for (const auto& [stopX, offset] : field.stops) {
        const float distance = std::fabs(stopX - x);
        // Strict, so a tie keeps the earlier, leftmost stop: stops at 276, 286 and 296 with x 290
        // give 286's offset, at distance 4.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = offset;
        }
    }
    return best;
}

void DialogFrame(float top, float height) {
    DrawBox(0, 0, kDesignWidth, kDesignHeight, 0, colours::kScreenDim, 0, 0);
    // The box runs from x 232 to 792; fields and titles at x 262 sit 30 units inside it.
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
        // Caps sit 4 units apart; the description starts 150 units from startX however wide they
        // are.
        x += cap.width + 4;
    }
    DrawText(description, startX + 150, y + 4, 13, colours::kText, false);
    // Advancing y lets successive calls stack rows 30 units apart.
    y += 30;
}

void ShowToast(const std::string& text) {
    // A new toast replaces the one shown and always takes the success colour, lasting 3.5 s from
    // now.
    Ui().toast.text = text;
    Ui().toast.colour = colours::kSuccess;
    Ui().toast.expiry = SDL_GetTicks() + 3500;
}

void ScrollBy(float delta) {
    // contentHeight comes from the last draw; a page no taller than the design height gets 0 and
    // cannot scroll, while one 200 units taller scrolls between 0 and 200.
    const float maxOffset = std::max(0.0f, Ui().contentHeight - kDesignHeight);
    Ui().scrollOffset = std::clamp(Ui().scrollOffset + delta, 0.0f, maxOffset);
}
