/*
 * Tests the console's loaders: BIOS and cartridge ROMs read from streams and files, memory cards
 * created, loaded, saved and unloaded, and the byte stream those loads read from. The Loaders
 * fixture catches everything the console reports, namely log lines, failure texts and renderer
 * texture events, through hooks it installs in SetUp. It also gives each test its own temporary
 * folder, which TearDown removes. Each refusal case mutates a freshly built valid ROM and must
 * produce one exact failure text. Failure checks that a thrown runtime_error carries the same text
 * that was sent to the failure function, once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;

namespace {

// Fixture whose members record, in call order, what the console reports, so tests can compare
// whole sequences rather than single values.
class Loaders : public ::testing::Test {
protected:
    // events holds texture hook calls as "load N", "unload N" or "unload all", so their order can
    // be checked as well as their presence.
    std::vector<std::string> log, failures, events;
    // A copy of the last full canvas handed to LoadTexture: 1024 x 1024 pixels at 4 bytes each,
    // 4,194,304 bytes.
    std::vector<uint8_t> lastCanvas;
    std::filesystem::path folder;
    P32::P32Console console;

    void SetUp() override {
        // Every log line is kept, so a test that wants only its own lines must clear log first.
        console.SetLogFunction([this](const std::string& text) { log.push_back(text); });
        console.SetFailureFunction([this](const std::string& text) { failures.push_back(text); });
        P32::P32RendererHooks hooks;
        hooks.LoadTexture = [this](int32_t index, const uint8_t* pixels) {
            events.push_back("load " + std::to_string(index));
            // The copy always takes a whole canvas, whatever the texture's own size, so the
            // pointer passed in must cover all 4 MiB.
            lastCanvas.assign(pixels, pixels + 1024 * 1024 * 4);
        };
        hooks.UnloadTexture = [this](int32_t index) { events.push_back("unload " + std::to_string(index)); };
        hooks.UnloadAllCartridgeTextures = [this] { events.push_back("unload all"); };
        console.SetRendererHooks(hooks);
        // The test name makes the folder unique among the tests of one run, and the seed separates
        // runs that use different seeds.
        folder = std::filesystem::temp_directory_path() /
                 ("p32-loaders-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The card is unloaded before the folder goes, because unloading saves a pending change
        // into the card file that lives in that folder.
        console.UnloadMemoryCard();
        std::filesystem::remove_all(folder);
    }

    // Runs a load and returns the failure text, or "" when it succeeded.
    std::string Failure(const std::function<void()>& load) {
        // Cleared first so that only reports made by this load are counted.
        failures.clear();
        try {
            load();
        } catch (const std::runtime_error& error) {
            // A refused load must both throw and report, and the two texts must match; exception
            // types other than runtime_error pass through to the test.
            EXPECT_EQ(failures, std::vector<std::string>{error.what()});
            return error.what();
        }
        // A load that returns normally must have reported nothing.
        EXPECT_TRUE(failures.empty());
        return "";
    }
    std::string LoadBios(const std::vector<uint8_t>& bytes) {
        return Failure([&] {
            // The stream reads the caller's vector in place; the vector outlives the load because
            // the lambda runs inside Failure.
            P32::P32MemoryStream stream(bytes.data(), bytes.size());
            console.LoadBiosFromStream(stream);
        });
    }
    std::string LoadCartridge(const std::vector<uint8_t>& bytes) {
        return Failure([&] {
            P32::P32MemoryStream stream(bytes.data(), bytes.size());
            console.LoadCartridgeFromStream(stream);
        });
    }
    std::string Path(const std::string& name) { return (folder / name).string(); }
    void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        // The unnamed stream is closed at the end of this statement, so a read or load that
        // follows sees every byte.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        // A missing file yields an empty vector rather than an error.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
};

using Mutation = std::function<void(std::vector<uint8_t>&)>;
// name labels the assertion message, mutate turns a valid ROM into the bad one, and text is the
// exact failure expected.
struct Refusal {
    const char* name;
    Mutation mutate;
    const char* text;
};

// Shrinking cuts the tail off; growing pads with zero bytes.
const Mutation Resize(size_t size) {
    return [size](std::vector<uint8_t>& bytes) { bytes.resize(size); };
}
const Mutation SetWord(size_t offset, uint32_t value) {
    return [offset, value](std::vector<uint8_t>& bytes) { Set32(bytes, offset, value); };
}
const Mutation SetText(size_t offset, const char* text) {
    // Always copies 8 bytes, so each text given must be at least 8 characters long; every
    // signature used here is exactly 8.
    return [offset, text](std::vector<uint8_t>& bytes) { std::memcpy(bytes.data() + offset, text, 8); };
}

// Shared by both ROM kinds. The BIOS spec below has a 1-word program, so the program
// section is at 128 (12 + 4 bytes), the texture at 144 and the sound at 164.
const Refusal CommonRefusals[] = {
    {"127 bytes", Resize(127), "Incorrect P32 file format (file size must be a multiple of 4)"},
    {"130 bytes", Resize(130), "Incorrect P32 file format (file size must be a multiple of 4)"},
    {"124 bytes", Resize(124), "Incorrect P32 file format (file is too small)"},
    {"empty", Resize(0), "Incorrect P32 file format (file is too small)"},
    {"signature", SetText(0, "P32-XXXX"), "Incorrect P32 file format (file does not have a valid signature)"},
    {"program offset", SetWord(96, 132),
     "Incorrect P32 file format (program ROM is not located after file header)"},
    {"program bytes", SetWord(100, 20),
     "Incorrect P32 file format (video ROM is not located after program ROM)"},
    {"video bytes", SetWord(108, 4), "Incorrect P32 file format (audio ROM is not located after video ROM)"},
    {"audio bytes", SetWord(116, 4),
     "Incorrect P32 file format (file size does not match indicated ROM contents)"},
    {"extra bytes", [](std::vector<uint8_t>& b) { b.resize(b.size() + 4); },
     "Incorrect P32 file format (file size does not match indicated ROM contents)"},
    {"wrapping offsets", SetWord(100, 0xFFFFFFFF),
     "Incorrect P32 file format (video ROM is not located after program ROM)"},
};

// Every common refusal applies to the BIOS too; the specific ones cover the limits that belong to
// a BIOS, such as exactly one texture and one sound.
TEST_F(Loaders, BiosRefusals) {
    std::vector<Refusal> cases(std::begin(CommonRefusals), std::end(CommonRefusals));
    const Refusal specific[] = {
        {"cartridge", SetText(0, "P32-CART"),
         "Input P32 ROM cannot be loaded as a BIOS (is it a cartridge instead)"},
        {"version 2", SetWord(8, 2),
         "This BIOS was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"revision 1", SetWord(12, 1),
         "This BIOS was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"two textures", SetWord(88, 2), "A BIOS video rom should have exactly 1 texture"},
        {"no sound", SetWord(92, 0), "A BIOS audio rom should have exactly 1 sound"},
        {"program signature", SetText(128, "P32-VBIX"), "BIOS binary does not have a valid signature"},
        {"no words", SetWord(136, 0),
         "BIOS binary does not have a correct size (from 1 word up to 1M words)"},
        {"too many words", SetWord(136, 1048577),
         "BIOS binary does not have a correct size (from 1 word up to 1M words)"},
        {"texture signature", SetText(144, "P32-VTEZ"), "BIOS texture does not have a valid signature"},
        {"texture width 0", SetWord(152, 0),
         "BIOS texture does not have correct dimensions (from 1x1 up to 1024x1024 pixels)"},
        {"texture height 1025", SetWord(156, 1025),
         "BIOS texture does not have correct dimensions (from 1x1 up to 1024x1024 pixels)"},
        {"sound signature", SetText(164, "P32-VSNX"), "BIOS sound does not have a valid signature"},
        {"sound empty", SetWord(172, 0),
         "BIOS sound does not have a correct length (from 1 up to 1M samples)"},
        {"sound too long", SetWord(172, 1048577),
         "BIOS sound does not have a correct length (from 1 up to 1M samples)"},
    };
    // The common cases run first, then the BIOS-only ones, all through the same loop.
    cases.insert(cases.end(), std::begin(specific), std::end(specific));
    for (const Refusal& test : cases) {
        // Built afresh on each pass so that no mutation carries over into the next case.
        std::vector<uint8_t> bytes = BiosSpec().Build();
        test.mutate(bytes);
        EXPECT_EQ(LoadBios(bytes), test.text) << test.name;
        EXPECT_TRUE(console.BiosTitle.empty()) << test.name;  // the title comes last
    }
    // The unmutated ROM loads, so each refusal above comes from its mutation alone.
    EXPECT_EQ(LoadBios(BiosSpec().Build()), "");
}

// One 1x1 texture and one sound give the cartridge the same section offsets as the BIOS spec:
// program at 128, texture at 144, sound at 164.
TEST_F(Loaders, CartridgeRefusals) {
    RomSpec spec;
    spec.Textures = {{1, 1, {1, 2, 3, 4}}};
    spec.Sounds = {{1, 2}};
    std::vector<Refusal> cases(std::begin(CommonRefusals), std::end(CommonRefusals));
    const Refusal specific[] = {
        {"BIOS", SetText(0, "P32-BIOS"),
         "Input P32 ROM cannot be loaded as a cartridge (is it a BIOS instead)"},
        {"version 2", SetWord(8, 2),
         "This cartridge was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"version 1 revision 1", SetWord(12, 1),
         "This cartridge was made for a more recent version of Pixon32. Please use an updated emulator"},
        {"257 textures", SetWord(88, 257),
         "Video ROM contains too many textures (Pixon GPU only allows up to 256)"},
        {"1025 sounds", SetWord(92, 1025),
         "Audio ROM contains too many sounds (Pixon SPU only allows up to 1024)"},
        {"program signature", SetText(128, "P32-VBIX"), "Cartridge binary does not have a valid signature"},
        {"no words", SetWord(136, 0),
         "Cartridge program ROM does not have a correct size (from 1 word up to 128M words)"},
        {"too many words", SetWord(136, 134217729),
         "Cartridge program ROM does not have a correct size (from 1 word up to 128M words)"},
        {"texture signature", SetText(144, "P32-VTEZ"), "Cartridge texture does not have a valid signature"},
        {"texture width 1025", SetWord(152, 1025),
         "Cartridge texture does not have correct dimensions (1x1 up to 1024x1024 pixels)"},
        {"texture height 0", SetWord(156, 0),
         "Cartridge texture does not have correct dimensions (1x1 up to 1024x1024 pixels)"},
        {"sound signature", SetText(164, "P32-VSNX"), "Cartridge sound does not have a valid signature"},
        {"sound empty", SetWord(172, 0),
         "Cartridge sound does not have correct length (1 up to 256M samples)"},
        {"sound too long", SetWord(172, 268435457),
         "Cartridge sound does not have correct length (1 up to 256M samples)"},
    };
    cases.insert(cases.end(), std::begin(specific), std::end(specific));
    for (const Refusal& test : cases) {
        std::vector<uint8_t> bytes = spec.Build();
        test.mutate(bytes);
        EXPECT_EQ(LoadCartridge(bytes), test.text) << test.name;
        // A refused load leaves no title behind, since the title is set only once a load finishes.
        EXPECT_EQ(console.Cartridge.Title, "") << test.name;
        // A refused cartridge can stay partly loaded (see EmptyCartridgeSectionsAndPartialLoads),
        // so each case starts from an unloaded console.
        console.UnloadCartridge();
    }
    EXPECT_EQ(LoadCartridge(spec.Build()), "");
}

TEST_F(Loaders, BiosLoadsEverythingAndLogs) {
    RomSpec spec = BiosSpec({7, 8, 9});
    spec.Title = std::string(64, 'T');  // no terminator: cut to 63 characters
    // Console version 0 is accepted, while 2 is refused in BiosRefusals.
    spec.ConsoleVersion = 0;
    spec.GameVersion = 5;
    spec.GameRevision = 6;
    // A 2x2 texture holds 4 pixels of 4 bytes each, 16 bytes in all.
    spec.Textures = {{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}};
    // Four values load as 2 samples of two values each, kept unchanged.
    spec.Sounds = {{100, -100, 200, -200}};
    EXPECT_EQ(LoadBios(spec.Build()), "");
    const std::string title(63, 'T');
    EXPECT_EQ(log, (std::vector<std::string>{"Loading bios data", "BIOS title: \"" + title + "\"",
                                             "BIOS texture is 2x2", "BIOS sound is 2 samples",
                                             "Finished loading BIOS"}));
    EXPECT_EQ(console.BiosROM.Memory, (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(console.BiosTitle, title);
    EXPECT_EQ(console.BiosGameVersion, 5u);
    EXPECT_EQ(console.BiosGameRevision, 6u);
    // The BIOS texture goes to index -1, apart from cartridge textures, which start at 0.
    EXPECT_EQ(events, std::vector<std::string>{"load -1"});
    // Rows land 4096 bytes apart in the 1024 x 1024 canvas; the rest is transparent black.
    EXPECT_EQ(std::vector<uint8_t>(lastCanvas.begin(), lastCanvas.begin() + 9),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(std::vector<uint8_t>(lastCanvas.begin() + 4096, lastCanvas.begin() + 4105),
              (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 0}));
    // Since no texture value is 0, exactly the 16 texture bytes are nonzero and every other canvas
    // byte is zero.
    EXPECT_EQ(std::count(lastCanvas.begin(), lastCanvas.end(), 0), 1024 * 1024 * 4 - 16);
    const P32::P32SoundSlot& sound = console.SPU.BiosSound;
    EXPECT_EQ(sound.SoundLength, 2);
    // Loop end is the last sample index, one less than the length of 2.
    EXPECT_EQ(sound.SoundLoopEnd, 1);
    EXPECT_EQ(sound.Samples, (std::vector<int16_t>{100, -100, 200, -200}));

    // Loading again unloads first.
    log.clear();
    events.clear();
    EXPECT_EQ(LoadBios(BiosSpec().Build()), "");
    // "Unloading bios" comes second, after "Loading bios data", and the old texture is unloaded
    // before the new one is loaded.
    EXPECT_EQ(log[1], "Unloading bios");
    EXPECT_EQ(events, (std::vector<std::string>{"unload -1", "load -1"}));
    console.UnloadBios();
    EXPECT_FALSE(console.IsBiosLoaded());
    // Unloading empties the sound and the title, not only the program.
    EXPECT_EQ(console.SPU.BiosSound.SoundLength, 0);
    EXPECT_TRUE(console.BiosTitle.empty());
}

TEST_F(Loaders, CartridgeLoadsEverythingAndLogs) {
    RomSpec spec;
    spec.Title = "Hero";
    spec.Program = {1, 2};
    spec.Textures = {{1, 1, {9, 9, 9, 9}}, {1, 2, {1, 1, 1, 1, 2, 2, 2, 2}}};
    // 88,200 values make 44,100 samples, which the log reports as 1.000000 seconds; 1 sample is
    // 1/44100 ≈ 0.0000227, printed as 0.000023.
    spec.Sounds = {{1, 1}, std::vector<int16_t>(88200, 3)};
    const std::string path = Path("hero.p32");
    WriteBytes(path, spec.Build());
    console.LoadCartridgeFile(path);
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "Loading cartridge", "File path: \"" + path + "\"", "Cartridge title: \"Hero\"",
                  "Video ROM contains 2 textures", "Audio ROM contains 2 sounds",
                  "Loading cartridge program ROM", "-> Program ROM is 2 words", "Loading cartridge video ROM",
                  "-> Texture 0: 1 x 1 pixels", "-> Texture 1: 1 x 2 pixels", "Loading cartridge audio ROM",
                  "-> Sound 0: 1 samples (0.000023 seconds)", "-> Sound 1: 44100 samples (1.000000 seconds)",
                  "Finished loading cartridge"}));
    // Cartridge textures are loaded in file order at indices 0 and 1.
    EXPECT_EQ(events, (std::vector<std::string>{"load 0", "load 1"}));
    EXPECT_EQ(console.Cartridge.Memory, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(console.Cartridge.TextureCount, 2u);
    EXPECT_EQ(console.Cartridge.SoundCount, 2u);
    EXPECT_EQ(console.Cartridge.GameVersion, 3u);
    EXPECT_EQ(console.Cartridge.GameRevision, 4u);
    EXPECT_EQ(console.GPU.CartridgeTextureCount, 2u);
    EXPECT_EQ(console.SPU.CartridgeSoundCount, 2u);
    EXPECT_EQ(console.SPU.CartridgeSounds[1].SoundLength, 44100);

    log.clear();
    events.clear();
    // All cartridge textures go in one "unload all" event, not one event per index.
    console.UnloadCartridge();
    EXPECT_EQ(log, std::vector<std::string>{"Unloading cartridge"});
    EXPECT_EQ(events, std::vector<std::string>{"unload all"});
    EXPECT_FALSE(console.IsCartridgeLoaded());
    EXPECT_EQ(console.Cartridge.TextureCount, 0u);
    EXPECT_EQ(console.GPU.CartridgeTextureCount, 0u);
    EXPECT_EQ(console.SPU.CartridgeSoundCount, 0u);
    EXPECT_EQ(console.SPU.CartridgeSounds[1].SoundLength, 0);
    console.UnloadCartridge();  // nothing loaded: nothing logged
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Loaders, EmptyCartridgeSectionsAndPartialLoads) {
    RomSpec empty;
    // A RomSpec with nothing set builds a cartridge that loads.
    EXPECT_EQ(LoadCartridge(empty.Build()), "");
    EXPECT_TRUE(console.IsCartridgeLoaded());
    console.UnloadCartridge();

    // The total-samples limit trips on the second sound; what came before stays.
    RomSpec spec;
    spec.Textures = {{1, 1, {1, 2, 3, 4}}};
    spec.Sounds = {{1, 2}, {3, 4}};
    std::vector<uint8_t> bytes = spec.Build();
    // The second sound's 4 data bytes (two values) end the file, and its 4-byte count sits just
    // before them.
    const size_t secondSoundCount = bytes.size() - 4 - 4;
    // 268,435,456 is 256M, which is within the single-sound limit (refused from 268,435,457).
    // Added to the first sound's 1 sample, the total exceeds the 256M total limit.
    Set32(bytes, secondSoundCount, 268435456);
    EXPECT_EQ(
        LoadCartridge(bytes),
        "Cartridge sounds contain too many total samples (Pixon SPU only allows up to 256M total samples)");
    // The first sound, loaded before the failure, stays with its length of 1.
    EXPECT_EQ(console.SPU.CartridgeSounds[0].SoundLength, 1);
    EXPECT_EQ(console.GPU.CartridgeTextureCount, 1u);
    EXPECT_EQ(console.Cartridge.TextureCount, 0u);  // counts and title are set last
    EXPECT_TRUE(console.IsCartridgeLoaded());
}

TEST_F(Loaders, MissingFiles) {
    EXPECT_EQ(Failure([&] { console.LoadBiosFile(Path("none.p32")); }), "Cannot open BIOS file");
    EXPECT_EQ(Failure([&] { console.LoadCartridgeFile(Path("none.p32")); }), "Cannot open cartridge file");
    EXPECT_EQ(Failure([&] { console.LoadMemoryCard(Path("none.memc")); }), "Cannot open memory card file");
    // The parent folder does not exist, so the file cannot be created.
    EXPECT_EQ(Failure([&] { console.CreateMemoryCard(Path("no/such/folder.memc")); }),
              "Cannot create memory card file");
    const std::string bios = Path("bios.p32");
    WriteBytes(bios, BiosSpec().Build());
    log.clear();
    EXPECT_EQ(Failure([&] { console.LoadBiosFile(bios); }), "");
    // A file load logs its own opening line and the path before the stream load begins.
    EXPECT_EQ(log[0], "Loading bios file");
    EXPECT_EQ(log[1], "File path: \"" + bios + "\"");
}

TEST_F(Loaders, MemoryCardCreateLoadSaveUnload) {
    const std::string path = Path("game.memc");
    console.CreateMemoryCard(path);
    // 8 signature bytes plus 1,048,576 zero bytes: the 262,144 words checked below.
    std::vector<uint8_t> expected(1048584, 0);
    std::memcpy(expected.data(), "P32-MEMC", 8);
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(log, (std::vector<std::string>{"Creating memory card", "File path: \"" + path + "\"",
                                             "Finished creating memory card"}));

    // Byte 20 is the low byte of word 3, and it reads back as 42, so card words are little-endian.
    expected[8 + 4 * 3] = 0x2A;  // word 3 = 42
    WriteBytes(path, expected);
    console.LoadMemoryCard(path);
    EXPECT_TRUE(console.IsMemoryCardLoaded());
    EXPECT_EQ(console.MemoryCard.Memory.size(), 262144u);
    EXPECT_EQ(console.MemoryCard.Memory[3], 42u);
    EXPECT_FALSE(console.MemoryCard.Modified);

    // A frame that writes the card saves it at its end.
    console.SetPower(true);
    // 0x30000005 is word 5 of the memory card, so the frame stores R1 there.
    PlaceProgram(console, {Move(5, 0, 1) | WithImmediate, 0x30000005, Op(Opcode::Wait)});
    console.CPU.R[1] = 0x01020304;
    console.RunNextFrame();
    EXPECT_FALSE(console.MemoryCard.Modified);
    std::vector<uint8_t> saved = ReadBytes(path);
    // Bytes 28-31 are 8 + 4 x 5, word 5 stored low byte first: 0x01020304 becomes 4, 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 28, saved.begin() + 32),
              (std::vector<uint8_t>{4, 3, 2, 1}));
    // Word 3, which the frame left alone, is still 42 in the saved file.
    EXPECT_EQ(saved[20], 0x2A);
    // The save leaves no ".tmp" file next to the card.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A failing save stays marked modified so the next frame tries again.
    console.SetFileWriter([](const std::string&, const void*, size_t) { return false; });
    // Writes card word 6 directly, marking the card modified without running any code.
    console.MemoryCard.WriteAddress(6, 1);
    EXPECT_EQ(Failure([&] { console.RunNextFrame(); }), "Cannot save memory card file");
    EXPECT_TRUE(console.MemoryCard.Modified);
    console.SetFileWriter(nullptr);  // back to the built-in writer

    log.clear();
    console.UnloadMemoryCard();  // saves the pending change
    EXPECT_EQ(log, (std::vector<std::string>{"Unloading memory card", "Finished unloading memory card"}));
    EXPECT_FALSE(console.IsMemoryCardLoaded());
    // Byte 32 is 8 + 4 x 6, the low byte of word 6, saved by the unload.
    EXPECT_EQ(ReadBytes(path)[8 + 24], 1);
    uint32_t value = 0;
    // With no card loaded, port 0 still answers, and reads 0.
    EXPECT_TRUE(console.MemoryCard.ReadPort(0, value));
    EXPECT_EQ(value, 0u);
}

// A card store that keeps the cards it takes and writes them when flushed, as a store with a
// writer thread does later; its disk can be made to fail.
struct HeldCards : P32::P32CardStore {
    std::vector<std::pair<std::string, std::vector<uint32_t>>> taken;
    bool diskFails = false;
    bool Save(const std::string& path, const std::vector<uint32_t>& words) override {
        taken.emplace_back(path, words);
        return true;
    }
    bool Flush() override { return !diskFails; }
};

TEST_F(Loaders, AMemoryCardStoreTakesTheCardAndIsFlushedBeforeTheCardLeaves) {
    const std::string path = Path("store.memc");
    console.CreateMemoryCard(path);
    console.LoadMemoryCard(path);
    HeldCards store;
    console.SetCardStore(&store);
    console.SetPower(true);
    PlaceProgram(console, {Move(5, 0, 1) | WithImmediate, 0x30000005, Op(Opcode::Wait)});
    console.CPU.R[1] = 9;
    console.RunNextFrame();
    // The frame's write reaches the store instead of the file writer, and the card counts as saved
    // once the store takes it.
    ASSERT_EQ(store.taken.size(), 1u);
    EXPECT_EQ(store.taken[0].first, path);
    EXPECT_EQ(store.taken[0].second[5], 9u);
    EXPECT_FALSE(console.MemoryCard.Modified);

    // The store's write failed later: the card is marked again and the next frame saves it.
    console.MarkMemoryCardUnsaved();
    EXPECT_TRUE(console.MemoryCard.Modified);
    // This program writes nothing to the card, yet the frame saves it again because it is marked.
    PlaceProgram(console, {Op(Opcode::Wait)});
    console.RunNextFrame();
    EXPECT_EQ(store.taken.size(), 2u);

    // A flush that fails keeps the card, marked modified, for a later unload to save.
    store.diskFails = true;
    // A failed flush stops the unload: the card stays loaded and marked.
    EXPECT_EQ(Failure([&] { console.UnloadMemoryCard(); }), "Cannot save memory card file");
    EXPECT_TRUE(console.IsMemoryCardLoaded());
    EXPECT_TRUE(console.MemoryCard.Modified);
    store.diskFails = false;
    console.UnloadMemoryCard();
    // The retried unload hands the card to the store a third time, then unloads it.
    EXPECT_EQ(store.taken.size(), 3u);
    EXPECT_FALSE(console.IsMemoryCardLoaded());
    // The console keeps only a pointer to this local store, so clearing it keeps the store from
    // being used after it is destroyed.
    console.SetCardStore(nullptr);
}

TEST_F(Loaders, MemoryCardRefusals) {
    // A valid card is exactly 1,048,584 bytes; each case changes only its size or its signature.
    std::vector<uint8_t> good(1048584, 0);
    std::memcpy(good.data(), "P32-MEMC", 8);
    struct Case {
        const char* name;
        size_t size;
        const char* signature;
        const char* text;
    } cases[] = {
        {"one byte short", 1048583, "P32-MEMC",
         "Invalid memory card: File does not match the size of a Pixon memory card"},
        {"one byte long", 1048585, "P32-MEMC",
         "Invalid memory card: File does not match the size of a Pixon memory card"},
        {"other signature", 1048584, "P32-CART", "Memory card file does not have a valid signature"},
    };
    for (const Case& test : cases) {
        std::vector<uint8_t> bytes = good;
        bytes.resize(test.size);
        std::memcpy(bytes.data(), test.signature, 8);
        WriteBytes(Path("card.memc"), bytes);
        EXPECT_EQ(Failure([&] { console.LoadMemoryCard(Path("card.memc")); }), test.text) << test.name;
        // A refused card is not left loaded.
        EXPECT_FALSE(console.IsMemoryCardLoaded());
    }
}

}  // namespace

namespace {

// The stream's seeks must stay inside its 4 bytes.
TEST(MemoryStream, SeeksOnlyWithinItsBytes) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    P32::P32MemoryStream stream(bytes, sizeof bytes);
    stream.seekg(0, std::ios::end);
    // Seeking to the end lands on 4, one past the last byte, and that position is allowed.
    EXPECT_EQ(stream.tellg(), 4);
    stream.seekg(2);
    EXPECT_EQ(stream.get(), 3);
    // Position 5 lies past the end, so the seek fails and leaves the fail flag set.
    stream.seekg(5);
    EXPECT_TRUE(stream.fail());
    // Each failing seek is cleared before the next one, because a stream in a failed state ignores
    // seeks.
    stream.clear();
    stream.seekg(-1, std::ios::beg);
    EXPECT_TRUE(stream.fail());
    stream.clear();
    // Counting back 1 from the end reaches the last byte, 4; the read after it finds the end of
    // the stream.
    stream.seekg(-1, std::ios::end);
    EXPECT_EQ(stream.get(), 4);
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
}

}  // namespace
