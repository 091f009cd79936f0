// Where everything sits in the BIOS texture. The texture generator draws by these numbers and
// the tests read the screens back with them; the assembly repeats them in
// games/include/text.asm (font, white texel) and bios/bios.asm (logo, icons).
#pragma once

namespace BiosTexture {

constexpr int Width = 256;
constexpr int Height = 192;

// Printable ASCII 32 to 126 in 8 x 16 cells, 16 to a row, from the top-left corner.
constexpr int CellWidth = 8;
constexpr int CellHeight = 16;
constexpr int Columns = 16;
constexpr int FirstChar = 32;
constexpr int LastChar = 126;

// A 4 x 4 opaque white block; drawing its inner texel (WhiteX + 1, WhiteY + 1) scaled fills
// rectangles without touching neighbouring texels.
constexpr int WhiteX = 128;
constexpr int WhiteY = 0;

// 32 x 32 icons.
constexpr int IconSize = 32;
constexpr int CartridgeX = 160;
constexpr int CartridgeY = 0;
constexpr int ErrorX = 192;
constexpr int ErrorY = 0;

// The PIXON32 word mark: seven 5 x 7 letters of 6-pixel blocks, one block apart.
constexpr int LogoX = 0;
constexpr int LogoY = 128;
constexpr int LogoBlock = 6;
constexpr int LogoWidth = (7 * 5 + 6) * LogoBlock;  // 246
constexpr int LogoHeight = 7 * LogoBlock;           // 42

}  // namespace BiosTexture
