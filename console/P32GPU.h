// The graphics device (ports 0x200-0x2FF). It keeps the region tables and drawing registers,
// charges each command to a per-frame pixel budget and hands textured quads to a renderer
// through hooks its owner sets; it never touches pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "console/P32Architecture.h"
#include "console/P32Interfaces.h"
#include "console/P32Messages.h"

namespace P32 {

// How the console reaches a renderer. Colors are 0xAABBGGRR (red in bits 0-7); texture -1
// is the BIOS texture, 0-255 the cartridge's. Unset hooks are skipped.
struct P32RendererHooks {
    std::function<void(uint32_t color)> ClearScreen;
    // 16 floats: V0 (left, top), V1 (right, top), V2 (left, bottom), V3 (right, bottom), each
    // x, y in screen pixels then u, v in 0..1 texture units.
    std::function<void(const float* vertices)> DrawQuad;
    std::function<void(uint32_t color)> SetMultiplyColor;
    std::function<void(uint32_t mode)> SetBlendMode;
    std::function<void(int32_t texture)> SelectTexture;
    // 1024 x 1024 pixels, 4 bytes each (red, green, blue, alpha), top row first.
    std::function<void(int32_t texture, const uint8_t* pixels)> LoadTexture;
    std::function<void(int32_t texture)> UnloadTexture;  // used with -1
    std::function<void()> UnloadAllCartridgeTextures;    // 0 to 255
};

// Six signed values in this order, in texels.
struct P32GPURegion {
    int32_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0, HotspotX = 0, HotspotY = 0;

    template <P32StateWalk Walk>
    constexpr void Transfer(Walk& walk) {
        walk.Fields(MinX, MinY, MaxX, MaxY, HotspotX, HotspotY);
    }
};

class P32GPU : public PixonControlInterface {
public:
    static constexpr int32_t ScreenWidth = Screen::Width;
    static constexpr int32_t ScreenHeight = Screen::Height;
    static constexpr int32_t RegionsPerTexture = 4096;
    static constexpr int32_t MaxCartridgeTextures = RomLimits::CartridgeTextures;
    static constexpr int32_t FullBudget = 2073600;  // nine full screens

    int32_t PixelBudget = FullBudget;
    uint32_t ClearColor = 0xFF000000;
    uint32_t MultiplyColor = 0xFFFFFFFF;
    uint32_t BlendMode = GPUBlend::Alpha;
    int32_t TextureIndex = -1;
    uint32_t RegionIndex = 0;
    int32_t DrawX = 0, DrawY = 0;
    float ScaleX = 1.0f, ScaleY = 1.0f, Angle = 0.0f;
    uint32_t CartridgeTextureCount = 0;

    std::vector<P32GPURegion> BiosRegions;       // 4096
    std::vector<P32GPURegion> CartridgeRegions;  // 256 tables of 4096, texture t at t * 4096

    P32GPU(const P32RendererHooks& hooks, const P32Messages& messages);

    void Reset();
    void RefillPixelBudget() { PixelBudget = FullBudget; }
    void SetCartridgeTextureCount(uint32_t count);  // above 256 fails
    void UnloadCartridgeTextures();
    // Points the selected region at TextureIndex/RegionIndex again (after a state restore).
    void SelectRegionFromRegisters();
    const P32GPURegion& SelectedRegion() const { return *Region; }

    // The registers, then the BIOS texture's regions and those of the first
    // `cartridgeTextures` cartridge textures. After reading, SelectRegionFromRegisters.
    template <P32StateWalk Walk>
    void Transfer(Walk& walk, uint32_t cartridgeTextures) {
        walk.Unused();
        walk.Fields(PixelBudget, ClearColor, MultiplyColor, BlendMode, TextureIndex, RegionIndex, DrawX,
                    DrawY, ScaleX, ScaleY, Angle);
        for (P32GPURegion& region : BiosRegions) region.Transfer(walk);
        const size_t cartridgeRegions = size_t{cartridgeTextures} * RegionsPerTexture;
        for (size_t i = 0; i < cartridgeRegions && i < CartridgeRegions.size(); ++i)
            CartridgeRegions[i].Transfer(walk);
    }

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;

private:
    void RunCommand(uint32_t command);
    void Clear();
    void Draw(bool scaled, bool rotated);
    P32GPURegion* RegionTable(int32_t texture);

    const P32RendererHooks& Hooks;
    const P32Messages& Messages;
    P32GPURegion* Table;   // the selected texture's regions
    P32GPURegion* Region;  // the selected region
};

}  // namespace P32
