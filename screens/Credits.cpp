/*
 * Holds the credits as an ordered list of headed sections and draws them as one page that moves
 * with the UI's scroll offset; Confirm or Back closes it. Each body is split at newlines into
 * paragraphs, and each paragraph is wrapped to 760 units. After drawing, the page's full height is
 * stored in the UI state's contentHeight. The two licence texts are kept as constants and placed
 * into sections.
 */
#include "screens/Credits.h"

#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/BuildSettings.h"

namespace {

// Newlines end paragraphs for DrawCredits. Two newlines in a row leave an empty paragraph there,
// which is drawn as a gap.
const char* const kMitText =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
    "associated documentation files (the \"Software\"), to deal in the Software without restriction, "
    "including "
    "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell "
    "copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to "
    "the "
    "following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial "
    "portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN "
    "NO "
    "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, "
    "WHETHER "
    "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR "
    "THE "
    "USE OR OTHER DEALINGS IN THE SOFTWARE.";

const char* const kBsdText =
    "Copyright (c) 2026, the Tessaron developers. All rights reserved.\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without modification, are permitted provided "
    "that the following conditions are met:\n"
    "\n"
    "1. Redistributions of source code must retain the above copyright notice, this list of conditions and "
    "the "
    "following disclaimer.\n"
    "2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions "
    "and "
    "the following disclaimer in the documentation and/or other materials provided with the distribution.\n"
    "3. Neither the name of the copyright holder nor the names of its contributors may be used to endorse or "
    "promote products derived from this software without specific prior written permission.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR "
    "IMPLIED "
    "WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A "
    "PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR "
    "ANY "
    "DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED "
    "TO, "
    "PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) "
    "HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT "
    "(INCLUDING "
    "NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE "
    "POSSIBILITY OF SUCH DAMAGE.";

}  // namespace

const std::vector<CreditsSection>& CreditsSections() {
    // Built on the first call and drawn in this order. The libretro body is made a std::string
    // first because two plain character pointers cannot be joined with +.
    static const std::vector<CreditsSection> sections = {
        {"TESSARON",
         "A catalog of downloadable pixel-art games for the Pixon32 virtual console.\n"
         "Made by the Tessaron team  \xC2\xB7  https://tessaron.games"},
        {"GAMES",
         "Brick Bloom: knock out walls of glowing bricks with a bouncing ball; the best scores stay on the "
         "memory card.\n"
         "Rock Drift: steer a tiny ship through a nebula of tumbling rocks that split when hit.\n"
         "Serpent Arena: one to four snakes share a walled garden; the last one moving wins.\n"
         "The demo games are made by the Tessaron team and ship with their source."},
        {"PIXON32",
         "Pixon32 is a 32-bit virtual console with its own processor, graphics and sound chips, four "
         "gamepads "
         "and a memory card. Tessaron carries its own core and BIOS for it, so every game runs without any "
         "other "
         "software."},
        {"PIXON32 LICENSE (3-CLAUSE BSD)", kBsdText},
        {"LIBRETRO API",
         std::string("The libretro API is Copyright (C) 2010-2024 the libretro team, published under the MIT "
                     "licence:\n\n") +
             kMitText},
        {"LIBRARIES",
         "SDL2: Copyright (C) 1997-2023 Sam Lantinga; zlib licence.\n"
         "stb (stb_image, stb_truetype): Sean Barrett; public domain or MIT licence.\n"
         "zlib: Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler; zlib licence.\n"
         "QR Code generator library: Copyright (c) Project Nayuki; MIT licence.\n"
         "libcurl: Copyright (c) 1996-2023 Daniel Stenberg and contributors; curl licence (MIT style).\n"
         "OpenSSL: Copyright (c) 1998-2023 The OpenSSL Project Authors; Apache License 2.0.\n"
         "Inter typeface: Copyright (c) 2016 The Inter Project Authors (Rasmus Andersson); SIL Open Font "
         "License 1.1.\n"
         "DejaVu fonts: Copyright (c) 2003 Bitstream, Inc. and the DejaVu changes in the public domain; "
         "Bitstream Vera Fonts licence."},
    };
    return sections;
}

void DrawCredits() {
    UiState& ui = Ui();
    // Every y below subtracts s, so the whole page moves up as the offset grows.
    const float s = ui.scrollOffset;
    DrawBox(0, 0, 1024, 576, 0, 0xFF0C0B16, 0, 0);

    const Texture& logo = LogoTexture();
    // A texture with no name or a zero height skips the logo. The height check also keeps the
    // width computation from dividing by zero.
    if (logo.name != 0 && logo.height > 0) {
        // The width keeps the logo's aspect at a height of 40: a 200 by 50 logo is drawn 160 wide.
        DrawImage(logo, 72, 40 - s, logo.width * 40.0f / logo.height, 40, 0, false, 1);
    }
    DrawText(std::string("Credits  \xC2\xB7  version ") + util::build::kVersion, 72, 92 - s, 13,
             colours::kSecondary, false);

    float y = 110 - s;
    for (const CreditsSection& section : CreditsSections()) {
        // Each section gets 28 units above its heading and 24 below it before the body starts.
        y += 28;
        DrawText(section.heading, 72, y, 13, colours::kPrimaryFocused, true);
        y += 24;
        size_t start = 0;
        // Splits the body at each newline. The last piece runs to the end of the body, so a body
        // without newlines is one paragraph, and a body ending in a newline adds a final gap.
        while (true) {
            const size_t end = section.body.find('\n', start);
            const std::string paragraph =
                section.body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // An empty piece comes from two newlines in a row and adds less space than a line.
            // Text, two newlines, then text gives a line, a 12.15 gap, then another line.
            if (paragraph.empty()) {
                y += 12.15f;
            } else {
                // Each wrapped line moves y down 20.25 units.
                for (const std::string& line : WrapText(paragraph, 15, false, 760, 40)) {
                    DrawText(line, 72, y, 15, colours::kText, false);
                    y += 20.25f;
                }
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    DrawText("\xE2\x96\xB2 \xE2\x96\xBC  scroll     Esc / B  return", 72, y + 24, 12, colours::kSecondary,
             false);
    // Adding s back undoes the scroll, so the height does not depend on the offset. If the footer
    // lands at y + 24 = 780 with s = 100, the height is 780 + 100 + 48 = 928, the same as at s = 0
    // with the footer at 880.
    ui.contentHeight = y + 24 + s + 48;
}

void NavigateCredits(NavAction action) {
    // Each step moves 140 units. Actions other than these four are ignored.
    if (action == NavAction::Up) ScrollBy(-140);
    if (action == NavAction::Down) ScrollBy(140);
    if (action == NavAction::Confirm || action == NavAction::Back) CloseOverlay();
}
