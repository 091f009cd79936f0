/*
 * Emulates the graphics device's registers and commands without touching pixels. WritePort clamps
 * or range-checks each value, passes color, blend and texture changes to the renderer hooks, and
 * runs a command when one is written to the Command port; ReadPort returns the registers and the
 * selected region's six fields. The Table and Region pointers cache the selected texture's region
 * table and the selected region, so SelectRegionFromRegisters must run whenever TextureIndex or
 * RegionIndex change outside WritePort. Clear and Draw charge their cost to PixelBudget, and a
 * charge that would overdraw sets it to -1, which blocks every later command until
 * RefillPixelBudget. Draw turns the selected region, hotspot, scale, angle and drawing position
 * into a 16-float quad for DrawQuad.
 */
#include "console/P32GPU.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace P32 {

// Reset zeroes both region vectors byte by byte, which is only defined for a trivially copyable
// type.
static_assert(std::is_trivially_copyable_v<P32GPURegion>, "regions are cleared with memset");

namespace {

// The unsigned port value is reinterpreted as signed before clamping, so 0xFFFFFFFF counts as -1;
// written to DrawX it stays -1, while 0x80000000 becomes the low bound.
int32_t ClampInt(uint32_t value, int32_t low, int32_t high) {
    return std::clamp(static_cast<int32_t>(value), low, high);
}

// Scale and angle writes: NaN and infinities are dropped, the rest kept in range.
void StoreFloat(float& target, uint32_t bits) {
    // A non-finite write leaves the register at its old value; 5000.0 is stored as 1024.0 and -3.5
    // as -3.5.
    const float value = std::bit_cast<float>(bits);
    if (std::isfinite(value)) target = std::clamp(value, -1024.0f, 1024.0f);
}

// The texture-coordinate widening for one axis scaled up by |scale| > 1.
void WidenForScale(float& low, float& high, float scale) {
    const float magnitude = fabsf(scale);
    // Magnitudes of 1 or less, and NaN (the comparison is false), leave the coordinates untouched.
    if (!(magnitude > 1.0f)) return;
    // The widening grows towards half a texel as the scale grows: 0.25 at scale 2, 0.375 at scale
    // 4.
    const float d = static_cast<float>(0.5 - 1.0 / (2.0 * static_cast<double>(magnitude)));
    // Both branches move each end outward; a mirrored axis (high below low), and equal ends, take
    // the second branch so the widening follows the mirrored direction.
    if (high > low) {
        low -= d;
        high += d;
    } else {
        low += d;
        high -= d;
    }
}

}  // namespace

// The registers start on BIOS region 0, matching TextureIndex -1 and RegionIndex 0. Hooks and
// Messages are kept as references, so both objects must outlive the GPU.
P32GPU::P32GPU(const P32RendererHooks& hooks, const P32Messages& messages)
    : BiosRegions(RegionsPerTexture),
      CartridgeRegions(static_cast<size_t>(MaxCartridgeTextures) * RegionsPerTexture),
      Hooks(hooks),
      Messages(messages),
      Table(BiosRegions.data()),
      Region(BiosRegions.data()) {}

// Any index outside the cartridge range, -1 included, selects the BIOS table; texture 3 starts at
// region 3 * 4096 = 12288 of CartridgeRegions.
P32GPURegion* P32GPU::RegionTable(int32_t texture) {
    if (texture < 0 || texture >= MaxCartridgeTextures) return BiosRegions.data();
    return CartridgeRegions.data() + static_cast<size_t>(texture) * RegionsPerTexture;
}

void P32GPU::SelectRegionFromRegisters() {
    Table = RegionTable(TextureIndex);
    // The modulo keeps a restored RegionIndex inside the table: 4100 selects region 4.
    Region = Table + (RegionIndex % RegionsPerTexture);
}

// The register defaults match the member initializers; the three hooks bring the renderer in line
// with them. CartridgeTextureCount is left as it is, so loaded cartridge textures stay selectable
// after a reset.
void P32GPU::Reset() {
    PixelBudget = FullBudget;
    ClearColor = 0xFF000000;
    MultiplyColor = 0xFFFFFFFF;
    BlendMode = GPUBlend::Alpha;
    TextureIndex = -1;
    RegionIndex = 0;
    DrawX = DrawY = 0;
    ScaleX = ScaleY = 1.0f;
    Angle = 0.0f;
    if (Hooks.SelectTexture) Hooks.SelectTexture(-1);
    if (Hooks.SetMultiplyColor) Hooks.SetMultiplyColor(MultiplyColor);
    if (Hooks.SetBlendMode) Hooks.SetBlendMode(BlendMode);
    // Must follow the TextureIndex and RegionIndex reset, or Table and Region would keep pointing
    // at the previous selection.
    SelectRegionFromRegisters();
    // 24 MiB of plain integers, all zero: one memset each.
    std::memset(static_cast<void*>(BiosRegions.data()), 0, BiosRegions.size() * sizeof(P32GPURegion));
    std::memset(static_cast<void*>(CartridgeRegions.data()), 0,
                CartridgeRegions.size() * sizeof(P32GPURegion));
    // The power-on clear is free.
    if (Hooks.ClearScreen) Hooks.ClearScreen(ClearColor);
}

void P32GPU::SetCartridgeTextureCount(uint32_t count) {
    // The stored count is the bound WritePort checks TextureIndex writes against.
    if (count > static_cast<uint32_t>(MaxCartridgeTextures))
        Messages.Fail("Attempting to insert too many cartridge textures");
    CartridgeTextureCount = count;
}

void P32GPU::UnloadCartridgeTextures() {
    // Afterwards only -1 is accepted as a TextureIndex write; the current TextureIndex and the
    // cartridge region tables are not touched.
    CartridgeTextureCount = 0;
    if (Hooks.UnloadAllCartridgeTextures) Hooks.UnloadAllCartridgeTextures();
}

// Signed registers come back as their two's-complement bits (TextureIndex -1 reads 0xFFFFFFFF) and
// the float registers as raw IEEE bits. Region fields come from the currently selected region.
bool P32GPU::ReadPort(uint32_t localPort, uint32_t& value) {
    switch (localPort) {
        case GPUPort::PixelBudget:
            value = static_cast<uint32_t>(PixelBudget);
            return true;
        case GPUPort::ClearColor:
            value = ClearColor;
            return true;
        case GPUPort::MultiplyColor:
            value = MultiplyColor;
            return true;
        case GPUPort::BlendMode:
            value = BlendMode;
            return true;
        case GPUPort::TextureIndex:
            value = static_cast<uint32_t>(TextureIndex);
            return true;
        case GPUPort::RegionIndex:
            value = RegionIndex;
            return true;
        case GPUPort::DrawX:
            value = static_cast<uint32_t>(DrawX);
            return true;
        case GPUPort::DrawY:
            value = static_cast<uint32_t>(DrawY);
            return true;
        case GPUPort::ScaleX:
            value = std::bit_cast<uint32_t>(ScaleX);
            return true;
        case GPUPort::ScaleY:
            value = std::bit_cast<uint32_t>(ScaleY);
            return true;
        case GPUPort::Angle:
            value = std::bit_cast<uint32_t>(Angle);
            return true;
        case GPUPort::MinX:
            value = static_cast<uint32_t>(Region->MinX);
            return true;
        case GPUPort::MinY:
            value = static_cast<uint32_t>(Region->MinY);
            return true;
        case GPUPort::MaxX:
            value = static_cast<uint32_t>(Region->MaxX);
            return true;
        case GPUPort::MaxY:
            value = static_cast<uint32_t>(Region->MaxY);
            return true;
        case GPUPort::HotspotX:
            value = static_cast<uint32_t>(Region->HotspotX);
            return true;
        case GPUPort::HotspotY:
            value = static_cast<uint32_t>(Region->HotspotY);
            return true;
        default:
            return false;  // Command and anything above HotspotY
    }
}

// Invalid BlendMode, TextureIndex and RegionIndex writes are dropped but still return true, so the
// bus raises no fault for them; other registers are clamped instead.
bool P32GPU::WritePort(uint32_t localPort, uint32_t value) {
    switch (localPort) {
        case GPUPort::Command:
            RunCommand(value);
            return true;
        case GPUPort::ClearColor:
            ClearColor = value;
            return true;
        case GPUPort::MultiplyColor:
            MultiplyColor = value;
            if (Hooks.SetMultiplyColor) Hooks.SetMultiplyColor(value);
            return true;
        case GPUPort::BlendMode:
            if (value >= GPUBlend::Alpha && value <= GPUBlend::Subtract) {
                BlendMode = value;
                if (Hooks.SetBlendMode) Hooks.SetBlendMode(value);
            }
            return true;
        case GPUPort::TextureIndex: {
            const int32_t texture = static_cast<int32_t>(value);
            // With three cartridge textures, -1 (written as 0xFFFFFFFF) through 2 are accepted and
            // 3 is ignored. RegionIndex is kept, so the same region number is selected in the new
            // table.
            if (texture >= -1 && texture < static_cast<int32_t>(CartridgeTextureCount)) {
                TextureIndex = texture;
                if (Hooks.SelectTexture) Hooks.SelectTexture(texture);
                SelectRegionFromRegisters();
            }
            return true;
        }
        case GPUPort::RegionIndex:
            // Only Region moves here; Table stays on the texture already selected.
            if (value < static_cast<uint32_t>(RegionsPerTexture)) {
                RegionIndex = value;
                Region = Table + value;
            }
            return true;
        case GPUPort::DrawX:
            // The drawing position may lie up to 1000 pixels outside the screen on either side.
            DrawX = ClampInt(value, -1000, Screen::Width + 1000);
            return true;
        case GPUPort::DrawY:
            DrawY = ClampInt(value, -1000, Screen::Height + 1000);
            return true;
        case GPUPort::ScaleX:
            StoreFloat(ScaleX, value);
            return true;
        case GPUPort::ScaleY:
            StoreFloat(ScaleY, value);
            return true;
        case GPUPort::Angle:
            StoreFloat(Angle, value);
            return true;
        case GPUPort::MinX:
            // Region corners are texel coordinates inside a 1024 x 1024 texture.
            Region->MinX = ClampInt(value, 0, 1023);
            return true;
        case GPUPort::MinY:
            Region->MinY = ClampInt(value, 0, 1023);
            return true;
        case GPUPort::MaxX:
            Region->MaxX = ClampInt(value, 0, 1023);
            return true;
        case GPUPort::MaxY:
            Region->MaxY = ClampInt(value, 0, 1023);
            return true;
        case GPUPort::HotspotX:
            // Hotspots may lie outside the region and outside the texture.
            Region->HotspotX = ClampInt(value, -1024, 2047);
            return true;
        case GPUPort::HotspotY:
            Region->HotspotY = ClampInt(value, -1024, 2047);
            return true;
        default:
            return false;  // PixelBudget and anything above HotspotY
    }
}

// Unknown command values are ignored without touching the budget.
void P32GPU::RunCommand(uint32_t command) {
    switch (command) {
        case GPUCommand::Clear:
            Clear();
            break;
        case GPUCommand::Draw:
            Draw(false, false);
            break;
        case GPUCommand::DrawScaled:
            Draw(true, false);
            break;
        case GPUCommand::DrawRotated:
            Draw(false, true);
            break;
        case GPUCommand::DrawScaledRotated:
            Draw(true, true);
            break;
        default:
            break;
    }
}

void P32GPU::Clear() {
    // A budget already at -1 stays exhausted: nothing is cleared until the budget is refilled.
    if (PixelBudget < 0) return;
    PixelBudget -= 115200;  // half a screen
    // With 100000 left, the charge gives -15200, which becomes -1 and the screen is not cleared;
    // with exactly 115200 left it reaches 0, the clear happens and later commands still run.
    if (PixelBudget < 0) {
        PixelBudget = -1;
        return;
    }
    if (Hooks.ClearScreen) Hooks.ClearScreen(ClearColor);
}

void P32GPU::Draw(bool scaled, bool rotated) {
    if (PixelBudget < 0) return;
    const P32GPURegion& region = *Region;
    // 64-bit: restored states may hold any region values.
    const int64_t w = std::llabs(int64_t{region.MaxX} - region.MinX) + 1;
    const int64_t h = std::llabs(int64_t{region.MaxY} - region.MinY) + 1;

    float coveredWidth, coveredHeight, factor;
    if (scaled) {
        // Capping before truncating gives the same result and stays defined for any scale.
        coveredWidth = truncf(fminf(fabsf(ScaleX) * static_cast<float>(w), float{ScreenWidth}));
        coveredHeight = truncf(fminf(fabsf(ScaleY) * static_cast<float>(h), float{ScreenHeight}));
        factor = rotated ? 1.4f : 1.15f;
    } else {
        coveredWidth = static_cast<float>(std::min<int64_t>(w, ScreenWidth));
        coveredHeight = static_cast<float>(std::min<int64_t>(h, ScreenHeight));
        factor = rotated ? 1.25f : 1.0f;
    }
    // Rotated and scaled drawing costs more than the pixels it covers.
    const float product = coveredWidth * factor;
    // An unscaled, rotated 32 x 32 region costs 32 * 1.25 * 32 = 1280; unrotated it costs 1024.
    const int64_t cost = static_cast<int64_t>(product * coveredHeight);
    // An overdraw sets the budget to -1 and draws nothing, which also blocks every later command
    // this frame.
    if (int64_t{PixelBudget} - cost < 0) {
        PixelBudget = -1;
        return;
    }
    // Here cost is at most PixelBudget, so it fits in 32 bits.
    PixelBudget -= static_cast<int32_t>(cost);

    // Texel centres; a magnified draw reaches further towards the region's outer edges.
    float uLeft = static_cast<float>(region.MinX) + 0.5f, uRight = static_cast<float>(region.MaxX) + 0.5f;
    float vTop = static_cast<float>(region.MinY) + 0.5f, vBottom = static_cast<float>(region.MaxY) + 0.5f;
    if (scaled) {
        WidenForScale(uLeft, uRight, ScaleX);
        WidenForScale(vTop, vBottom, ScaleY);
    }
    // The texture is 1024 texels wide, so texel centre 511.5 becomes about 0.4995.
    constexpr float TexelsToUnits = 1.0f / 1024.0f;
    uLeft *= TexelsToUnits;
    uRight *= TexelsToUnits;
    vTop *= TexelsToUnits;
    vBottom *= TexelsToUnits;

    // Corners are placed relative to the hotspot, which becomes the origin for scaling and
    // rotation: MinX 100, HotspotX 108, w 16 gives left -8, right 8.
    const int64_t leftEdge = int64_t{region.MinX} - region.HotspotX;
    const int64_t topEdge = int64_t{region.MinY} - region.HotspotY;
    const float left = static_cast<float>(leftEdge), right = static_cast<float>(leftEdge + w);
    const float top = static_cast<float>(topEdge), bottom = static_cast<float>(topEdge + h);

    // Vertex order and layout follow the DrawQuad hook: x, y, u, v for left-top, right-top,
    // left-bottom, right-bottom.
    float quad[16] = {left, top,    uLeft, vTop,    right, top,    uRight, vTop,
                      left, bottom, uLeft, vBottom, right, bottom, uRight, vBottom};
    const float sine = rotated ? sinf(Angle) : 0.0f;
    const float cosine = rotated ? cosf(Angle) : 1.0f;
    // Each corner is scaled, then rotated about the hotspot, then moved to the drawing position;
    // this order keeps rotation around the hotspot.
    for (int corner = 0; corner < 4; ++corner) {
        float x = quad[corner * 4], y = quad[corner * 4 + 1];
        if (scaled) {
            x = x * ScaleX;
            y = y * ScaleY;
        }
        if (rotated) {
            const float turnedX = x * cosine - y * sine;
            const float turnedY = x * sine + y * cosine;
            x = turnedX;
            y = turnedY;
        }
        x += static_cast<float>(DrawX);
        y += static_cast<float>(DrawY);
        // A mirrored scale flips around the drawing position's pixel, not its left edge.
        if (scaled && !rotated) {
            // With ScaleX -1 and DrawX 50, the corner at -8 lands on 58 + 1 = 59, so the image
            // mirrors around pixel 50.
            if (ScaleX < 0.0f) x += 1.0f;
            if (ScaleY < 0.0f) y += 1.0f;
        }
        quad[corner * 4] = x;
        quad[corner * 4 + 1] = y;
    }
    if (Hooks.DrawQuad) Hooks.DrawQuad(quad);
}

}  // namespace P32
