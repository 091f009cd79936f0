// The UI state (which screen or overlay has the input, which control has the focus), the
// per-frame registries of focusable controls and click regions, the menu actions, geometric
// focus movement, and the shared widgets. Screens draw every frame and register what they
// drew; input changes only this state. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class UiMode : int32_t {
    Catalog = 0,  // no overlay open
    ControlsHint = 1,
    PhonePad = 2,
    Search = 3,
    GenrePicker = 4,
    Rate = 5,
    Report = 6,
    SignInPrompt = 7,
    Account = 8,
    Credits = 9,
};
constexpr int kUiModeCount = 10;

enum class NavAction { Up, Down, Left, Right, Confirm, Back };

struct FocusEntry {
    int32_t id;
    float x, y, w, h;
    bool textField;
};

enum ClickKind : int32_t { kClickTile = 0, kClickDetailsButton = 1, kClickTopBar = 2, kClickControl = 3 };

struct ClickRegion {
    float x, y, w, h;
    int32_t kind;
    int32_t value;
};

struct Toast {
    std::string text;
    uint32_t colour = 0;
    uint32_t expiry = 0;  // SDL_GetTicks time
};

struct UiState {
    UiMode mode = UiMode::Catalog;
    int32_t focus = 0;
    std::string message;  // status or error line of the open overlay
    bool busy = false;    // the overlay waits for a worker's result
    float pointerX = -1, pointerY = -1;
    bool pointerUsed = false;
    int32_t catalogPanel = 0;  // 0 strip, 1 details buttons, 2 top bar
    int32_t panelIndex = 0;
    int32_t accountPage = 0;  // 0 sign in, 1 create account, 2 forgot password
    Toast toast;
    float creditsScroll = 0;
    float creditsHeight = 0;
    std::vector<FocusEntry> controls;  // this frame's focusable controls
    std::vector<ClickRegion> clicks;   // this frame's click regions
};

UiState& Ui();

// What the screens do with the input that reaches them; each screen installs its part at
// start-up. Without an overlay handler, activating a control closes the overlay.
struct ScreenHooks {
    std::function<void(NavAction)> catalogNavigate;                 // the catalog's panel rules
    std::function<void()> revertSearch;                             // Back in the search overlay
    std::function<void()> accountClosed;                            // the account panel closed by Back
    std::function<void(int32_t kind, int32_t value)> catalogClick;  // tiles, details buttons, top bar
    std::function<std::string*(int32_t id)> accountFieldText;       // the text behind a field id
    std::array<std::function<void(int32_t id)>, kUiModeCount> activate;
};
ScreenHooks& Hooks();

void SetMode(UiMode mode, int32_t focus);
void CloseOverlay();
void Navigate(NavAction action);
void ActivateFocused(int32_t id);
void MoveFocus(NavAction direction);
void ClearRegistries();
void RegisterControl(int32_t id, float x, float y, float w, float h, bool textField);
void RegisterClick(float x, float y, float w, float h, int32_t kind, int32_t value);
void ClickAt(float x, float y);
// The focused control when it is a registered text field, else nullptr.
const FocusEntry* FocusedTextField();

float Button(const std::string& label, float x, float y, int32_t id, bool primary, float minWidth);
float DialogButton(const std::string& label, float x, float y, int32_t id, bool primary);
void TextField(int32_t id, const std::string& label, const std::string& text, float y, bool masked);
void DialogFrame(float top, float height);
void DialogTitle(const std::string& title, float top);

struct KeyCap {
    std::string label;
    float width;
};
void KeyCapRow(float startX, float& y, const std::vector<KeyCap>& caps, const std::string& description);

void ShowToast(const std::string& text);
void ScrollBy(float delta);

namespace colours {
constexpr uint32_t kText = 0xFFECEAFF;
constexpr uint32_t kSecondary = 0xFF8F8CB3;
constexpr uint32_t kFaint = 0xFF6E6A96;
constexpr uint32_t kFace = 0xFF1E1C3A;
constexpr uint32_t kFaceFocused = 0xFF2D2A52;
constexpr uint32_t kPrimary = 0xFF4A42B8;
constexpr uint32_t kPrimaryFocused = 0xFF8F86FF;
constexpr uint32_t kFocusRing = 0xFFFFFFFF;
constexpr float kFocusRingWidth = 2;
constexpr uint32_t kFieldFill = 0xFF100E20;
constexpr uint32_t kSuccess = 0xFF59D3A8;
constexpr uint32_t kWarning = 0xFFFFB35C;
constexpr uint32_t kError = 0xFFFF7A7A;
constexpr uint32_t kDialogFill = 0xFF17152B;
constexpr uint32_t kDialogBorder = 0xFF2D2A52;
constexpr uint32_t kScreenDim = 0xD0050410;
}  // namespace colours
