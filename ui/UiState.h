// What the UI keeps between frames and input events: which screen has the input, which
// control has the focus, the per-frame registries of focusable controls and click regions,
// the toast; and the row a screen fills in the program's screen table, through which the
// UI reaches the screens without knowing any of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/TextEdit.h"

// Which screen has the input. The screens' table gives the values their names; 0 is the
// base screen, under every overlay.
enum class UiMode : int32_t;
constexpr UiMode kBaseScreen = static_cast<UiMode>(0);

enum class NavAction { Up, Down, Left, Right, Confirm, Back };

struct FocusEntry {
    int32_t id;
    float x, y, w, h;
    bool textField;
};

// Click regions of this kind are controls (value: the control id); the UI focuses and
// activates them itself. Other kinds belong to the base screen, which gets them.
constexpr int32_t kClickControl = 3;

struct ClickRegion {
    float x, y, w, h;
    int32_t kind;
    int32_t value;
};

// Where the characters of a drawn text field sit: design x of each caret stop with its byte
// offset in the field's text, left to right. Recorded as the field draws, for the pointer.
struct FieldLayout {
    int32_t id;
    bool secret;
    std::vector<std::pair<float, size_t>> stops;
    size_t maxChars = 0;  // how many characters the field takes; 0: the common byte limit
};

// The caret and selection of the text field being edited.
struct FieldEdit {
    int32_t field = -1;  // the field the cursor belongs to; another field starts at its end
    TextCursor cursor;
    bool dragging = false;  // the pointer button went down in the field and still holds
};

struct Toast {
    std::string text;
    uint32_t colour = 0;
    uint32_t expiry = 0;  // SDL_GetTicks time
};

// What an overlay keeps of its own while another one is open over it, and gets back when
// that one closes.
struct CoveredOverlay {
    UiMode mode;
    int32_t focus;
    std::string message;
    bool busy;
    float scrollOffset;
    float contentHeight;
};

struct UiState {
    // The screen with the input: the top overlay, or the base screen when none is open.
    UiMode mode = kBaseScreen;
    int32_t focus = 0;
    std::string message;  // status or error line of the open overlay
    bool busy = false;    // the overlay waits for a worker's result
    float pointerX = -1, pointerY = -1;
    bool pointerUsed = false;
    Toast toast;
    float scrollOffset = 0;            // of a scrolling page, design units
    float contentHeight = 0;           // the page's height, recorded as it draws
    std::vector<FocusEntry> controls;  // this frame's focusable controls
    std::vector<ClickRegion> clicks;   // this frame's click regions
    std::vector<FieldLayout> fields;   // this frame's text fields, as drawn
    std::vector<int32_t> tabOrder;     // this frame's Tab order when a screen gave one
    FieldEdit edit;
    // The overlays under the top one, bottom first; empty while at most one is open.
    std::vector<CoveredOverlay> covered;
};

// One screen as the UI sees it. Only draw is required; what is left empty takes the
// overlay defaults: directions move the focus, Confirm activates the focused control, Back
// and an activation without a handler close the overlay.
struct Screen {
    UiMode mode;
    void (*draw)() = nullptr;
    void (*navigate)(NavAction action) = nullptr;
    void (*activate)(int32_t id) = nullptr;
    // Regions of kinds other than controls (the base screen's).
    void (*click)(int32_t kind, int32_t value) = nullptr;
    // The text behind a text-field control id; null when the id has none.
    std::string* (*fieldText)(int32_t id) = nullptr;
    bool takesText = false;             // text input runs while it is open
    bool closesOnClickOutside = false;  // a click outside every region closes it
    bool keepsBackdropClicks = false;   // the base screen's regions stay clickable under it
};
