/*
 * Draws the controls overlay over a dimmed full screen: a left panel with the gamepad pictogram
 * and captions, a wrapped introduction, a panel of key rows from a fixed table, and two buttons
 * whose ids reach ActivateControlsHint. DrawGamepad builds the pictogram from rounded boxes, every
 * offset multiplied by one scale.
 */
#include "screens/ControlsHint.h"

#include <string>
#include <vector>

#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/Settings.h"

namespace {

// One line of the key panel: its key caps, then the text describing them.
struct KeyRow {
    std::vector<KeyCap> caps;
    const char* description;
};

const std::vector<KeyRow>& KeyTable() {
    static const std::vector<KeyRow> rows = {
        {{{"\xE2\x86\x90", 26}, {"\xE2\x86\x91", 26}, {"\xE2\x86\x93", 26}, {"\xE2\x86\x92", 26}},
         "Move  (or W A S D)"},
        {{{"X", 26}, {"Space", 56}}, "A button"},
        {{{"Z", 26}}, "B button"},
        {{{"C", 26}, {"V", 26}}, "X and Y buttons"},
        {{{"Q", 26}, {"E", 26}}, "L and R shoulders"},
        {{{"Enter", 56}}, "Start"},
        {{{"Esc", 40}, {"F11", 40}}, "Back to Tessaron  \xC2\xB7  full screen"},
    };
    return rows;
}

}  // namespace

void ActivateControlsHint(int32_t id) {
    if (id == 1) util::HideControlsHint();
    CloseOverlay();
}

void DrawControlsHint() {
    DrawBox(0, 0, 1024, 576, 0, colours::kScreenDim, 0, 0);
    DrawBox(150, 70, 724, 436, 18, colours::kDialogFill, colours::kDialogBorder, 1);

    // The picture and its captions centre on x 285, the middle of this panel (170 + 230 / 2).
    DrawBox(170, 90, 230, 396, 14, colours::kFace, 0, 0);
    DrawGamepad(285, 220, 0.62f, 0xFF46427A);
    DrawTextCentered("RECOMMENDED", 285, 320, 12, colours::kSuccess, true);
    DrawTextCentered("Xbox, PlayStation or any", 285, 340, 13, colours::kSecondary, false);
    DrawTextCentered("USB / Bluetooth gamepad,", 285, 358, 13, colours::kSecondary, false);
    DrawTextCentered("or a phone joystick", 285, 376, 13, colours::kSecondary, false);

    DrawText("Play with a gamepad or the keyboard", 424, 96, 24, colours::kText, true);
    const std::vector<std::string> intro = WrapText(
        "Pixon32 games are made for a controller: plug one in and it just works (up to 4 players). "
        "No gamepad? These keys play too:",
        14, false, 424, 3);
    for (size_t j = 0; j < intro.size(); ++j) {
        DrawText(intro[j], 424, 134 + 19.0f * j, 14, colours::kSecondary, false);
    }

    DrawBox(424, 186, 424, 222, 12, colours::kFace, 0, 0);
    float y = 200;
    for (const KeyRow& row : KeyTable()) KeyCapRow(440, y, row.caps, row.description);

    // The result of Button is used as the width of "Got it": the second button starts 14 units
    // past its right edge. Ids 0 and 1 are the ones ActivateControlsHint receives.
    const float gotIt = Button("Got it", 424, 444, 0, true, 140);
    Button("Don't show again", 424 + gotIt + 14, 444, 1, false, 180);
}

void DrawGamepad(float x, float y, float c, uint32_t body) {
    const uint32_t dark = 0xFF1E1C34;
    // Two grips and a bar across them make the body. The grips span x - 150c to x + 150c, so at
    // the hint's scale of 0.62 the pad is 186 units wide.
    DrawBox(x - 150 * c, y - 40 * c, 100 * c, 130 * c, 50 * c, body, 0, 0);
    DrawBox(x + 50 * c, y - 40 * c, 100 * c, 130 * c, 50 * c, body, 0, 0);
    DrawBox(x - 130 * c, y - 60 * c, 260 * c, 100 * c, 50 * c, body, 0, 0);

    // The two bars share the centre (x - 75c, y - 10c) and cross there to form the direction pad.
    DrawBox(x - 100 * c, y - 18 * c, 50 * c, 16 * c, 4 * c, dark, 0, 0);
    DrawBox(x - 83 * c, y - 35 * c, 16 * c, 50 * c, 4 * c, dark, 0, 0);

    struct FaceButton {
        float dx, dy;
        uint32_t colour;
    };
    const FaceButton buttons[] = {
        {80, -30, 0xFF59D3A8}, {104, -8, 0xFFFF7A7A}, {56, -8, 0xFF78AAFF}, {80, 14, 0xFFFFD65A}};
    for (const FaceButton& b : buttons) {
        // A 22c box with a corner radius of 11c is a circle, centred on the button's offset.
        DrawBox(x + (b.dx - 11) * c, y + (b.dy - 11) * c, 22 * c, 22 * c, 11 * c, b.colour, 0, 0);
    }

    for (float dx : {-40.0f, 40.0f}) {
        DrawBox(x + (dx - 20) * c, y + (26 - 20) * c, 40 * c, 40 * c, 20 * c, dark, 0, 0);
        DrawBox(x + (dx - 12) * c, y + (26 - 12) * c, 24 * c, 24 * c, 12 * c, 0xFF3C3864, 0, 0);
    }

    DrawBox(x - 24 * c, y - 34 * c, 18 * c, 8 * c, 4 * c, dark, 0, 0);
    DrawBox(x + 6 * c, y - 34 * c, 18 * c, 8 * c, 4 * c, dark, 0, 0);
}
