// The phone-joystick screen: a help page the first time (phone and PC on the same Wi-Fi, with
// a small animation), then the QR code that pairs a phone, the four player slots with who plays
// in each, a button to send each phone away, and how many phones are connected.
#pragma once

#include <cstdint>
#include <string>

// Control ids of the screen.
constexpr int32_t kPhoneShowQr = 100;
constexpr int32_t kPhoneCancel = 101;
constexpr int32_t kPhoneClose = 102;
constexpr int32_t kPhoneDisconnectFirst = 110;  // to 113, one per slot

// Starts the pad server and opens the screen (the top bar's "Phone joystick" and Ctrl+J).
void OpenPhonePad();
void DrawPhonePad();
void ActivatePhonePad(int32_t id);

// What a slot shows: the controller's name, else the phone's label; empty when it is free.
struct SlotView {
    std::string text;
    bool phone = false;
};
SlotView PhoneSlotView(int slot);
// Slots that show a phone, reconnecting ones included.
int PhonesShown();
// The line under the slots: empty without a pairing address.
std::string PhoneStatusText(const std::string& pairingUrl);
