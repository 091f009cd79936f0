/*
 * Draws the phone-joystick overlay. A Wi-Fi help page with an animation shows while a pairing
 * address exists and helpSeen is false; after "Show the QR code", the main page shows the QR code,
 * instructions, one box per slot and a status line. Hooks in PadScreen().links can replace the
 * pairing address, the clock and the gamepad names. The QR texture is cached on the screen and
 * remade only when the address changes. ActivatePhonePad handles the show, cancel, close and
 * per-slot disconnect control ids.
 */
#include "screens/PhonePad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "phonepad/Pairing.h"
#include "phonepad/Server.h"
#include "phonepad/Slots.h"
#include "platform/System.h"
#include "screens/CatalogView.h"
#include "screens/ControlsHint.h"
#include "screens/Modes.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kAccent = 0xFF8F86FF;
constexpr uint32_t kDim = 0xFF4A467E;  // free slots, unlit lights
constexpr uint32_t kDark = 0xFF0C0B16;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kSlotFill = 0xFF1E1C3A;
constexpr uint32_t kFreeSlotFill = 0xFF141228;
constexpr uint32_t kDisconnectFace = 0xFF2A2750;

const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
const char* const kCheck = "\xE2\x9C\x93 ";    // "✓ "

const std::string kHelpText =
    "Your phone and this PC must be connected to the same Wi-Fi network: the phone sends its buttons to "
    "Tessaron straight through it. Turn off mobile data if the phone can't connect, and avoid guest "
    "networks, which keep devices apart. " +
    std::string(platform::kOnWindows ? "If Windows asks, allow Tessaron on private networks."
                                     : "If this PC runs a firewall, it must let Tessaron accept connections "
                                       "from the local network.");

const char* const kInstructions =
    "Scan the code with the camera of each phone, up to 4. They must be on the same Wi-Fi as this PC.\n"
    "Each phone asks for a name and takes the next free gamepad: P1, P2, P3, P4 (gamepads plugged in come "
    "first). With the 4 taken, a new phone can disconnect one.\n"
    "Then tap \"Play\": the phone works in the menus and in the games.\n";

PhonePadScreen& PadScreen() {
    return CurrentScreens().phonePad;
}

std::string CurrentPairingUrl() {
    const PhonePadLinks& links = PadScreen().links;
    // A hook, when set, replaces the pairing address from phonepad.
    return links.pairingUrl ? links.pairingUrl() : phonepad::PairingUrl();
}

float Seconds() {
    const PhonePadLinks& links = PadScreen().links;
    // A hook, when set, replaces the SDL tick count; milliseconds become seconds.
    return (links.ticks ? links.ticks() : SDL_GetTicks()) / 1000.0f;
}

float Fraction(float value) {
    // The fractional part lies in [0, 1) for negative values too, e.g. -0.25 gives 0.75.
    return value - std::floor(value);
}

uint8_t Channel(uint32_t colour, int shift) {
    return static_cast<uint8_t>(colour >> shift);
}

// Straight mix of two opaque colours, share 0 giving a and 1 giving b.
uint32_t Mix(uint32_t a, uint32_t b, float share) {
    uint32_t mixed = 0xFF000000;
    for (int shift : {0, 8, 16}) {
        // Each of the three low bytes is mixed separately and alpha stays fully opaque; mixing
        // 0x00 and 0xFF at share 0.5 gives lround(127.5) = 128.
        const float channel = Channel(a, shift) + (Channel(b, shift) - Channel(a, shift)) * share;
        mixed |= static_cast<uint32_t>(std::lround(channel)) << shift;
    }
    return mixed;
}

bool Hovered(float x, float y, float w, float h) {
    const UiState& ui = Ui();
    return ui.pointerUsed && ui.pointerX >= x && ui.pointerX < x + w && ui.pointerY >= y &&
           ui.pointerY < y + h;
}

// Keeps the focus on a control this frame drew, so Confirm always has a target.
void KeepFocusOnAControl(int32_t fallback) {
    const std::vector<FocusEntry>& controls = Ui().controls;
    // This must run after the frame's controls are registered; focus stays only when some drawn
    // control has that id.
    const bool drawn = std::any_of(controls.begin(), controls.end(),
                                   [](const FocusEntry& entry) { return entry.id == Ui().focus; });
    if (!drawn) Ui().focus = fallback;
}

// The path the dots travel: phone, Wi-Fi sign, monitor.
struct PathPoint {
    float x, y;
};
constexpr PathPoint kPath[] = {{336.8f, 140}, {512, 166}, {649.2f, 140}};

PathPoint PointAlongPath(float share) {
    // Distances along the two legs come from their lengths, about 177.1 and 139.6. Share 0.5 gives
    // about 158.4 along, which is still on the first leg; a point exactly at the joint stays on
    // leg 0.
    const float first = std::hypot(kPath[1].x - kPath[0].x, kPath[1].y - kPath[0].y);
    const float second = std::hypot(kPath[2].x - kPath[1].x, kPath[2].y - kPath[1].y);
    float along = share * (first + second);
    int leg = 0;
    float legLength = first;
    if (along > first) {
        along -= first;
        leg = 1;
        legLength = second;
    }
    // Guards against a zero-length leg.
    const float t = legLength > 0 ? along / legLength : 0;
    return {kPath[leg].x + (kPath[leg + 1].x - kPath[leg].x) * t,
            kPath[leg].y + (kPath[leg + 1].y - kPath[leg].y) * t};
}

void Dot(PathPoint at, float size, uint32_t colour) {
    DrawBox(at.x - size / 2, at.y - size / 2, size, size, size / 2, colour, 0, 0);
}

void DrawPhonePicture(bool sending) {
    DrawBox(274.8f, 90, 52, 100, 9, colours::kSecondary, 0, 0);
    DrawBox(278.8f, 99, 44, 82, 3, kDark, 0, 0);
    // A D-pad cross on the left of the screen, two buttons on the right.
    DrawBox(283.8f, 138, 16, 5, 1, kWhite, 0, 0);
    DrawBox(289.3f, 132.5f, 5, 16, 1, kWhite, 0, 0);
    DrawBox(307.8f, 128, 9, 9, 4.5f, sending ? colours::kSuccess : kDim, 0, 0);
    DrawBox(307.8f, 144, 9, 9, 4.5f, kDim, 0, 0);
    DrawTextCentered("Your phone", 300.8f, 198, 13, colours::kText, true);
}

void DrawWifiPicture(float t) {
    constexpr float kRadii[] = {16, 29, 42};
    for (int arc = 0; arc < 3; ++arc) {
        // Each arc lags the previous one by 0.18 of a cycle, so the brightness appears to move
        // outward with a 1.4 s period.
        const float wave = 0.5f + 0.5f * std::sin(2 * kPi * (t / 1.4f - 0.18f * arc));
        const uint32_t colour = Mix(kDim, kAccent, wave);
        // A dot every 9 degrees from 234 to 324 gives 11 per arc; the 0.01 margin keeps the last
        // one despite rounding in the float steps.
        for (float degrees = 234; degrees <= 324.01f; degrees += 9) {
            const float angle = degrees * kPi / 180;
            DrawBox(512 + kRadii[arc] * std::cos(angle) - 2, 166 + kRadii[arc] * std::sin(angle) - 2, 4, 4, 2,
                    colour, 0, 0);
        }
    }
    // The router under the sign, its three lights blinking out of step.
    DrawBox(490, 172, 44, 18, 5, colours::kFaceFocused, 0, 0);
    for (int light = 0; light < 3; ++light) {
        // Each light is on for half of its 1/1.7 s cycle, offset by 0.37 of a cycle from its
        // neighbour.
        const bool on = Fraction(t * 1.7f + 0.37f * light) < 0.5f;
        DrawBox(499 + 11.0f * light, 179, 4, 4, 2, on ? colours::kSuccess : kDim, 0, 0);
    }
    DrawTextCentered("Same Wi-Fi", 512, 200, 13, colours::kText, true);
}

void DrawMonitorPicture(bool lit) {
    DrawBox(659.2f, 94, 128, 80, 7, colours::kSecondary, 0, 0);
    DrawBox(664.2f, 99, 118, 70, 3, lit ? colours::kPrimary : kDark, 0, 0);
    DrawTextCentered("\xE2\x96\xB6", 723.2f, 122, 20, lit ? kWhite : kDim, false);  // "▶"
    DrawBox(717.2f, 174, 12, 8, 0, colours::kSecondary, 0, 0);
    DrawBox(701.2f, 182, 44, 6, 3, colours::kSecondary, 0, 0);
    DrawTextCentered("This PC", 723.2f, 198, 13, colours::kText, true);
}

void DrawHelpAnimation() {
    const float t = Seconds();
    constexpr float kSpacing = 0.6f, kTravel = 1.8f;
    // The three bright dots are a third of the path apart, so as one leaves the phone another
    // reaches the monitor: every 0.6 s from the first arrival on.
    const bool sending = Fraction(t / kSpacing) < 0.3f;
    // At t = 1.3, for example, the phase is Fraction(2.1667) = 0.167, so the phone lights and the
    // monitor shows the arrival in the same frame.
    const bool arrived = Fraction(t / kSpacing) < 0.4f && t >= kSpacing;

    // drift runs from 0 to 1 every 1/0.15 ≈ 6.7 s, moving each faint dot one place, a 24th of the
    // path.
    const float drift = Fraction(0.15f * t);
    for (int j = 0; j < 24; ++j) Dot(PointAlongPath(Fraction((j + drift) / 24)), 3, 0xFF3C3864);
    // The bright dots cross the whole path in 1.8 s, started 0.6 s apart.
    for (int j = 0; j < 3; ++j) Dot(PointAlongPath(Fraction((t + kSpacing * j) / kTravel)), 6, kAccent);

    DrawPhonePicture(sending);
    DrawWifiPicture(t);
    DrawMonitorPicture(arrived);
}

void DrawHelpPage() {
    DrawHelpAnimation();
    DrawTextCentered("Connect to the same Wi-Fi", 512, 290, 24, colours::kText, true);
    const std::vector<std::string> lines = WrapText(kHelpText, 14, false, 580, 6);
    for (size_t j = 0; j < lines.size(); ++j) {
        DrawTextCentered(lines[j], 512, 332 + 20.0f * j, 14, colours::kSecondary, false);
    }
    const std::string show = "Show the QR code", cancel = "Cancel";
    // Both buttons align right to x = 832, at least 170 and 110 wide, with a 14 gap between them.
    const float showX = 832 - std::max(MeasureText(show, 14, true) + 30, 170.0f);
    const float cancelX = showX - 14 - std::max(MeasureText(cancel, 14, true) + 30, 110.0f);
    Button(show, showX, 474, kPhoneShowQr, true, 170);
    DialogButton(cancel, cancelX, 474, kPhoneCancel, false);
    KeepFocusOnAControl(kPhoneShowQr);
}

// Remakes the QR texture when the address changes, and only then.
void FollowPairingUrl(const std::string& url) {
    PhonePadScreen& screen = PadScreen();
    // The same address returns at once. An empty address, or a QR image of size 0, deletes the old
    // texture and leaves none.
    if (url == screen.qrUrl) return;
    DeleteTexture(screen.qrTexture);
    if (!url.empty()) {
        const phonepad::QrImage image = phonepad::MakeQrImage(url);
        if (image.size > 0)
            screen.qrTexture = TextureFromPixels(image.rgba.data(), image.size, image.size, false);
    }
    screen.qrUrl = url;
}

void DrawPhonePictogram(float x, float y) {
    DrawBox(x, y + 10, 14, 24, 3, colours::kSecondary, 0, 0);
    DrawBox(x + 2, y + 13, 10, 16, 1, kDark, 0, 0);
}

void DrawSlot(int slot) {
    // Slots fill two columns of two; slot 3, for example, starts at (519, 388).
    const float x = 192 + 327.0f * (slot % 2), y = 336 + 52.0f * (slot / 2);
    const SlotView view = PhoneSlotView(slot);
    // A slot is free when its text is empty.
    const bool occupied = !view.text.empty();
    if (occupied) {
        DrawBox(x, y, 313, 44, 10, kSlotFill, colours::kDialogBorder, 1);
    } else {
        DrawBox(x, y, 313, 44, 10, kFreeSlotFill, 0, 0);
    }
    DrawText("P" + std::to_string(slot + 1), x + 14, y + 12, 17, occupied ? kAccent : kDim, true);
    if (!occupied) {
        DrawText("\xE2\x80\x94", x + 52, y + 13, 15, kDim, false);  // "—"
        return;
    }
    float textX;
    if (view.phone) {
        DrawPhonePictogram(x + 52, y);
        textX = x + 52 + 22;
    } else {
        DrawGamepad(x + 62, y + 20, 0.075f, colours::kSecondary);
        textX = x + 52 + 30;
    }
    // Phones keep 58 on the right for the disconnect button; gamepads keep only a 14 margin.
    const float room = x + 313 - textX - (view.phone ? 58 : 14);
    DrawText(view.text, textX, y + 13, 15, colours::kText, false, room);
    // Gamepads get no disconnect button; only phone slots register one.
    if (!view.phone) return;

    // Disconnect ids follow on from kPhoneDisconnectFirst, one per slot.
    const int32_t id = kPhoneDisconnectFirst + slot;
    const float bx = x + 267, by = y + 7;
    const bool focused = Ui().focus == id;
    const uint32_t face = focused || Hovered(bx, by, 32, 30) ? colours::kFaceFocused : kDisconnectFace;
    DrawBox(bx, by, 32, 30, 15, face, colours::kFocusRing, focused ? colours::kFocusRingWidth : 0);
    DrawTextCentered("\xE2\x9C\x95", x + 283, y + 13, 14, colours::kText, false);  // "✕"
    RegisterControl(id, bx, by, 32, 30, false);
}

void DrawMainPage(const std::string& url) {
    FollowPairingUrl(url);
    const PhonePadScreen& screen = PadScreen();
    DrawBox(192, 70, 240, 240, 10, kWhite, 0, 0);
    if (screen.qrTexture.name != 0) DrawImage(screen.qrTexture, 198, 76, 228, 228, 0, false, 1);

    DrawText("Phone joystick", 462, 70, 24, colours::kText, true);
    const std::string text =
        url.empty() ? phonepad::NoPairingMessage() : kInstructions + url.substr(0, url.find('#'));
    DrawParagraphs(text, 462, 112, 370, 13, colours::kSecondary, 10, 1.35f);

    for (int slot = 0; slot < phonepad::kSlotCount; ++slot) DrawSlot(slot);

    const std::string status = PhoneStatusText(url);
    if (!status.empty()) {
        DrawText(status, 192, 484, 14, PhonesShown() == 0 ? colours::kSecondary : colours::kSuccess, true);
    }
    DialogButton("Close", 722, 474, kPhoneClose, true);
    KeepFocusOnAControl(kPhoneClose);
}

}  // namespace

SlotView PhoneSlotView(int slot) {
    const PhonePadLinks& links = PadScreen().links;
    // A non-empty injected gamepad name wins and marks the slot as not a phone; otherwise
    // phonepad's label is shown as a phone, and an empty label means a free slot.
    if (links.gamepadName) {
        std::string name = links.gamepadName(slot);
        if (!name.empty()) return {std::move(name), false};
    }
    return {phonepad::SlotLabel(slot), true};
}

int PhonesShown() {
    int phones = 0;
    for (int slot = 0; slot < phonepad::kSlotCount; ++slot) {
        const SlotView view = PhoneSlotView(slot);
        if (view.phone && !view.text.empty()) ++phones;
    }
    return phones;
}

std::string PhoneStatusText(const std::string& pairingUrl) {
    if (pairingUrl.empty()) return {};
    const int phones = PhonesShown();
    // No address gives no status at all; counts above 1 use the plural form.
    if (phones == 0) return std::string("Waiting for a phone") + kEllipsis;
    if (phones == 1) return std::string(kCheck) + "1 phone connected";
    return kCheck + std::to_string(phones) + " phones connected";
}

void OpenPhonePad() {
    phonepad::Start();  // when it cannot start, the screen says so
    SetMode(UiMode::PhonePad, 0);
}

void DrawPhonePad() {
    DrawBox(0, 0, kDesignWidth, kDesignHeight, 0, colours::kScreenDim, 0, 0);
    DrawBox(162, 40, 700, 496, 18, colours::kDialogFill, colours::kDialogBorder, 1);
    const std::string url = CurrentPairingUrl();
    // The help page needs a pairing address; without one the main page shows the no-pairing
    // message.
    if (!url.empty() && !PadScreen().helpSeen) {
        DrawHelpPage();
    } else {
        DrawMainPage(url);
    }
}

void ActivatePhonePad(int32_t id) {
    if (id == kPhoneShowQr) {
        PadScreen().helpSeen = true;
        // The show button disappears with the help page, so focus moves to Close.
        Ui().focus = kPhoneClose;
    } else if (id == kPhoneCancel || id == kPhoneClose) {
        CloseOverlay();
    } else if (id >= kPhoneDisconnectFirst && id < kPhoneDisconnectFirst + phonepad::kSlotCount) {
        phonepad::Disconnect(id - kPhoneDisconnectFirst);
    }
}
