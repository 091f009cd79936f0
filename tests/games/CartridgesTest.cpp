// All three cartridges: they survive minutes of button mashing on four pads, they carry
// their titles, and the zipped delivery holds exactly the cartridge.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/games/GameRig.h"
#include "util/Files.h"

namespace {

struct Cartridge {
    const char* name;
    const char* title;
};
const Cartridge Games[] = {{"bricks", "Brick Bloom"}, {"rocks", "Rock Drift"}, {"arena", "Serpent Arena"}};

TEST(Cartridges, SurviveMashingOnFourPads) {
    for (const Cartridge& game : Games) {
        SCOPED_TRACE(game.name);
        GameRig rig(GamePath(game.name, ".p32"));
        EXPECT_EQ(rig.Console().Cartridge.Title, game.title);
        for (unsigned pad = 1; pad < 4; ++pad) rig.Console().SetGamepadConnected(pad, true);
        ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
        // A fixed pattern that presses, holds and releases every button on every pad, with
        // Start now and then so menus and play both get their share.
        for (int frame = 0; frame < 3600; ++frame) {
            for (unsigned pad = 0; pad < 4; ++pad)
                for (unsigned button = 0; button < P32::ButtonCount; ++button) {
                    unsigned period = 7 + button * 3 + pad * 5;
                    bool held = (frame + pad * 11) % period < period / 3;
                    if (button == P32::ButtonStart) held = frame % 400 < 2;
                    rig.Hold(pad, button, held);
                }
            ASSERT_TRUE(rig.RunFrames(1)) << rig.Problem();
        }
    }
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(Cartridges, BrickBloomZipHoldsTheCartridge) {
    std::vector<uint8_t> zip, cartridge;
    ASSERT_TRUE(util::ReadFile(GamePath("bricks", ".zip"), zip));
    ASSERT_TRUE(util::ReadFile(GamePath("bricks", ".p32"), cartridge));
    // The end record, then the one central entry, then its local header and data.
    ASSERT_GE(zip.size(), 22u);
    size_t end = zip.size() - 22;
    while (end > 0 && Le32(zip, end) != 0x06054b50) --end;
    ASSERT_EQ(Le32(zip, end), 0x06054b50u);
    EXPECT_EQ(Le16(zip, end + 10), 1u);  // one entry
    size_t central = Le32(zip, end + 16);
    ASSERT_EQ(Le32(zip, central), 0x02014b50u);
    uint16_t method = Le16(zip, central + 10);
    uint32_t packed = Le32(zip, central + 20), size = Le32(zip, central + 24);
    std::string name(zip.begin() + central + 46, zip.begin() + central + 46 + Le16(zip, central + 28));
    EXPECT_EQ(name, "bricks.p32");
    EXPECT_EQ(size, cartridge.size());
    size_t local = Le32(zip, central + 42);
    ASSERT_EQ(Le32(zip, local), 0x04034b50u);
    size_t data = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
    ASSERT_LE(data + packed, zip.size());

    std::vector<uint8_t> inflated(size);
    if (method == 0) {
        std::memcpy(inflated.data(), &zip[data], size);
    } else {
        ASSERT_EQ(method, 8u);  // deflate
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = &zip[data];
        z.avail_in = packed;
        z.next_out = inflated.data();
        z.avail_out = size;
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
    }
    EXPECT_TRUE(inflated == cartridge);
}

}  // namespace
