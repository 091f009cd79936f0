/*
 * Exercises the console GPU through its port interface, with a fixture that swaps the renderer
 * hooks for recorders so each test can check the hook calls and the quad vertices the GPU sends
 * out. Tests set registers with WritePort, read them back with ReadPort and start work by writing
 * the Command port. Drawing uses the selected texture's current region, its hotspot and the
 * position, scale and angle registers. The tests cover the reset state, quad geometry and texel
 * coordinates, the per-frame pixel budget, register clamping and rejection, and the per-texture
 * region tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;
namespace Port = P32::GPUPort;
namespace Command = P32::GPUCommand;

namespace {

// Copy of one DrawQuad vertex array: four corners of x, y, u, v in that order. The tests treat
// corners 0 and 1 as the top edge and corner 2 as bottom-left.
struct Quad {
    float v[16];
    float X(int corner) const { return v[corner * 4]; }
    float Y(int corner) const { return v[corner * 4 + 1]; }
    float U(int corner) const { return v[corner * 4 + 2]; }
    float V(int corner) const { return v[corner * 4 + 3]; }
};

class Gpu : public ::testing::Test {
protected:
    // Ordered text log of every hook call, so tests can check both which calls happened and their
    // arguments.
    std::vector<std::string> calls;
    std::vector<Quad> quads;
    P32::P32Console console;
    // Declared after console, so console is built before this reference binds to its GPU.
    P32::P32GPU& gpu = console.GPU;

    void SetUp() override {
        P32::P32RendererHooks hooks;
        hooks.ClearScreen = [this](uint32_t color) { calls.push_back("clear " + Hex(color)); };
        hooks.DrawQuad = [this](const float* v) {
            calls.push_back("quad");
            Quad quad;
            std::copy(v, v + 16, quad.v);
            quads.push_back(quad);
        };
        hooks.SetMultiplyColor = [this](uint32_t color) { calls.push_back("multiply " + Hex(color)); };
        hooks.SetBlendMode = [this](uint32_t mode) { calls.push_back("blend " + Hex(mode)); };
        hooks.SelectTexture = [this](int32_t index) { calls.push_back("texture " + std::to_string(index)); };
        // Hooks go in before Reset so the reset's own renderer calls reach the recorders. The log
        // is then emptied so each test sees only its own calls.
        console.SetRendererHooks(hooks);
        gpu.Reset();
        calls.clear();
    }
    // Uppercase hex without leading zeros, so blend mode 0x20 is logged as "blend 20".
    static std::string Hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", value);
        return text;
    }
    // A rejected port fails the test. Tests that expect a rejection call gpu.WritePort directly
    // instead.
    void Write(uint32_t port, uint32_t value) { EXPECT_TRUE(gpu.WritePort(port, value)) << port; }
    void WriteFloat(uint32_t port, float value) { Write(port, Bits(value)); }
    uint32_t Read(uint32_t port) {
        uint32_t value = 0;
        EXPECT_TRUE(gpu.ReadPort(port, value)) << port;
        return value;
    }
    // Writes into the current region slot of the selected texture's table, as
    // TexturesSelectTheirOwnRegionTables shows.
    void SetRegion(int minX, int minY, int maxX, int maxY, int hotX = 0, int hotY = 0) {
        Write(Port::MinX, static_cast<uint32_t>(minX));
        Write(Port::MinY, static_cast<uint32_t>(minY));
        Write(Port::MaxX, static_cast<uint32_t>(maxX));
        Write(Port::MaxY, static_cast<uint32_t>(maxY));
        Write(Port::HotspotX, static_cast<uint32_t>(hotX));
        Write(Port::HotspotY, static_cast<uint32_t>(hotY));
    }
    // Read as signed because an overrun leaves the budget at -1.
    int32_t Budget() { return static_cast<int32_t>(Read(Port::PixelBudget)); }
};

TEST_F(Gpu, ResetRestoresRegistersAndRenderer) {
    gpu.Reset();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"texture -1", "multiply FFFFFFFF", "blend 20", "clear FF000000"}));
    // 2073600 is nine full-texture draws at 230400 each, which BudgetRunsOutForTheRestOfTheFrame
    // relies on.
    EXPECT_EQ(Budget(), 2073600);
    EXPECT_EQ(Read(Port::ClearColor), 0xFF000000u);
    EXPECT_EQ(Read(Port::TextureIndex), 0xFFFFFFFFu);
    EXPECT_EQ(Float(Read(Port::ScaleX)), 1.0f);
    SetRegion(1, 2, 3, 4);
    gpu.Reset();
    // Reset also clears region registers written before it.
    EXPECT_EQ(Read(Port::MaxY), 0u);
}

TEST_F(Gpu, UnscaledDrawPlacesTheHotspotOnTheDrawingPosition) {
    SetRegion(2, 3, 2, 3, 2, 3);
    Write(Port::DrawX, 10);
    Write(Port::DrawY, 20);
    Write(Port::Command, Command::Draw);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(Budget(), 2073600 - 1);
    // A one-texel region spans one pixel from position minus hotspot, (2 - 2 + 10, 3 - 3 + 20).
    // Its u and v sit on the texel center, 2.5 and 3.5 over 1024, on every corner.
    const float expected[16] = {10, 20, 2.5f / 1024, 3.5f / 1024, 11, 20, 2.5f / 1024, 3.5f / 1024,
                                10, 21, 2.5f / 1024, 3.5f / 1024, 11, 21, 2.5f / 1024, 3.5f / 1024};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(quads[0].v[i], expected[i]) << i;

    // A 10 x 4 region with its hotspot in the middle; min above max mirrors.
    SetRegion(10, 0, 1, 3, 5, 2);
    Write(Port::DrawX, 100);
    Write(Port::DrawY, 50);
    Write(Port::Command, Command::Draw);
    const Quad& quad = quads[1];
    EXPECT_EQ(quad.X(0), 105.0f);  // 10 - 5 + 100
    EXPECT_EQ(quad.X(1), 115.0f);  // + width 10
    // Rows 0 to 3 give a height of 4, and the top is 0 - 2 + 50.
    EXPECT_EQ(quad.Y(0), 48.0f);
    EXPECT_EQ(quad.Y(2), 52.0f);
    // Corner 0 takes min X's texel center and corner 1 takes max X's, so a min above max gives a
    // falling U, which mirrors the image.
    EXPECT_EQ(quad.U(0), 10.5f / 1024);
    EXPECT_EQ(quad.U(1), 1.5f / 1024);
    EXPECT_GT(quad.U(0), quad.U(1));
}

// The expected costs fit the covered area capped at 230400, times 1.15 when scaled, 1.25 when
// rotated and 1.4 for both, rounded down. For example, 200 x 200 scaled costs 46000, 3 x 3 rotated
// gives 11.25 and so 11, and 4096 squared scaled is capped to 264960.
TEST_F(Gpu, CostsFollowTheCoveredArea) {
    struct Case {
        const char* name;
        int maxX, maxY;
        uint32_t command;
        float scaleX, scaleY;
        int32_t cost;
    } cases[] = {
        {"1 pixel", 0, 0, Command::Draw, 1, 1, 1},
        {"full texture", 1023, 1023, Command::Draw, 1, 1, 230400},
        {"full texture rotated", 1023, 1023, Command::DrawRotated, 1, 1, 288000},
        {"100 square scaled twice", 99, 99, Command::DrawScaled, 2, 2, 46000},
        {"100 square halved and rotated", 99, 99, Command::DrawScaledRotated, 0.5f, 0.5f, 3500},
        {"mirrored scale counts its size", 99, 9, Command::DrawScaled, -1, 1, 1150},
        {"scaled past the screen", 1023, 1023, Command::DrawScaled, 4, 4, 264960},
        {"scale zero is free", 99, 99, Command::DrawScaled, 0, 1, 0},
        {"rotated 3 x 3", 2, 2, Command::DrawRotated, 1, 1, 11},
    };
    for (const Case& test : cases) {
        // Refilled without a reset, so each reading measures only that case's command from a full
        // budget.
        gpu.RefillPixelBudget();
        SetRegion(0, 0, test.maxX, test.maxY);
        WriteFloat(Port::ScaleX, test.scaleX);
        WriteFloat(Port::ScaleY, test.scaleY);
        Write(Port::Command, test.command);
        EXPECT_EQ(Budget(), 2073600 - test.cost) << test.name;
    }
}

TEST_F(Gpu, BudgetRunsOutForTheRestOfTheFrame) {
    SetRegion(0, 0, 1023, 1023);
    for (int i = 0; i < 9; ++i) Write(Port::Command, Command::Draw);
    EXPECT_EQ(Budget(), 0);
    EXPECT_EQ(quads.size(), 9u);
    // The tenth draw does not fit: it is refused, nothing is drawn, and the budget drops to -1
    // instead of by the draw's cost.
    Write(Port::Command, Command::Draw);
    EXPECT_EQ(Budget(), -1);
    SetRegion(0, 0, 0, 0);
    Write(Port::Command, Command::Draw);
    // At -1 even a one-pixel draw and a clear are refused, and the budget stays at -1 until the
    // refill.
    Write(Port::Command, Command::Clear);
    EXPECT_EQ(Budget(), -1);
    EXPECT_EQ(quads.size(), 9u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear FF000000"), 0);

    gpu.RefillPixelBudget();
    Write(Port::ClearColor, 0x80112233);
    Write(Port::Command, Command::Clear);
    EXPECT_EQ(calls.back(), "clear 80112233");
    // A clear costs 115200, half a full-texture draw.
    EXPECT_EQ(Budget(), 2073600 - 115200);
    // A clear that fits exactly is drawn; the next one is refused like a draw.
    SetRegion(0, 0, 1023, 1023);
    for (int i = 0; i < 8; ++i) Write(Port::Command, Command::Draw);
    // 2073600 - 115200 - 8 x 230400 leaves 115200.
    EXPECT_EQ(Budget(), 115200);
    Write(Port::Command, Command::Clear);
    EXPECT_EQ(Budget(), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear 80112233"), 2);
    Write(Port::Command, Command::Clear);
    EXPECT_EQ(Budget(), -1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear 80112233"), 2);
    Write(Port::Command, 0x15);  // unknown commands are accepted and ignored
}

TEST_F(Gpu, ScaledDrawsWidenTextureCoordinatesAndMirror) {
    SetRegion(0, 0, 9, 9);
    Write(Port::DrawX, 100);
    WriteFloat(Port::ScaleX, 2);
    WriteFloat(Port::ScaleY, 1);
    Write(Port::Command, Command::DrawScaled);
    Quad quad = quads.back();
    EXPECT_EQ(quad.X(0), 100.0f);
    EXPECT_EQ(quad.X(1), 120.0f);
    EXPECT_EQ(quad.U(0), 0.25f / 1024);  // d = 0.5 - 1 / (2 * 2)
    // 9.75 is 10 - 0.25: the far edge is pulled in by the same d.
    EXPECT_EQ(quad.U(1), 9.75f / 1024);
    EXPECT_EQ(quad.V(0), 0.5f / 1024);  // not magnified: unchanged

    WriteFloat(Port::ScaleX, -1);
    Write(Port::Command, Command::DrawScaled);
    quad = quads.back();
    EXPECT_EQ(quad.X(0), 101.0f);  // mirrored around the position, one pixel to the right
    EXPECT_EQ(quad.X(1), 91.0f);
    // DrawY has not been written since SetUp's reset, so it is still 0.
    EXPECT_EQ(quad.Y(0), 0.0f);

    // Rotated and scaled: no one-pixel shift.
    WriteFloat(Port::Angle, 0);
    // Keeps the earlier x scale of -1. With Angle 0 this is a plain mirror from 100 down to 90.
    Write(Port::Command, Command::DrawScaledRotated);
    quad = quads.back();
    EXPECT_EQ(quad.X(0), 100.0f);
    EXPECT_EQ(quad.X(1), 90.0f);
}

TEST_F(Gpu, RotationTurnsAroundTheHotspot) {
    SetRegion(0, 0, 1, 1, 0, 0);
    Write(Port::DrawX, 50);
    Write(Port::DrawY, 60);
    // The float closest to pi/2. EXPECT_NEAR absorbs the small cosine left over. Each offset (x,
    // y) turns to (-y, x).
    WriteFloat(Port::Angle, 1.57079637f);
    Write(Port::Command, Command::DrawRotated);
    const Quad& quad = quads.back();
    EXPECT_NEAR(quad.X(0), 50, 1e-5);
    EXPECT_NEAR(quad.X(1), 50, 1e-5);  // (2, 0) turns to (0, 2)
    EXPECT_NEAR(quad.Y(1), 62, 1e-5);
    EXPECT_NEAR(quad.X(2), 48, 1e-5);  // (0, 2) turns to (-2, 0)
    EXPECT_NEAR(quad.Y(2), 60, 1e-5);
}

TEST_F(Gpu, RegisterWriteRules) {
    struct Case {
        const char* name;
        uint32_t port, written, stored;
    } cases[] = {
        {"DrawX low", Port::DrawX, static_cast<uint32_t>(-5000), static_cast<uint32_t>(-1000)},
        {"DrawX high", Port::DrawX, 5000, 1640},
        {"DrawY high", Port::DrawY, 5000, 1360},
        {"ScaleX NaN ignored", Port::ScaleX, 0x7FC00000, Bits(1.0f)},
        {"ScaleX infinity ignored", Port::ScaleX, 0xFF800000, Bits(1.0f)},
        {"ScaleX high", Port::ScaleX, Bits(5000.0f), Bits(1024.0f)},
        {"ScaleY low", Port::ScaleY, Bits(-5000.0f), Bits(-1024.0f)},
        {"Angle", Port::Angle, Bits(2000.0f), Bits(1024.0f)},
        {"MinX negative", Port::MinX, static_cast<uint32_t>(-5), 0},
        {"MaxY high", Port::MaxY, 5000, 1023},
        {"HotspotX low", Port::HotspotX, static_cast<uint32_t>(-5000), static_cast<uint32_t>(-1024)},
        {"HotspotY high", Port::HotspotY, 5000, 2047},
        {"BlendMode add", Port::BlendMode, 0x21, 0x21},
        {"BlendMode other ignored", Port::BlendMode, 0x23, 0x20},
        {"RegionIndex 4095", Port::RegionIndex, 4095, 4095},
        {"RegionIndex 4096 ignored", Port::RegionIndex, 4096, 0},
        {"TextureIndex without cartridge ignored", Port::TextureIndex, 0, 0xFFFFFFFF},
        {"ClearColor", Port::ClearColor, 0x12345678, 0x12345678},
    };
    for (const Case& test : cases) {
        // Reset before each case, so a write that is ignored leaves the reset value: scale 1.0,
        // region index 0, blend 0x20, texture -1 read as 0xFFFFFFFF.
        gpu.Reset();
        Write(test.port, test.written);
        EXPECT_EQ(Read(test.port), test.stored) << test.name;
    }
    uint32_t value = 0;
    // Command is write-only, PixelBudget is read-only, and port 18 is refused both ways. Raw calls
    // are used here because Write and Read would fail the test.
    EXPECT_FALSE(gpu.ReadPort(Port::Command, value));
    EXPECT_FALSE(gpu.WritePort(Port::PixelBudget, 5));
    EXPECT_FALSE(gpu.ReadPort(18, value));
    EXPECT_FALSE(gpu.WritePort(18, 0));

    calls.clear();
    // Accepted MultiplyColor and BlendMode writes reach the hooks at once. The rejected mode 0x19
    // sends nothing.
    Write(Port::MultiplyColor, 0x80FFFFFF);
    Write(Port::BlendMode, 0x22);
    Write(Port::BlendMode, 0x19);
    EXPECT_EQ(calls, (std::vector<std::string>{"multiply 80FFFFFF", "blend 22"}));
}

TEST_F(Gpu, TexturesSelectTheirOwnRegionTables) {
    // 257 textures are refused with an exception. A count of 3 then allows indices 0 to 2 and -1.
    EXPECT_THROW(gpu.SetCartridgeTextureCount(257), std::runtime_error);
    gpu.SetCartridgeTextureCount(3);
    Write(Port::RegionIndex, 7);
    SetRegion(1, 1, 5, 5);
    // Selecting a texture keeps the region index but reloads the region registers from that
    // texture's own table.
    Write(Port::TextureIndex, 2);
    EXPECT_EQ(calls.back(), "texture 2");
    EXPECT_EQ(Read(Port::RegionIndex), 7u);
    EXPECT_EQ(Read(Port::MaxX), 0u);  // region 7 of texture 2
    SetRegion(2, 2, 9, 9);
    Write(Port::TextureIndex, 3);  // beyond the cartridge: ignored
    EXPECT_EQ(Read(Port::TextureIndex), 2u);
    Write(Port::TextureIndex, static_cast<uint32_t>(-2));
    EXPECT_EQ(Read(Port::TextureIndex), 2u);
    Write(Port::TextureIndex, static_cast<uint32_t>(-1));
    // Texture -1's region 7 still holds the 1, 1, 5, 5 written before the switch, so each texture
    // keeps its own table.
    EXPECT_EQ(Read(Port::MaxX), 5u);
    Write(Port::RegionIndex, 0);
    EXPECT_EQ(Read(Port::MaxX), 0u);

    // Restoring registers directly, as a saved state does, then reselecting.
    gpu.TextureIndex = 2;
    gpu.RegionIndex = 7;
    gpu.SelectRegionFromRegisters();
    EXPECT_EQ(Read(Port::MaxX), 9u);
    gpu.UnloadCartridgeTextures();
    EXPECT_EQ(gpu.CartridgeTextureCount, 0u);
}

}  // namespace
