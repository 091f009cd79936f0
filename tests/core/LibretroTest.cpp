// The libretro layer driven as a frontend drives it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "CoreFixture.h"
#include "console/P32Architecture.h"
#include "core/CarriedBios.h"
#include "core/CoreState.h"
#include "tests/catalog/Bombs.h"
#include "tests/support/ChildProcess.h"
#include "tools/frontend/GlSurface.h"
#include "util/BuildSettings.h"

namespace {

// A cartridge whose every frame stores gamepad 0's A counter in RAM word 100, counts frames
// in RAM word 101 and in memory-card word 0, then clears the screen to `clear`.
TestRom CountingCartridge(uint32_t clear = 0xFF2080C0) {
    // The program is assembled word by word into rom.program. Because it runs again each frame,
    // RAM word 101 and card word 0 both equal the number of frames run, for example 300 after 300
    // runs in the unload test.
    TestRom rom;
    std::vector<uint32_t>& p = rom.program;
    // Register 1 holds what port 0x407 reports. The tests read it back from RAM word 100: two
    // frames with A held give 1 and then 2, and a frame with only B held gives -1.
    Asm::PortIn(p, 1, 0x407);
    Asm::Store(p, 100, 1);
    Asm::Load(p, 2, 101);
    Asm::Add(p, 2, 1);
    Asm::Store(p, 101, 2);
    // The card word is counted the same way as RAM word 101, so every frame modifies the memory
    // card and gives the card writer something to save.
    Asm::Load(p, 3, Asm::kMemoryCardStart);
    Asm::Add(p, 3, 1);
    Asm::Store(p, Asm::kMemoryCardStart, 3);
    // The clear colour keeps red in its low byte. The default 0xFF2080C0 reads back as red 0xC0,
    // green 0x80 and blue 0x20 in the run test.
    Asm::PortOut(p, 0x202, clear);
    Asm::PortOut(p, 0x200, 0x10);
    Asm::WaitAndRestart(p);
    // A 2x2 texture takes 16 bytes, four per texel, all 0xFF. The texture and the short sound go
    // into the built ROM alongside the program.
    rom.textures.push_back({2, 2, std::vector<uint8_t>(16, 0xFF)});
    rom.sounds.push_back({1, 2, 3, 4});
    return rom;
}

// A zip holding one stored entry.
std::vector<uint8_t> StoredZip(const std::string& name, const std::vector<uint8_t>& data) {
    // Writes a minimal archive in zip layout: a local file header, the raw bytes, one central
    // directory entry and the end-of-central-directory record.
    std::vector<uint8_t> out;
    // put16 emits the low byte first, and put32 is two put16 calls with the low half first, which
    // matches zip's little-endian fields.
    auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    // zlib's crc32 started at 0 gives the checksum that zip stores in both headers for the entry's
    // data.
    uint32_t crc = crc32(0, data.data(), data.size());
    // Local header: signature, version 20, no flags, method 0 (stored, so both sizes are
    // data.size()), zero time and date, the CRC, the two sizes, the name length and no extra
    // field.
    put32(0x04034B50), put16(20), put16(0), put16(0), put32(0), put32(crc), put32(data.size()),
        put32(data.size()), put16(name.size()), put16(0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    // The central directory starts here. Its offset and size go into the end record, so a reader
    // can find the entry from the end of the file.
    size_t directory = out.size();
    // Central entry: made-by and needed version 20, no flags, stored, zero time and date, the same
    // CRC and sizes, the name length, then zero extra, comment, disk, internal and external
    // attributes. Its local header offset is 0 because the only local header opens the file.
    put32(0x02014B50), put16(20), put16(20), put16(0), put16(0), put32(0), put32(crc), put32(data.size()),
        put32(data.size()), put16(name.size()), put16(0), put16(0), put16(0), put16(0), put32(0), put32(0);
    out.insert(out.end(), name.begin(), name.end());
    size_t directorySize = out.size() - directory;
    // End record: disk numbers 0, one entry on this disk and one in total, the directory size and
    // offset, and no archive comment.
    put32(0x06054B50), put16(0), put16(0), put16(1), put16(1), put32(directorySize), put32(directory),
        put16(0);
    return out;
}

// These queries need neither an environment nor a loaded game. Memory id 2 reports the 16 MiB
// (16777216 bytes) RAM, while id 0 gives size 0 and a null pointer.
TEST(LibretroTablesTest, DescribeTheCore) {
    EXPECT_EQ(retro_api_version(), 1u);
    retro_system_info system{};
    retro_get_system_info(&system);
    EXPECT_STREQ(system.library_name, "Pixon32");
    EXPECT_STREQ(system.library_version, util::build::kVersion);  // the program's own
    EXPECT_STREQ(system.valid_extensions, "p32|P32");
    // need_fullpath makes the frontend pass a path instead of loaded bytes. The zip handling and
    // the card naming below both work from that path.
    EXPECT_TRUE(system.need_fullpath);
    EXPECT_FALSE(system.block_extract);
    retro_system_av_info av{};
    retro_get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 640u);
    EXPECT_EQ(av.geometry.base_height, 360u);
    EXPECT_EQ(av.geometry.max_width, 640u);
    EXPECT_EQ(av.geometry.max_height, 360u);
    // An aspect ratio of 0 leaves the frontend to derive it from the base size, 640 / 360.
    EXPECT_EQ(av.geometry.aspect_ratio, 0.0f);
    EXPECT_EQ(av.timing.fps, 60.0);
    EXPECT_EQ(av.timing.sample_rate, 44100.0);
    EXPECT_EQ(retro_get_region(), 0u);
    EXPECT_EQ(retro_get_memory_size(2), 16777216u);
    EXPECT_EQ(retro_get_memory_size(0), 0u);
    EXPECT_EQ(retro_get_memory_data(0), nullptr);
    // Special loading is refused outright, even with no arguments.
    EXPECT_FALSE(retro_load_game_special(0, nullptr, 0));
}

TEST_F(CoreTest, AnnouncesItselfWhenGivenTheEnvironment) {
    // An empty string makes Start pass a null game, which exercises running without content as
    // announced through supportNoGame.
    ASSERT_TRUE(Start(""));
    TestFrontend& f = Frontend();
    ASSERT_GE(f.calls.size(), 5u);
    // The first five environment commands must arrive in exactly this order. Later calls are not
    // constrained by this check.
    EXPECT_EQ(std::vector<unsigned>(f.calls.begin(), f.calls.begin() + 5),
              (std::vector<unsigned>{18, 11, 35, 16, 27}));
    EXPECT_TRUE(f.supportNoGame);

    // Eleven buttons for each of four ports make 44 descriptors. Entry i belongs to port i / 11
    // and uses ids[i % 11] and texts[i % 11], so entry 23 is port 2, id 4, "Up".
    ASSERT_EQ(f.inputDescriptors.size(), 44u);
    const unsigned ids[] = {6, 4, 5, 7, 3, 8, 0, 9, 1, 10, 11};
    const char* texts[] = {"Left", "Up", "Down", "Right", "Start", "A", "B", "X", "Y", "L", "R"};
    for (size_t i = 0; i < 44; ++i) {
        EXPECT_EQ(f.inputDescriptors[i].port, i / 11);
        // Device 1 is the same device number the controller info below gives the Pixon32 Gamepad.
        EXPECT_EQ(f.inputDescriptors[i].device, 1u);
        EXPECT_EQ(f.inputDescriptors[i].index, 0u);
        EXPECT_EQ(f.inputDescriptors[i].id, ids[i % 11]);
        EXPECT_EQ(f.descriptorTexts[i], texts[i % 11]);
    }
    EXPECT_EQ(f.controllerTypes, (std::vector<std::pair<std::string, unsigned>>(4, {"Pixon32 Gamepad", 1})));
    EXPECT_EQ(f.variables, (std::vector<std::pair<std::string, std::string>>{
                               {"pixon32_enable_frameskip", "Automatic frame skip; Disabled|Enabled"}}));
    EXPECT_EQ(f.log.front().text, "Received signal: Init");
}

TEST_F(CoreTest, LoadGameAsksForTheContextAndLoadsNothing) {
    // Each expected value below is what TestFrontend recorded from the core's requests while
    // loading a game.
    std::string game = WriteCartridge(CountingCartridge());
    TestFrontend& f = Frontend();
    ASSERT_TRUE(Start(game));
    EXPECT_EQ(f.serializationQuirks, 32u);
    EXPECT_EQ(f.pixelFormat, 1);
    EXPECT_EQ(f.hwRender.context_type, RETRO_HW_CONTEXT_OPENGL_CORE);
    EXPECT_EQ(f.hwRender.version_major, 3u);
    EXPECT_EQ(f.hwRender.version_minor, 0u);
    // bottom_left_origin tells the frontend that the core's framebuffer has row 0 at the bottom,
    // as OpenGL draws it.
    EXPECT_TRUE(f.hwRender.bottom_left_origin);
    EXPECT_FALSE(f.hwRender.depth);
    EXPECT_FALSE(f.hwRender.stencil);
    EXPECT_NE(f.hwRender.context_reset, nullptr);
    EXPECT_NE(f.hwRender.context_destroy, nullptr);
    // With a game the achievements flag is 1. The no-game test expects 0.
    EXPECT_EQ(f.achievements, 1);

    std::vector<std::string> texts = f.Texts();
    // at gives a text's index, or texts.size() when the text is absent. An ordering check
    // therefore fails when its earlier text is missing, but a missing later text still sorts last.
    auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(at("Received signal: Load game"), at("Automatic frame skip disabled"));
    EXPECT_LT(at("Received signal: Init HW context"), at("Core loaded with game: " + game));
    // Everything is loaded by the context reset, after the load call.
    EXPECT_LT(at("Core loaded with game: " + game), at("Received signal: Reset context"));
    EXPECT_LT(at("Received signal: Reset context"), at("Loading bios file"));
}

TEST_F(CoreTest, LoadGameRefusals) {
    struct Case {
        bool refusePixelFormat, refuseHwRender;
        const char* text;
    };
    const Case cases[] = {{true, false, "ERROR: XRGB8888 is not supported."},
                          {false, true, "ERROR: HW Context could not be initialized"}};
    for (const Case& c : cases) {
        // Each case gets a fresh frontend and calls StartCore directly, so started_ stays false
        // and TearDown does not end a core that never started. retro_deinit closes the core before
        // the next case.
        TestFrontend& f = ResetFrontend();
        f.refusePixelFormat = c.refusePixelFormat;
        f.refuseHwRender = c.refuseHwRender;
        EXPECT_FALSE(StartCore(nullptr));
        EXPECT_TRUE(f.Logged(c.text));
        retro_deinit();
    }
}

TEST_F(CoreTest, ContextResetLoadsBiosCartridgeAndANewMemoryCard) {
    std::string game = WriteCartridge(CountingCartridge());
    ASSERT_TRUE(Start(game));
    TestFrontend& f = Frontend();
    EXPECT_TRUE(f.Logged("Finished loading BIOS"));
    EXPECT_TRUE(f.Logged("Finished loading cartridge"));
    EXPECT_TRUE(f.Logged("Creating memory card"));
    EXPECT_TRUE(f.Logged("Finished loading memory card"));
    // The frontend gives no GL functions here (giveGl is false in SetUp). The only error allowed
    // is the failed glGetString lookup, and any other ERROR line fails the test.
    for (const auto& line : f.log) {
        if (line.text.rfind("ERROR", 0) == 0) {
            EXPECT_EQ(line.text, "ERROR: Cannot find OpenGL function glGetString");
        }
    }

    // The new card is the 8-byte P32-MEMC tag followed by 1 MiB of card memory, 8 + 1048576 =
    // 1048584 bytes, named after the game file in the save folder.
    std::vector<uint8_t> card = ReadBytes(Path("saves/game.memc"));
    ASSERT_EQ(card.size(), 1048584u);
    EXPECT_EQ(std::string(card.begin(), card.begin() + 8), "P32-MEMC");

    // Entry 0 maps the whole 16 MiB RAM at address 0 through the pointer that
    // retro_get_memory_data(2) returns. Entry 1 is the 1 MiB card at 0x1000000, which is 16777216,
    // right after the RAM.
    ASSERT_EQ(f.memoryMap.size(), 2u);
    EXPECT_EQ(f.memoryMap[0].flags, 4u);
    EXPECT_EQ(f.memoryMap[0].ptr, retro_get_memory_data(2));
    EXPECT_EQ(f.memoryMap[0].start, 0u);
    EXPECT_EQ(f.memoryMap[0].len, 16777216u);
    EXPECT_EQ(f.memoryMap[1].flags, 0u);
    EXPECT_NE(f.memoryMap[1].ptr, nullptr);
    EXPECT_EQ(f.memoryMap[1].start, 0x1000000u);
    EXPECT_EQ(f.memoryMap[1].len, 1048576u);

    // A lost context reloads the ROMs and keeps the card, which lives on in its file.
    retro_run();
    // The map must be empty while the context is gone and rebuilt with both entries on reset. The
    // creation count staying at one tells reloading apart from creating a new card.
    f.hwRender.context_destroy();
    EXPECT_TRUE(f.memoryMap.empty());
    EXPECT_TRUE(f.Logged("Unloading bios"));
    f.hwRender.context_reset();
    EXPECT_EQ(f.CountLogged("Finished loading cartridge"), 2);
    EXPECT_EQ(f.memoryMap.size(), 2u);
    EXPECT_EQ(f.CountLogged("Creating memory card"), 1);
}

TEST_F(CoreTest, WithNoGameOnlyTheBiosLoads) {
    ASSERT_TRUE(Start(""));
    TestFrontend& f = Frontend();
    // With no game only the BIOS loads: no cartridge, no card file in the save folder, and a
    // single memory map entry.
    EXPECT_TRUE(f.Logged("Core loaded with no game"));
    EXPECT_EQ(f.achievements, 0);
    EXPECT_TRUE(f.Logged("Finished loading BIOS"));
    EXPECT_FALSE(f.Logged("Loading cartridge"));
    EXPECT_FALSE(f.Logged("Creating memory card"));
    EXPECT_TRUE(std::filesystem::is_empty(Path("saves")));
    EXPECT_EQ(f.memoryMap.size(), 1u);
}

TEST_F(CoreTest, LoadsZippedCartridgesAndReportsBadOnes) {
    std::vector<uint8_t> rom = BuildRom(CountingCartridge());
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::vector<std::string> expected;
    };
    // The expected log texts contain the full zip path that the core was given.
    const std::string zipped = Path("roms/pack.p32.zip");
    const Case cases[] = {
        {"pack.p32.zip",
         StoredZip("inner/Game.P32", rom),
         {"Loading zipped cartridge: " + zipped, "Finished loading zipped cartridge",
          "Creating memory card"}},
        {"pack.p32.zip",
         {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'},
         {"ERROR: Cannot read zipped cartridge: not a zip file"}},
        // Only a lower-case .zip is unpacked; this one is read as a cartridge file.
        {"pack.p32.ZIP", StoredZip("game.p32", rom), {"Loading cartridge"}},
    };
    // Each case starts from an empty save folder and a cleared log, then ends the core and deletes
    // its file. One case's card or messages therefore cannot satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(Path("saves"));
        std::filesystem::create_directories(Path("saves"));
        std::string path = Path(std::string("roms/") + c.file);
        WriteBytes(path, c.bytes);
        TestFrontend& f = Frontend();
        f.log.clear();
        ASSERT_TRUE(Start(path));
        for (const auto& text : c.expected) EXPECT_TRUE(f.Logged(text)) << text;
        // Only the good zip case has three expected texts. Its card takes the zip file's name with
        // just .zip removed, pack.p32.memc.
        if (c.expected.size() == 3) {
            EXPECT_TRUE(std::filesystem::exists(Path("saves/pack.p32.memc")));
        }
        End();
        std::filesystem::remove(path);
    }
}

// Raw deflate data of a cartridge header followed by that many MiB of zeros: a zip whose
// cartridge passes the header's checks and only fails once the whole of it is inflated.
std::string DeflatedHeaderAndZeros(uint32_t megabytes) {
    // The header is zero apart from the signature and the fields written below. Its size counts
    // the header plus the zeros, so 128 MiB gives 134217728 plus the header bytes.
    std::vector<uint8_t> header(P32::RomLimits::HeaderBytes, 0);
    std::memcpy(header.data(), P32::FileSignature::Cartridge, 8);
    const uint64_t size = uint64_t{megabytes} * 1048576 + header.size();
    auto put = [&](size_t at, uint32_t value) { std::memcpy(&header[at], &value, 4); };
    put(8, 1);                                    // console version
    put(96, 128);                                 // the program follows the header
    put(100, static_cast<uint32_t>(size - 128));  // and takes the rest
    put(104, static_cast<uint32_t>(size));        // no video ROM
    put(112, static_cast<uint32_t>(size));        // no audio ROM
    z_stream stream{};
    // Literals only: an honest ratio (8:1), far inside what the reader believes of a zip.
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY);
    std::string out;
    std::vector<uint8_t> zeros(1048576, 0), buffer(65536);
    // feed hands one buffer to deflate and drains the output 64 KiB at a time. A full output
    // buffer means more may be pending, so the loop repeats until deflate leaves room.
    auto feed = [&](const uint8_t* data, size_t length, int flush) {
        stream.next_in = const_cast<uint8_t*>(data);
        stream.avail_in = static_cast<uInt>(length);
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(header.data(), header.size(), Z_NO_FLUSH);
    // Only the last megabyte is fed with Z_FINISH, which flushes the remaining bits and ends the
    // stream. Earlier chunks use Z_NO_FLUSH.
    for (uint32_t i = 0; i < megabytes; ++i)
        feed(zeros.data(), zeros.size(), i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&stream);
    return out;
}

// Reads the process's resident size from /proc/self/status. stol skips the spaces after "VmRSS:"
// and stops at the unit, giving kilobytes, or -1 when the line is missing.
long ResidentKilobytes() {
    const std::string status = testsupport::ReadBytes("/proc/self/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A game that does not load says why over the BIOS's screen, and leaves no memory behind; a
// zip that does not hold a cartridge is refused from its first bytes, before it is inflated.
TEST_F(CoreTest, ACartridgeThatDoesNotLoadIsCheckedEarlyReleasedAndExplained) {
    const uint32_t kMiB = 1048576;
    std::vector<uint8_t> cut = BuildRom(CountingCartridge());
    // Dropping the last 64 bytes makes the file shorter than its header declares, which the core
    // reports as a size mismatch.
    cut.resize(cut.size() - 64);
    struct Row {
        const char* name;
        std::string file;
        std::string bytes;
        std::string message;
        long peakLimitKilobytes;  // above what the child held before it loaded
    };
    // The first row would take 2400 MiB to inflate, so a peak growth under 64 MiB shows it is
    // refused early. The third row passes the header checks and is inflated, so its limit is 300
    // MiB.
    const Row rows[] = {
        {"a zip claiming 2400 MiB whose signature is wrong", "wrong.p32.zip",
         bombs::ZipWithDeflatedEntry("game.p32", bombs::DeflatedZeros(2400), 2400 * kMiB,
                                     bombs::ZerosCrc(2400)),
         "The game could not be loaded: Incorrect P32 file format (file does not have a valid signature).",
         64 * 1024},
        {"a cut cartridge", "cut.p32", std::string(cut.begin(), cut.end()),
         "The game could not be loaded: Incorrect P32 file format (file size does not match indicated ROM "
         "contents).",
         64 * 1024},
        {"a zip of a right header and 128 MiB of zeros", "zeros.p32.zip",
         bombs::ZipWithDeflatedEntry("game.p32", DeflatedHeaderAndZeros(128), 128 * kMiB + 128, 0),
         "The game could not be loaded: Cartridge binary does not have a valid signature.", 300 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Path("roms/" + row.file);
        WriteBytes(path, std::vector<uint8_t>(row.bytes.begin(), row.bytes.end()));
        // Each row runs in a child process, so the reported peak belongs to that one load. The
        // child prints "before after", a newline, and then the last message shown to the player.
        testsupport::ChildResult child = testsupport::RunInChild([&] {
            Frontend().messages.clear();
            const long before = ResidentKilobytes();
            if (!Start(path)) return std::string("not started");
            const long after = ResidentKilobytes();
            const std::string message = Frontend().messages.empty() ? "" : Frontend().messages.back();
            End();
            return std::to_string(before) + " " + std::to_string(after) + "\n" + message;
        });
        ASSERT_TRUE(child.exitedNormally);
        const size_t line = child.output.find('\n');
        ASSERT_NE(line, std::string::npos) << child.output;
        EXPECT_EQ(child.output.substr(line + 1), row.message);
        // stol reads the first number and stops at the space, and the second number is parsed from
        // after that space. Both are measured against the child's size before Start.
        const long before = std::stol(child.output);
        const long heldAfter = std::stol(child.output.substr(child.output.find(' ') + 1)) - before;
        std::printf("[   ROW    ] %-50s peak %7ld KiB, held after %7ld KiB\n", row.name,
                    child.peakKilobytes - before, heldAfter);
        EXPECT_LT(child.peakKilobytes - before, row.peakLimitKilobytes);
        // Whatever the peak, less than 64 MiB may stay resident after the failed load, so the
        // failing path must free what it read.
        EXPECT_LT(heldAfter, 64 * 1024) << "memory kept after the failure";
        std::filesystem::remove(path);
    }
}

TEST_F(CoreTest, FallsBackToTheCarriedBios) {
    // With no system folder there is no BIOS file to find, so the core loads the BIOS built into
    // it.
    Frontend().systemFolder.clear();
    ASSERT_TRUE(Start(""));
    TestFrontend& f = Frontend();
    EXPECT_TRUE(f.Logged("Loading embedded bios"));
    EXPECT_FALSE(f.Logged("Loading bios file"));
    size_t size = 0;
    // CarriedBios reports its size through the pointer. A build that carries an empty BIOS must
    // log the too-small error instead of finishing the load.
    CarriedBios(&size);
    if (size == 0) {
        EXPECT_TRUE(f.Logged("ERROR: Incorrect P32 file format (file is too small)"));
    } else {
        EXPECT_TRUE(f.Logged("Finished loading BIOS"));
    }
}

TEST_F(CoreTest, RunPowersOnDrawsAndDeliversSoundEveryFrame) {
    GlSurface surface;
    // The GL surface is opened and giveGl is set before starting, so the renderer gets working
    // functions and the picture can be read back.
    OPEN_GL_SURFACE(surface);
    Frontend().giveGl = true;
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge(0xFF2080C0))));
    TestFrontend& f = Frontend();
    // The console is switched on by the first retro_run, not by loading.
    EXPECT_FALSE(f.Logged("Console power ON"));
    retro_run();
    EXPECT_TRUE(f.Logged("Console power ON"));
    // One frame brings one input poll, one hardware frame submitted as RETRO_HW_FRAME_BUFFER_VALID
    // with pitch 0, and one audio batch of 735 stereo frames (44100 / 60), which is 1470 samples.
    EXPECT_EQ(f.polls, 1);
    EXPECT_EQ(f.videoFrames, 1);
    EXPECT_EQ(f.videoData, RETRO_HW_FRAME_BUFFER_VALID);
    EXPECT_EQ(f.videoWidth, 640u);
    EXPECT_EQ(f.videoHeight, 360u);
    EXPECT_EQ(f.videoPitch, 0u);
    EXPECT_EQ(f.audioBatches, 1);
    EXPECT_EQ(f.audio.size(), 735u * 2);
    // The BIOS started the cartridge in the very first frame.
    EXPECT_EQ(RamWord(101), 1u);
    // The centre pixel (320, 180) shows the clear colour 0xFF2080C0 as red 0xC0, green 0x80 and
    // blue 0x20.
    auto pixel = surface.Pixel(320, 180);
    EXPECT_EQ(pixel[0], 0xC0);
    EXPECT_EQ(pixel[1], 0x80);
    EXPECT_EQ(pixel[2], 0x20);
    retro_run();
    EXPECT_EQ(f.videoFrames, 2);
    EXPECT_EQ(f.audioBatches, 2);
    EXPECT_EQ(RamWord(101), 2u);
    EXPECT_EQ(surface.Errors(), 0u);
    // With GL available no ERROR line is allowed at all, unlike the context-reset test.
    for (const auto& line : f.log) EXPECT_EQ(line.text.find("ERROR"), std::string::npos) << line.text;
}

TEST_F(CoreTest, PassesConnectedPortsButtonsToTheConsole) {
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    TestFrontend& f = Frontend();
    // The port must be marked as a joypad before the core reads it. pressed[0] is a bitmask
    // indexed by the libretro joypad ids.
    retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    f.pressed[0] = 1u << RETRO_DEVICE_ID_JOYPAD_A;
    retro_run();
    EXPECT_EQ(RamWord(100), 1u);
    retro_run();
    EXPECT_EQ(RamWord(100), 2u);
    f.pressed[0] = 1u << RETRO_DEVICE_ID_JOYPAD_B;
    retro_run();
    EXPECT_EQ(static_cast<int32_t>(RamWord(100)), -1);
    // A port that is not connected is not read.
    retro_set_controller_port_device(0, 0);
    f.pressed[0] = 1u << RETRO_DEVICE_ID_JOYPAD_A;
    retro_run();
    EXPECT_EQ(static_cast<int32_t>(RamWord(100)), -3600);
}

TEST_F(CoreTest, SkipsPictureAndInputWhenTheFrontendIsAboutToRunDry) {
    TestFrontend& f = Frontend();
    // The option is set before starting because the core reads it at load and logs which setting
    // it took.
    f.frameSkip = "Enabled";
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    EXPECT_TRUE(f.Logged("Automatic frame skip enabled"));
    ASSERT_NE(f.audioStatus, nullptr);
    retro_run();
    // The callback's arguments are active, occupancy and underrun likely. A nearly empty buffer
    // (10) with an underrun likely makes the next frame skip its poll and its picture, while the
    // console frame and its 735 stereo samples still run.
    f.audioStatus(true, 10, true);
    retro_run();
    EXPECT_EQ(f.polls, 1);
    EXPECT_EQ(f.videoFrames, 1);
    EXPECT_EQ(f.audioBatches, 2);
    EXPECT_EQ(f.audio.size(), 735u * 2);
    EXPECT_EQ(RamWord(101), 2u);  // the console frame still ran
    // At occupancy 50 with no underrun likely, the next frame is drawn again.
    f.audioStatus(true, 50, false);
    retro_run();
    EXPECT_EQ(f.videoFrames, 2);

    // Switched off through an option change: the callback is removed.
    f.frameSkip = "Disabled";
    // variableUpdate makes the frontend report a changed option. The core picks it up during
    // retro_run and unregisters its buffer-status callback.
    f.variableUpdate = true;
    retro_run();
    EXPECT_TRUE(f.Logged("Automatic frame skip disabled"));
    EXPECT_EQ(f.audioStatus, nullptr);
    EXPECT_EQ(f.videoFrames, 3);
}

TEST_F(CoreTest, NeverSkipsWhenTheFrontendCannotReportItsBuffer) {
    TestFrontend& f = Frontend();
    f.frameSkip = "Enabled";
    // The frontend refuses the buffer-status callback, so the core turns skipping off at load and
    // every frame draws, even though the option says Enabled.
    f.refuseAudioStatus = true;
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    EXPECT_TRUE(f.Logged(
        "Automatic frame skip has been disabled because frontend does not support audio buffer status "
        "monitoring."));
    retro_run();
    retro_run();
    EXPECT_EQ(f.videoFrames, 2);
}

// The card is written by a thread of the core's after the frame; each frame below waits for
// that writer before looking at the disk. The game saves once; every later write is a retry.
TEST_F(CoreTest, AMemoryCardThatCannotBeSavedIsRetriedInALaterFrame) {
    // This cartridge only waits, so the game never stores to the card. The one modification comes
    // from WriteAddress below.
    TestRom quiet;
    Asm::WaitAndRestart(quiet.program);
    ASSERT_TRUE(Start(WriteCartridge(quiet)));
    TestFrontend& f = Frontend();
    // Reads card word 0 from the file, after the 8-byte tag. A missing or short file reads as 0.
    auto cardWord = [&] {
        std::vector<uint8_t> card = ReadBytes(Path("saves/game.memc"));
        uint32_t word = 0;
        if (card.size() >= 12) std::memcpy(&word, &card[8], 4);
        return word;
    };
    // Waiting for the writer to go idle settles the disk before each check.
    auto frame = [] {
        retro_run();
        core::State().cardWriter.WaitUntilIdle();
    };
    const char* error = "ERROR: Cannot save memory card file";
    P32::P32Console& console = core::State().console;
    frame();

    // With the save folder renamed away, every save fails until the folder is renamed back.
    std::filesystem::rename(Path("saves"), Path("saves-away"));
    console.MemoryCard.WriteAddress(0, 7);  // what a game's store to its card does
    frame();                                // the card cannot be written
    EXPECT_EQ(f.CountLogged(error), 0);     // not known before the next frame
    frame();  // the failure comes back: logged, the card saved again, which fails again
    EXPECT_EQ(f.CountLogged(error), 1);

    std::filesystem::rename(Path("saves-away"), Path("saves"));
    // Still 0: no write of the new value has reached the disk yet, only the card created at load.
    EXPECT_EQ(cardWord(), 0u);
    frame();  // the second failure comes back; this time the card is written
    EXPECT_EQ(f.CountLogged(error), 2);
    EXPECT_EQ(cardWord(), 7u);
    frame();  // nothing left to write
    EXPECT_EQ(f.CountLogged(error), 2);
    // Modified is cleared only once a write has succeeded.
    EXPECT_FALSE(console.MemoryCard.Modified);
    // The player heard once that saving failed, and once that it works again.
    frame();
    EXPECT_EQ(f.messages,
              (std::vector<std::string>{"The memory card could not be saved. Is the disk full? The game "
                                        "goes on and saving is tried again.",
                                        "The memory card is saved again."}));
}

// A game that saves in every frame: the frames do not wait for the disk, yet the card on
// disk is the card's last state as soon as the game is unloaded, and the writer's thread is
// gone with it (an outside frontend may unload the core's library next).
TEST_F(CoreTest, AGameThatSavesEveryFrameLeavesItsLastCardOnDiskAtUnload) {
    // Counts the process's threads as the entries of /proc/self/task. The count after unload must
    // equal the count before loading, so the writer's thread has ended.
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const auto threadsBefore = threads();
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    // Each of the 300 frames changes card word 0, so the card is modified every frame and writes
    // may still be pending when the game is unloaded.
    for (int i = 0; i < 300; ++i) retro_run();
    const std::vector<uint32_t> last = core::State().console.MemoryCard.Memory;
    ASSERT_EQ(last[0], 300u);
    retro_unload_game();

    // The expected file is the 8-byte tag followed by the card's words exactly as they are held in
    // memory.
    std::vector<uint8_t> expected(8 + last.size() * 4);
    std::memcpy(expected.data(), "P32-MEMC", 8);
    std::memcpy(expected.data() + 8, last.data(), last.size() * 4);
    EXPECT_TRUE(ReadBytes(Path("saves/game.memc")) == expected);
    // No .tmp file may remain beside the card once unload returns.
    EXPECT_FALSE(std::filesystem::exists(Path("saves/game.memc.tmp")));
    EXPECT_EQ(threads(), threadsBefore);
    // The test ends the core itself and clears started_, so TearDown does not end it a second
    // time.
    Frontend().hwRender.context_destroy();
    retro_deinit();
    started_ = false;
}

// A card whose last write fails when the game is unloaded: the failure is logged and the
// card is not dropped.
TEST_F(CoreTest, AFailedWriteAtUnloadIsLogged) {
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    // The first frame's card is written and waited for. The second frame's change is then written
    // while the folder is missing, and unload has to report that failed write exactly once.
    retro_run();
    core::State().cardWriter.WaitUntilIdle();
    std::filesystem::rename(Path("saves"), Path("saves-away"));
    retro_run();
    retro_unload_game();
    EXPECT_EQ(Frontend().CountLogged("ERROR: Cannot save memory card file"), 1);
    // The card was kept, marked modified: an unload that can write it saves it then.
    EXPECT_TRUE(core::State().console.MemoryCard.Modified);
    std::filesystem::rename(Path("saves-away"), Path("saves"));
    // With the folder back, a second unload writes the kept card. Byte 8, the start of word 0,
    // holds the frame count 2, and the card is released afterwards.
    retro_unload_game();
    EXPECT_EQ(ReadBytes(Path("saves/game.memc")).at(8), 2);
    EXPECT_FALSE(core::State().console.IsMemoryCardLoaded());
    Frontend().hwRender.context_destroy();
    retro_deinit();
    started_ = false;
}

TEST_F(CoreTest, UnloadGameSwitchesOffAndSavesTheCard) {
    ASSERT_TRUE(Start(WriteCartridge(CountingCartridge())));
    TestFrontend& f = Frontend();
    retro_run();
    retro_run();
    // The log size and the map-call count are taken before unloading. Texts(before) then starts
    // with unload's own lines, and the count shows exactly one new map call, which empties the
    // map.
    size_t before = f.log.size();
    int maps = f.memoryMapCalls;
    retro_unload_game();
    std::vector<std::string> texts = f.Texts(before);
    EXPECT_EQ(texts.front(), "Received signal: Unload game");
    EXPECT_TRUE(f.Logged("Console power OFF"));
    EXPECT_TRUE(f.Logged("Unloading cartridge"));
    EXPECT_TRUE(f.Logged("Unloading memory card"));
    // Unloading the game keeps the BIOS. The BIOS goes only when the context is destroyed.
    EXPECT_FALSE(f.Logged("Unloading bios"));
    EXPECT_EQ(f.memoryMapCalls, maps + 1);
    EXPECT_TRUE(f.memoryMap.empty());
    std::vector<uint8_t> card = ReadBytes(Path("saves/game.memc"));
    ASSERT_EQ(card.size(), 1048584u);
    // Two frames ran, so card word 0 on disk is 2.
    EXPECT_EQ(card[8], 2);
    f.hwRender.context_destroy();
    EXPECT_TRUE(f.Logged("Unloading bios"));
    retro_deinit();
    EXPECT_EQ(f.log.back().text, "Received signal: Deinit");
    started_ = false;
}

TEST(StandaloneCoreTest, ExportsExactlyTheLibretroFunctions) {
    // The standalone shared library is opened by its path, and each libretro entry point must
    // resolve by its plain C name.
    void* library = dlopen(TESSARON_LIBRETRO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* exports[] = {"retro_api_version",
                             "retro_set_environment",
                             "retro_set_video_refresh",
                             "retro_set_audio_sample",
                             "retro_set_audio_sample_batch",
                             "retro_set_input_poll",
                             "retro_set_input_state",
                             "retro_init",
                             "retro_deinit",
                             "retro_get_system_info",
                             "retro_get_system_av_info",
                             "retro_set_controller_port_device",
                             "retro_reset",
                             "retro_run",
                             "retro_serialize_size",
                             "retro_serialize",
                             "retro_unserialize",
                             "retro_cheat_reset",
                             "retro_cheat_set",
                             "retro_load_game",
                             "retro_load_game_special",
                             "retro_unload_game",
                             "retro_get_region",
                             "retro_get_memory_data",
                             "retro_get_memory_size"};
    for (const char* name : exports) EXPECT_NE(dlsym(library, name), nullptr) << name;
    auto version = reinterpret_cast<unsigned (*)()>(dlsym(library, "retro_api_version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 1u);
    // The core's own functions stay inside.
    EXPECT_EQ(dlsym(library, "_Z17CarriedBiosPm"), nullptr);
    EXPECT_EQ(dlsym(library, "_Z11CarriedBiosPm"), nullptr);
    dlclose(library);
}

}  // namespace
