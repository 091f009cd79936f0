/*
 * Checks the p32pack ROM layer: BuildRom turns a RomInput into file bytes or refuses it with a
 * message, ReadRomInfo parses bytes back into a RomInfo whose problem text matches what the
 * console loader reports, and FormatRomInfo prints a RomInfo. The expected bytes come from local
 * little-endian writers, so a mistake in the packer cannot cancel itself out. Cartridge() and
 * Bios() give the smallest accepted inputs, and each refusal case changes one field of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/Rom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian writers for the expected layouts, independent of the packer.
void Put(Bytes& b, const char* text) {
    // Writes the whole string without its terminator, so the 8-character signatures come out as 8
    // bytes.
    b.insert(b.end(), text, text + std::strlen(text));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, int16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    // The cast to uint16_t first keeps a negative value from spreading sign bits into the shift:
    // -1 gives FF FF.
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
}
uint32_t Get32(const Bytes& b, size_t at) {
    // The top byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted
    // 24 as an int would overflow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

p32pack::Texture Pixels(uint32_t w, uint32_t h, uint8_t fill = 0) {
    // 4 bytes per pixel; 4ull keeps the product in 64 bits for large sizes.
    return p32pack::Texture{w, h, Bytes(4ull * w * h, fill)};
}
p32pack::Sound Samples(size_t count) {
    // count is a number of stereo frames, so the vector holds two values per frame.
    return p32pack::Sound{std::vector<int16_t>(count * 2, 0)};
}

// One program word and no textures or sounds: the smallest cartridge BuildRom takes.
p32pack::RomInput Cartridge() {
    p32pack::RomInput in;
    in.title = "Demo";
    in.program = {0x12345678};
    return in;
}

// A BIOS must have exactly one texture and one sound, so this is the smallest one.
p32pack::RomInput Bios() {
    p32pack::RomInput in;
    in.kind = p32pack::RomKind::Bios;
    in.program = {0};
    in.textures = {Pixels(1, 1)};
    in.sounds = {Samples(1)};
    return in;
}

TEST(Pack, LaysOutACartridgeByteForByte) {
    p32pack::RomInput in;
    in.title = "Demo Game";
    in.consoleVersion = 1;
    in.gameVersion = 7;
    in.gameRevision = 2;
    in.program = {0x11223344, 0xAABBCCDD};
    in.textures = {p32pack::Texture{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
    in.sounds = {p32pack::Sound{{-1, 2, 300, -300, 32767, -32768}}};
    Bytes rom;
    std::string error;
    ASSERT_TRUE(p32pack::BuildRom(in, rom, error)) << error;

    // The 128-byte header places the title at 16..79, the game version at 80, the counts at 88 and
    // 92, the section offsets and sizes from 96, and 8 reserved bytes at 120.
    Bytes expected;
    Put(expected, "P32-CART");
    Put32(expected, 1);  // console version
    Put32(expected, 0);  // console revision
    Bytes title(64, 0);
    std::memcpy(title.data(), "Demo Game", 9);
    expected.insert(expected.end(), title.begin(), title.end());
    Put32(expected, 7);    // game version
    Put32(expected, 2);    // game revision
    Put32(expected, 1);    // textures
    Put32(expected, 1);    // sounds
    Put32(expected, 128);  // program offset
    Put32(expected, 20);   // program bytes: 12 + 2 words
    // Each section starts where the one before it ends: 128 + 20 = 148, then 148 + 24 = 172.
    Put32(expected, 148);  // video offset
    Put32(expected, 24);   // video bytes: 16 + 2 pixels
    Put32(expected, 172);  // audio offset
    Put32(expected, 24);   // audio bytes: 12 + 3 stereo samples
    Put32(expected, 0);    // reserved
    Put32(expected, 0);
    ASSERT_EQ(expected.size(), 128u);
    Put(expected, "P32-VBIN");
    Put32(expected, 2);
    Put32(expected, 0x11223344);
    Put32(expected, 0xAABBCCDD);
    Put(expected, "P32-VTEX");
    Put32(expected, 2);
    Put32(expected, 1);
    for (uint8_t b = 1; b <= 8; ++b) expected.push_back(b);
    Put(expected, "P32-VSND");
    Put32(expected, 3);
    // Samples are stored as interleaved signed 16-bit values, in the order given.
    for (int16_t v : {-1, 2, 300, -300, 32767, -32768}) Put16(expected, v);
    EXPECT_EQ(rom, expected);
}

// A section with no content has size 0 and the offset where the one before it ends. Here that is
// 128 + 16 = 144, which is also the end of the file.
TEST(Pack, EmptySectionsShareOneOffset) {
    Bytes rom;
    std::string error;
    ASSERT_TRUE(p32pack::BuildRom(Cartridge(), rom, error)) << error;
    ASSERT_EQ(rom.size(), 128u + 16u);
    EXPECT_EQ(Get32(rom, 104), 144u);  // video offset
    EXPECT_EQ(Get32(rom, 108), 0u);
    EXPECT_EQ(Get32(rom, 112), 144u);  // audio offset
    EXPECT_EQ(Get32(rom, 116), 0u);

    ASSERT_TRUE(p32pack::BuildRom(Bios(), rom, error)) << error;
    EXPECT_EQ(std::string(rom.begin(), rom.begin() + 8), "P32-BIOS");
    // 16 bytes of program, 16 + 4 bytes for the 1x1 texture, and 12 + 4 bytes for the one sound.
    EXPECT_EQ(rom.size(), 128u + 16u + 20u + 16u);
}

TEST(Pack, RefusesWhatTheLoadersRefuse) {
    struct Refusal {
        const char* name;
        p32pack::RomInput input;
        const char* error;
    };
    std::vector<Refusal> cases;
    auto add = [&](const char* name, p32pack::RomInput in, const char* error) {
        cases.push_back({name, std::move(in), error});
    };
    p32pack::RomInput in = Cartridge();
    in.title = std::string(64, 'x');
    // The 64-byte title field keeps a byte for the terminator, so 63 characters is the most.
    add("long title", in, "the title is 64 bytes long; at most 63 fit");
    in = Cartridge();
    in.consoleVersion = 2;
    add("console version", in, "the console accepts only version 0 or 1, revision 0");
    in = Cartridge();
    in.consoleRevision = 1;
    add("console revision", in, "the console accepts only version 0 or 1, revision 0");
    in = Cartridge();
    in.program.clear();
    // The cartridge limit of 134217728 words is 2^27; zero words are refused as well.
    add("no program", in, "the program has 0 words; a cartridge holds 1 to 134217728");
    in = Bios();
    in.program.assign(1048577, 0);
    add("BIOS program", in, "the program has 1048577 words; a BIOS holds 1 to 1048576");
    in = Bios();
    in.textures.clear();
    add("BIOS without texture", in, "a BIOS needs exactly 1 texture, not 0");
    in = Bios();
    in.sounds.push_back(Samples(1));
    add("BIOS with two sounds", in, "a BIOS needs exactly 1 sound, not 2");
    in = Bios();
    in.sounds = {Samples(1048577)};
    // The BIOS sound limit counts stereo frames, so Samples(1048577) is one frame over.
    add("BIOS sound", in, "sound 0 has 1048577 samples; a BIOS sound holds 1 to 1048576");
    in = Cartridge();
    in.textures.assign(257, Pixels(1, 1));
    add("textures", in, "257 textures are too many; a cartridge holds up to 256");
    in = Cartridge();
    in.sounds.assign(1025, Samples(1));
    add("sounds", in, "1025 sounds are too many; a cartridge holds up to 1024");
    in = Cartridge();
    in.textures = {Pixels(1, 1), p32pack::Texture{1025, 1, {}}};
    // Texture 0 passes, so the message carries index 1 of the texture that fails.
    add("wide texture", in, "texture 1 is 1025x1; textures are 1x1 up to 1024x1024 pixels");
    in = Cartridge();
    in.textures = {p32pack::Texture{4, 0, {}}};
    add("empty texture", in, "texture 0 is 4x0; textures are 1x1 up to 1024x1024 pixels");
    in = Cartridge();
    // A 2x2 texture needs 16 bytes; 15 are given.
    in.textures = {p32pack::Texture{2, 2, Bytes(15)}};
    add("short pixels", in, "texture 0 holds the wrong number of pixel bytes");
    in = Cartridge();
    in.sounds = {Samples(5), Samples(0)};
    // A sound of 5 frames passes, then sound 1 with none fails.
    add("silent sound", in, "sound 1 has 0 samples; a cartridge sound holds 1 to 268435456");

    for (const Refusal& c : cases) {
        Bytes rom;
        std::string error;
        EXPECT_FALSE(p32pack::BuildRom(c.input, rom, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }

    // The limits themselves are accepted.
    in = Cartridge();
    in.title = std::string(63, 'x');
    in.textures.assign(256, Pixels(1, 1));
    in.sounds.assign(1024, Samples(1));
    in.textures[0] = Pixels(1024, 1);
    Bytes rom;
    std::string error;
    EXPECT_TRUE(p32pack::BuildRom(in, rom, error)) << error;
}

TEST(Pack, BlankMemoryCard) {
    Bytes card = p32pack::BlankMemoryCard();
    // 1048584 bytes is the 8-byte signature plus 1048576 zero bytes.
    ASSERT_EQ(card.size(), 1048584u);
    EXPECT_EQ(std::string(card.begin(), card.begin() + 8), "P32-MEMC");
    EXPECT_TRUE(std::all_of(card.begin() + 8, card.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Pack, ReadsProgramWordFiles) {
    std::vector<uint32_t> words;
    std::string error;
    // Bytes are read little-endian, four to a word: 44 33 22 11 gives 0x11223344.
    ASSERT_TRUE(p32pack::ProgramFromBytes({0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0}, words, error));
    EXPECT_EQ(words, (std::vector<uint32_t>{0x11223344, 1}));
    EXPECT_FALSE(p32pack::ProgramFromBytes({1, 2, 3}, words, error));
    EXPECT_EQ(error, "a program file holds whole 32-bit words, at least one");
    // An empty file is refused like a partial word, since at least one word is needed.
    EXPECT_FALSE(p32pack::ProgramFromBytes({}, words, error));
}

TEST(PackInfo, ReadsBackWhatWasBuilt) {
    p32pack::RomInput in = Cartridge();
    in.gameVersion = 3;
    in.gameRevision = 4;
    in.textures = {Pixels(3, 2), Pixels(1, 5)};
    in.sounds = {Samples(44100)};
    Bytes rom;
    std::string error;
    ASSERT_TRUE(p32pack::BuildRom(in, rom, error));
    p32pack::RomInfo info;
    ASSERT_TRUE(p32pack::ReadRomInfo(rom, info));
    EXPECT_EQ(info.problem, "");
    EXPECT_EQ(info.signature, "P32-CART");
    EXPECT_EQ(info.title, "Demo");
    EXPECT_EQ(info.programWords, 1u);
    EXPECT_EQ(info.textureSizes, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 2}, {1, 5}}));
    EXPECT_EQ(info.soundSamples, (std::vector<uint32_t>{44100}));
    // The numbers follow the layout: the video section holds (16 + 3*2*4) + (16 + 1*5*4) = 76
    // bytes and starts at 144, audio starts at 144 + 76 = 220 with 12 + 44100*4 = 176412 bytes,
    // and the file ends at 220 + 176412 = 176632. 44100 samples at 44100 per second make 1 second.
    EXPECT_EQ(p32pack::FormatRomInfo(info),
              "Signature: P32-CART (cartridge)\n"
              "Title: \"Demo\"\n"
              "Console version: 1, revision 0\n"
              "Game version: 3, revision 4\n"
              "Program section: offset 128, 16 bytes, 1 words\n"
              "Video section: offset 144, 76 bytes, 2 textures\n"
              "  texture 0: 3 x 2 pixels\n"
              "  texture 1: 1 x 5 pixels\n"
              "Audio section: offset 220, 176412 bytes, 1 sounds\n"
              "  sound 0: 44100 samples (1.000000 seconds)\n"
              "File size: 176632 bytes\n"
              "The console accepts this file.\n");
}

// Each case damages one field of a valid file and expects the console's own message, or p32pack's
// message when the data would run past the end of the file.
TEST(PackInfo, ReportsWhatTheConsoleWouldSay) {
    Bytes cart, bios;
    std::string error;
    p32pack::RomInput in = Cartridge();
    in.textures = {Pixels(2, 2)};
    in.sounds = {Samples(2)};
    ASSERT_TRUE(p32pack::BuildRom(in, cart, error));
    ASSERT_TRUE(p32pack::BuildRom(Bios(), bios, error));
    struct Case {
        const char* name;
        Bytes file;
        const char* problem;
    };
    auto patch = [](Bytes b, size_t at, uint32_t v) {
        // Writes v little-endian over four bytes; at() throws if the offset falls outside the
        // file.
        for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    auto cut = [](Bytes b, size_t size) {
        b.resize(size);
        return b;
    };
    // The first texture starts after the 16-byte program section, at 144. That 2x2 texture takes
    // 16 header bytes and 16 pixel bytes, so the sound starts at 176. Width sits at +8 and height
    // at +12 in a texture, the frame count at +8 in a sound.
    const size_t texture = 128 + 16, sound = texture + 16 + 16;
    const Case cases[] = {
        {"odd size", cut(cart, cart.size() - 2),
         "Incorrect P32 file format (file size must be a multiple of 4)"},
        {"signature", patch(cart, 0, 0x58585858),
         "Incorrect P32 file format (file does not have a valid signature)"},
        {"version", patch(cart, 8, 2),
         "This cartridge was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"BIOS revision", patch(bios, 12, 1),
         "This BIOS was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"BIOS textures", patch(bios, 88, 2), "A BIOS video rom should have exactly 1 texture"},
        {"textures", patch(cart, 88, 257),
         "Video ROM contains too many textures (Pixon GPU only allows up to 256)"},
        {"program offset", patch(cart, 96, 132),
         "Incorrect P32 file format (program ROM is not located after file header)"},
        {"file size", cut(cart, cart.size() - 4),
         "Incorrect P32 file format (file size does not match indicated ROM contents)"},
        {"program words", patch(cart, 128 + 8, 0),
         "Cartridge program ROM does not have a correct size (from 1 word up to 128M words)"},
        {"texture signature", patch(cart, texture, 0), "Cartridge texture does not have a valid signature"},
        {"texture size", patch(cart, texture + 8, 1025),
         "Cartridge texture does not have correct dimensions (1x1 up to 1024x1024 pixels)"},
        {"texture too big for the file", patch(cart, texture + 12, 1000), "the file ends inside texture 0"},
        {"sound length", patch(cart, sound + 8, 0),
         "Cartridge sound does not have correct length (1 up to 256M samples)"},
        {"sound too long for the file", patch(cart, sound + 8, 3), "the file ends inside sound 0"},
    };
    for (const Case& c : cases) {
        p32pack::RomInfo info;
        // ReadRomInfo returns true for all of these: a file it can parse reports what is wrong in
        // problem, not through its return value.
        EXPECT_TRUE(p32pack::ReadRomInfo(c.file, info)) << c.name;
        EXPECT_EQ(info.problem, c.problem) << c.name;
    }
    p32pack::RomInfo info;
    // Files shorter than the header make it return false. For 127 bytes the multiple-of-4 message
    // comes out rather than too-small, so that check runs first.
    EXPECT_FALSE(p32pack::ReadRomInfo(Bytes(124, 0), info));
    EXPECT_EQ(info.problem, "Incorrect P32 file format (file is too small)");
    EXPECT_FALSE(p32pack::ReadRomInfo(Bytes(127, 0), info));
    EXPECT_EQ(info.problem, "Incorrect P32 file format (file size must be a multiple of 4)");
}

}  // namespace
