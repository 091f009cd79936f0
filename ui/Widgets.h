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
// Tab and Shift+Tab: the next or previous control in the frame's Tab order, wrapping around.
// The order is the one the screen gave this frame, else reading order (rows top to bottom,
// left to right in a row).
void TabFocus(bool forward);
void SetTabOrder(std::vector<int32_t> ids);
std::vector<int32_t> TabOrder();
// The pointer moved: the control under it takes the focus, so hover and focus never mark two
// different controls. A focused text field keeps the focus.
void FocusHovered();
void RegisterControl(int32_t id, float x, float y, float w, float h, bool textField);
void RegisterClick(float x, float y, float w, float h, int32_t kind, int32_t value);
void ClickAt(float x, float y);
// The focused control when it is a registered text field, else nullptr.
const FocusEntry* FocusedTextField();

float Button(const std::string& label, float x, float y, int32_t id, bool primary, float minWidth);
// A button that does something that cannot be undone, armed and waiting for a second press.
float DangerButton(const std::string& label, float x, float y, int32_t id, float minWidth);
float DialogButton(const std::string& label, float x, float y, int32_t id, bool primary);
// maxChars above 0: the field takes at most that many characters (else the common byte limit).
void TextField(int32_t id, const std::string& label, const std::string& text, float y, bool masked,
               size_t maxChars = 0);
// A masked field with a "Show"/"Hide" toggle at its right end; pressing the toggle activates
// toggleId on the screen.
void SecretField(int32_t id, const std::string& label, const std::string& text, float y, bool shown,
                 int32_t toggleId);
// The caret and selection of a field; a field other than the one being edited starts with the
// caret at its end.
TextCursor& FieldCursor(int32_t id, const std::string& text);
void SelectAllOf(int32_t id, const std::string& text);
// A text field drawn this frame, or null; and the text offset nearest to a design x in it.
const FieldLayout* DrawnField(int32_t id);
size_t FieldOffsetAt(const FieldLayout& field, float x);
void DialogFrame(float top, float height);
void DialogTitle(const std::string& title, float top);

struct KeyCap {
    std::string label;
    float width;
};
void KeyCapRow(float startX, float& y, const std::vector<KeyCap>& caps, const std::string& description);

// The colour a button's label takes on this face, readable on every face the widgets use.
uint32_t LabelColourOn(uint32_t face);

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
// Labels on the light primary face: the canvas's own dark.
constexpr uint32_t kLabelOnLight = 0xFF0C0B16;
// The face of an armed, irreversible action; the label keeps 5.5:1 on it.
constexpr uint32_t kDanger = 0xFFB02A3A;
constexpr uint32_t kDangerHovered = 0xFFC02E3F;
}  // namespace colours
