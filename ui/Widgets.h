// Focus, navigation and clicks over the screen table, and the shared widgets. Screens draw
// every frame and register what they drew; input changes only the UI state. A control
// reports a press (a click, or Confirm while it has the focus) to the screen that has the
// input as its control id, which is the screen's action value; no one reads labels back.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/UiState.h"

// The current UI context's interaction state.
UiState& Ui();

// Hands the UI the screen table (copied into the current context). A mode without a row is
// never opened: nothing would draw it or take its input.
void SetScreenTable(const std::vector<Screen>& screens);
// The row of a mode, or null when no screen has it.
const Screen* FindScreen(UiMode mode);

// Overlays are a stack over the base screen; only the top one takes input.
// SetMode replaces the top overlay (or opens one); to the base screen it closes them all.
void SetMode(UiMode mode, int32_t focus);
// Opens an overlay over the open one, which keeps its focus for when this one closes.
void PushOverlay(UiMode mode, int32_t focus);
// Closes the top overlay and gives the input back to the one below, or to the base screen.
void CloseOverlay();
// The frame's screens: the registries emptied, the base screen, then every open overlay
// bottom to top; the registries end holding only what takes input.
void DrawOpenScreens();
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
