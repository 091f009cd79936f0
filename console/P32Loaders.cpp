// Reading BIOS and cartridge ROM files and memory cards, with every check in file order.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "console/P32Console.h"

namespace P32 {

// Program words and sound samples are read straight into vectors without byte swapping, so the
// file's little-endian values only come out right on a little-endian host.
static_assert(std::endian::native == std::endian::little, "ROM words are read as stored");

namespace {

constexpr uint32_t HeaderSize = RomLimits::HeaderBytes;
constexpr uint32_t CanvasSide = RomLimits::TextureSide;
constexpr uint32_t MaxBiosWords = RomLimits::BiosWords;
constexpr uint32_t MaxCartridgeWords = RomLimits::CartridgeWords;
constexpr uint32_t MaxBiosSamples = RomLimits::BiosSamples;
constexpr uint32_t MaxCartridgeSamples = RomLimits::CartridgeSamples;  // per sound and in total

// Header fields in their file order; ParseHeader reads each one at a fixed byte offset.
struct RomHeader {
    char Signature[FileSignature::Bytes];
    uint32_t ConsoleVersion, ConsoleRevision;
    std::string Title;
    uint32_t GameVersion, GameRevision, TextureCount, SoundCount;
    uint32_t ProgramOffset, ProgramBytes, VideoOffset, VideoBytes, AudioOffset, AudioBytes;
};

// memcpy reads the four bytes without any alignment requirement, in host order.
uint32_t ReadU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Short reads leave the zeros in place: the size and position checks are the guard.
void ReadInto(std::istream& stream, void* target, size_t size) {
    // Counts read past the end of the stream therefore come out as 0.
    std::memset(target, 0, size);
    stream.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
}

// Section headers: an 8-byte signature and a u32 count, or two for textures.
struct SectionHeader {
    char Signature[FileSignature::Bytes];
    uint32_t First = 0, Second = 0;
    bool Is(const char* expected) const {
        return std::memcmp(Signature, expected, FileSignature::Bytes) == 0;
    }
};

// Program and sound headers take 12 bytes; texture headers take 16, adding the height as Second.
// Second stays 0 for the 12-byte form.
SectionHeader ReadSectionHeader(std::istream& stream, bool twoValues) {
    uint8_t bytes[16];
    ReadInto(stream, bytes, twoValues ? 16 : 12);
    SectionHeader header;
    std::memcpy(header.Signature, bytes, FileSignature::Bytes);
    header.First = ReadU32(bytes + 8);
    if (twoValues) header.Second = ReadU32(bytes + 12);
    return header;
}

// Layout: signature at 0, console version at 8 and revision at 12, title in bytes 16-79, then ten
// u32 values from byte 80 through 116.
RomHeader ParseHeader(const uint8_t* bytes) {
    RomHeader header;
    std::memcpy(header.Signature, bytes, FileSignature::Bytes);
    header.ConsoleVersion = ReadU32(bytes + 8);
    header.ConsoleRevision = ReadU32(bytes + 12);
    // Byte 63 of the title always ends it.
    char title[64];
    std::memcpy(title, bytes + 16, 64);
    // A shorter title ends at its first zero byte when copied into the string.
    title[63] = '\0';
    header.Title = title;
    header.GameVersion = ReadU32(bytes + 80);
    header.GameRevision = ReadU32(bytes + 84);
    header.TextureCount = ReadU32(bytes + 88);
    header.SoundCount = ReadU32(bytes + 92);
    header.ProgramOffset = ReadU32(bytes + 96);
    header.ProgramBytes = ReadU32(bytes + 100);
    header.VideoOffset = ReadU32(bytes + 104);
    header.VideoBytes = ReadU32(bytes + 108);
    header.AudioOffset = ReadU32(bytes + 112);
    header.AudioBytes = ReadU32(bytes + 116);
    return header;
}

bool HasSignature(const RomHeader& header, const char* signature) {
    return std::memcmp(header.Signature, signature, FileSignature::Bytes) == 0;
}

// Size checks shared by both ROM kinds; returns the stream size.
uint64_t CheckRomSize(std::istream& stream, const P32Messages& messages) {
    // clear() drops any eof or fail flags left by earlier reads, since seekg does nothing on a
    // failed stream. A tellg failure (-1) counts as size 0 and fails the size check.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    const uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    // A 121-byte file fails here before any header is read.
    if (size % 4 != 0) messages.Fail("Incorrect P32 file format (file size must be a multiple of 4)");
    if (size < HeaderSize) messages.Fail("Incorrect P32 file format (file is too small)");
    return size;
}

std::array<uint8_t, HeaderSize> ReadHeaderBytes(std::istream& stream) {
    stream.clear();
    // Rewinds to the start, since the file streams are opened at their end.
    stream.seekg(0, std::ios::beg);
    std::array<uint8_t, HeaderSize> bytes;
    ReadInto(stream, bytes.data(), HeaderSize);
    return bytes;
}

RomHeader ReadHeader(std::istream& stream) {
    return ParseHeader(ReadHeaderBytes(stream).data());
}

// Sums in 64 bits, so offsets near 4 GiB cannot wrap into agreement.
void CheckPositions(const RomHeader& header, uint64_t size, const P32Messages& messages) {
    // Sections must be contiguous and fill the file: with ProgramOffset equal to HeaderSize and
    // ProgramBytes 400, VideoOffset must be HeaderSize + 400, and AudioOffset + AudioBytes must
    // equal the file size.
    if (header.ProgramOffset != HeaderSize)
        messages.Fail("Incorrect P32 file format (program ROM is not located after file header)");
    if (uint64_t{header.ProgramOffset} + header.ProgramBytes != header.VideoOffset)
        messages.Fail("Incorrect P32 file format (video ROM is not located after program ROM)");
    if (uint64_t{header.VideoOffset} + header.VideoBytes != header.AudioOffset)
        messages.Fail("Incorrect P32 file format (audio ROM is not located after video ROM)");
    if (uint64_t{header.AudioOffset} + header.AudioBytes != size)
        messages.Fail("Incorrect P32 file format (file size does not match indicated ROM contents)");
}

void ReadWords(std::istream& stream, std::vector<uint32_t>& words, uint32_t count) {
    // The zero fill leaves zeros in any words a short read does not reach; count words take count
    // * 4 bytes.
    words.assign(count, 0);
    stream.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(count) * 4);
}

void ReadSamples(std::istream& stream, std::vector<int16_t>& samples) {
    // Fills only what the vector already holds, so the caller sizes it first (PrepareSound here),
    // two bytes per sample.
    stream.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool FitsTexture(uint32_t width, uint32_t height) {
    // Both sides must lie in 1..1024, so 0 x 5 and 1025 x 1 are both rejected.
    return width >= 1 && width <= CanvasSide && height >= 1 && height <= CanvasSide;
}

}  // namespace

void P32Console::FillStagingCanvas(std::istream& stream, uint32_t width, uint32_t height) {
    // The canvas is always the full 1024 x 1024 RGBA image; pixels outside the stored width and
    // height stay zero.
    StagingCanvas.assign(static_cast<size_t>(CanvasSide) * CanvasSide * 4, 0);
    // Each stored row of width * 4 bytes starts a canvas row: for a 10 x 2 texture, row 1 is read
    // into bytes 4096-4135.
    for (uint32_t row = 0; row < height; ++row)
        stream.read(reinterpret_cast<char*>(StagingCanvas.data()) + static_cast<size_t>(row) * CanvasSide * 4,
                    static_cast<std::streamsize>(width) * 4);
}

void P32Console::LoadBiosFromStream(std::istream& stream) {
    Messages.Log("Loading bios data");
    // The previous BIOS is released before any check, so a rejected file leaves no BIOS loaded.
    UnloadBios();
    const uint64_t size = CheckRomSize(stream, Messages);
    const RomHeader header = ReadHeader(stream);
    if (HasSignature(header, FileSignature::Cartridge))
        Messages.Fail("Input P32 ROM cannot be loaded as a BIOS (is it a cartridge instead)");
    if (!HasSignature(header, FileSignature::Bios))
        Messages.Fail("Incorrect P32 file format (file does not have a valid signature)");
    // Only console version 0 or 1 with revision 0 is accepted.
    if (header.ConsoleVersion > 1 || header.ConsoleRevision != 0)
        Messages.Fail(
            "This BIOS was made for a more recent version of Pixon32. Please use an updated emulator");
    Messages.Log("BIOS title: " + Quoted(header.Title));
    if (header.TextureCount != 1) Messages.Fail("A BIOS video rom should have exactly 1 texture");
    if (header.SoundCount != 1) Messages.Fail("A BIOS audio rom should have exactly 1 sound");
    CheckPositions(header, size, Messages);

    const SectionHeader program = ReadSectionHeader(stream, false);
    if (!program.Is(FileSignature::Program)) Messages.Fail("BIOS binary does not have a valid signature");
    if (program.First < 1 || program.First > MaxBiosWords)
        Messages.Fail("BIOS binary does not have a correct size (from 1 word up to 1M words)");
    // CodeChanged follows every replacement or release of program words, in loading and unloading
    // alike.
    ReadWords(stream, BiosROM.Memory, program.First);
    CPU.CodeChanged();

    const SectionHeader texture = ReadSectionHeader(stream, true);
    if (!texture.Is(FileSignature::Texture)) Messages.Fail("BIOS texture does not have a valid signature");
    Messages.Log("BIOS texture is " + std::to_string(texture.First) + "x" + std::to_string(texture.Second));
    if (!FitsTexture(texture.First, texture.Second))
        Messages.Fail("BIOS texture does not have correct dimensions (from 1x1 up to 1024x1024 pixels)");
    FillStagingCanvas(stream, texture.First, texture.Second);
    // Index -1 is the BIOS texture; the hook receives the whole padded canvas.
    if (Hooks.LoadTexture) Hooks.LoadTexture(-1, StagingCanvas.data());
    // Swapping with an empty vector releases the 4 MiB canvas, which clear() would keep allocated.
    std::vector<uint8_t>().swap(StagingCanvas);

    const SectionHeader sound = ReadSectionHeader(stream, false);
    if (!sound.Is(FileSignature::Sound)) Messages.Fail("BIOS sound does not have a valid signature");
    Messages.Log("BIOS sound is " + std::to_string(sound.First) + " samples");
    if (sound.First < 1 || sound.First > MaxBiosSamples)
        Messages.Fail("BIOS sound does not have a correct length (from 1 up to 1M samples)");
    // PrepareSound returns the BIOS sound's sample vector sized to sound.First, which ReadSamples
    // then fills.
    ReadSamples(stream, SPU.PrepareSound(-1, sound.First));

    BiosTitle = header.Title;
    BiosGameVersion = header.GameVersion;
    BiosGameRevision = header.GameRevision;
    Messages.Log("Finished loading BIOS");
}

void P32Console::LoadBiosFile(const std::string& path) {
    Messages.Log("Loading bios file");
    Messages.Log("File path: " + Quoted(path));
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) Messages.Fail("Cannot open BIOS file");
    LoadBiosFromStream(file);
}

void P32Console::UnloadBios() {
    // Does nothing when no BIOS is loaded, so repeated unloads are harmless.
    if (!IsBiosLoaded()) return;
    Messages.Log("Unloading bios");
    std::vector<uint32_t>().swap(BiosROM.Memory);
    CPU.CodeChanged();
    BiosTitle.clear();
    BiosGameVersion = BiosGameRevision = 0;
    if (Hooks.UnloadTexture) Hooks.UnloadTexture(-1);
    SPU.ClearSound(-1);
}

// Works on header bytes and a size alone, repeating CheckRomSize's two size checks, with no stream
// access.
void P32Console::CheckCartridgeHeader(const uint8_t* bytes, uint64_t size) const {
    if (size % 4 != 0) Messages.Fail("Incorrect P32 file format (file size must be a multiple of 4)");
    if (size < HeaderSize) Messages.Fail("Incorrect P32 file format (file is too small)");
    const RomHeader header = ParseHeader(bytes);
    if (HasSignature(header, FileSignature::Bios))
        Messages.Fail("Input P32 ROM cannot be loaded as a cartridge (is it a BIOS instead)");
    if (!HasSignature(header, FileSignature::Cartridge))
        Messages.Fail("Incorrect P32 file format (file does not have a valid signature)");
    if (header.ConsoleVersion > 1 || header.ConsoleRevision != 0)
        Messages.Fail(
            "This cartridge was made for a more recent version of Pixon32. Please use an updated emulator");
    Messages.Log("Cartridge title: " + Quoted(header.Title));
    Messages.Log("Video ROM contains " + std::to_string(header.TextureCount) + " textures");
    // Up to 256 textures and up to MaxCartridgeSounds sounds; zero of either passes.
    if (header.TextureCount > P32GPU::MaxCartridgeTextures)
        Messages.Fail("Video ROM contains too many textures (Pixon GPU only allows up to 256)");
    Messages.Log("Audio ROM contains " + std::to_string(header.SoundCount) + " sounds");
    if (header.SoundCount > P32SPU::MaxCartridgeSounds)
        Messages.Fail("Audio ROM contains too many sounds (Pixon SPU only allows up to 1024)");
    CheckPositions(header, size, Messages);
}

// Unlike LoadBiosFromStream this does not unload first; LoadCartridgeFile does that before calling
// it.
void P32Console::LoadCartridgeFromStream(std::istream& stream) {
    const uint64_t size = CheckRomSize(stream, Messages);
    const std::array<uint8_t, HeaderSize> bytes = ReadHeaderBytes(stream);
    CheckCartridgeHeader(bytes.data(), size);
    const RomHeader header = ParseHeader(bytes.data());

    Messages.Log("Loading cartridge program ROM");
    const SectionHeader program = ReadSectionHeader(stream, false);
    if (!program.Is(FileSignature::Program))
        Messages.Fail("Cartridge binary does not have a valid signature");
    Messages.Log("-> Program ROM is " + std::to_string(program.First) + " words");
    if (program.First < 1 || program.First > MaxCartridgeWords)
        Messages.Fail("Cartridge program ROM does not have a correct size (from 1 word up to 128M words)");
    ReadWords(stream, Cartridge.Memory, program.First);
    CPU.CodeChanged();

    Messages.Log("Loading cartridge video ROM");
    // Textures must follow one another in the file; texture k goes to renderer slot k.
    for (uint32_t k = 0; k < header.TextureCount; ++k) {
        const SectionHeader texture = ReadSectionHeader(stream, true);
        if (!texture.Is(FileSignature::Texture))
            Messages.Fail("Cartridge texture does not have a valid signature");
        Messages.Log("-> Texture " + std::to_string(k) + ": " + std::to_string(texture.First) + " x " +
                     std::to_string(texture.Second) + " pixels");
        if (!FitsTexture(texture.First, texture.Second))
            Messages.Fail("Cartridge texture does not have correct dimensions (1x1 up to 1024x1024 pixels)");
        FillStagingCanvas(stream, texture.First, texture.Second);
        if (Hooks.LoadTexture) Hooks.LoadTexture(static_cast<int32_t>(k), StagingCanvas.data());
    }
    std::vector<uint8_t>().swap(StagingCanvas);
    // The GPU learns the texture count only after every texture has been read and handed to the
    // renderer.
    GPU.SetCartridgeTextureCount(header.TextureCount);

    Messages.Log("Loading cartridge audio ROM");
    // The 64-bit total cannot wrap across up to 1024 sounds, so two sounds each within the
    // per-sound limit are still rejected when their sum exceeds it.
    uint64_t totalSamples = 0;
    for (uint32_t k = 0; k < header.SoundCount; ++k) {
        const SectionHeader sound = ReadSectionHeader(stream, false);
        if (!sound.Is(FileSignature::Sound)) Messages.Fail("Cartridge sound does not have a valid signature");
        char seconds[64];
        // Length in seconds is samples divided by SampleRate, printed with %f's six decimals.
        std::snprintf(
            seconds, sizeof seconds, "%f",
            static_cast<double>(static_cast<float>(sound.First) / static_cast<float>(Timing::SampleRate)));
        Messages.Log("-> Sound " + std::to_string(k) + ": " + std::to_string(sound.First) + " samples (" +
                     seconds + " seconds)");
        if (sound.First < 1 || sound.First > MaxCartridgeSamples)
            Messages.Fail("Cartridge sound does not have correct length (1 up to 256M samples)");
        totalSamples += sound.First;
        if (totalSamples > MaxCartridgeSamples)
            Messages.Fail(
                "Cartridge sounds contain too many total samples (Pixon SPU only allows up to 256M total "
                "samples)");
        ReadSamples(stream, SPU.PrepareSound(static_cast<int32_t>(k), sound.First));
    }

    // Counts and metadata are recorded only after every section has been read.
    SPU.SetCartridgeSoundCount(header.SoundCount);
    Cartridge.TextureCount = header.TextureCount;
    Cartridge.SoundCount = header.SoundCount;
    Cartridge.Title = header.Title;
    Cartridge.GameVersion = header.GameVersion;
    Cartridge.GameRevision = header.GameRevision;
}

void P32Console::LoadCartridgeFile(const std::string& path) {
    Messages.Log("Loading cartridge");
    Messages.Log("File path: " + Quoted(path));
    // The old cartridge is released before the new file is opened, so a failed load leaves no
    // cartridge.
    UnloadCartridge();
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) Messages.Fail("Cannot open cartridge file");
    LoadCartridgeFromStream(file);
    Messages.Log("Finished loading cartridge");
}

void P32Console::UnloadCartridge() {
    if (!IsCartridgeLoaded()) return;
    Messages.Log("Unloading cartridge");
    std::vector<uint32_t>().swap(Cartridge.Memory);
    CPU.CodeChanged();
    Cartridge.TextureCount = Cartridge.SoundCount = 0;
    Cartridge.Title.clear();
    Cartridge.GameVersion = Cartridge.GameRevision = 0;
    GPU.UnloadCartridgeTextures();
    // All sound slots are cleared, not just the first SoundCount.
    for (int32_t k = 0; k < P32SPU::MaxCartridgeSounds; ++k) SPU.ClearSound(k);
    SPU.SetCartridgeSoundCount(0);
}

void P32Console::CreateMemoryCard(const std::string& path) {
    Messages.Log("Creating memory card");
    Messages.Log("File path: " + Quoted(path));
    // A blank card is the signature followed by zeros, MemoryCardFileSize bytes in all.
    std::vector<uint8_t> blank(MemoryCardFileSize, 0);
    std::memcpy(blank.data(), FileSignature::MemoryCard, FileSignature::Bytes);
    if (!FileWriter(path, blank.data(), blank.size())) Messages.Fail("Cannot create memory card file");
    Messages.Log("Finished creating memory card");
}

void P32Console::LoadMemoryCard(const std::string& path) {
    Messages.Log("Loading memory card");
    Messages.Log("File path: " + Quoted(path));
    UnloadMemoryCard();
    // Opened for writing too, so a card that could never be saved is refused now.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
    if (!file.is_open()) Messages.Fail("Cannot open memory card file");
    // Opening at the end makes tellg the file size.
    if (file.tellg() != std::streamoff{MemoryCardFileSize})
        Messages.Fail("Invalid memory card: File does not match the size of a Pixon memory card");
    // Back to the start to read the signature, which the card words follow.
    file.seekg(0);
    char signature[FileSignature::Bytes] = {};
    file.read(signature, FileSignature::Bytes);
    if (std::memcmp(signature, FileSignature::MemoryCard, FileSignature::Bytes) != 0)
        Messages.Fail("Memory card file does not have a valid signature");
    // The card's words are read after the signature; a short read leaves the rest at zero.
    MemoryCard.Memory.assign(MemoryCardWords, 0);
    file.read(reinterpret_cast<char*>(MemoryCard.Memory.data()), std::streamsize{MemoryCardWords} * 4);
    MemoryCard.Path = path;
    MemoryCard.Modified = false;
    // Sized to the whole file now, so saving through MemoryCardFileImage needs no allocation.
    CardFileBuffer.assign(MemoryCardFileSize, 0);
    Messages.Log("Finished loading memory card");
}

// The file image is the signature followed by the words in host (little-endian) order.
void MemoryCardFileImage(const std::vector<uint32_t>& words, std::vector<uint8_t>& out) {
    const size_t cardBytes = words.size() * 4;
    out.resize(FileSignature::Bytes + cardBytes);  // no allocation once the buffer has held a card
    std::memcpy(out.data(), FileSignature::MemoryCard, FileSignature::Bytes);
    std::memcpy(out.data() + FileSignature::Bytes, words.data(), cardBytes);
}

void P32Console::SaveMemoryCard() {
    if (!IsMemoryCardLoaded()) return;
    bool saved = false;
    // A CardStore, when set, takes the save; otherwise the file image is written directly. An
    // empty path saves nothing and is reported as a failure.
    if (!MemoryCard.Path.empty() && CardStore) {
        saved = CardStore->Save(MemoryCard.Path, MemoryCard.Memory);
    } else if (!MemoryCard.Path.empty()) {
        MemoryCardFileImage(MemoryCard.Memory, CardFileBuffer);
        saved = FileWriter(MemoryCard.Path, CardFileBuffer.data(), CardFileBuffer.size());
    }
    if (!saved) Messages.Fail("Cannot save memory card file");
    // Modified is cleared after a save attempt, once any failure has been reported.
    MemoryCard.Modified = false;
}

void P32Console::MarkMemoryCardUnsaved() {
    // Without a card loaded nothing is marked.
    if (IsMemoryCardLoaded()) MemoryCard.Modified = true;
}

void P32Console::UnloadMemoryCard() {
    if (!IsMemoryCardLoaded()) return;
    Messages.Log("Unloading memory card");
    // Pending changes are written before the store is flushed and the card released.
    if (MemoryCard.Modified) SaveMemoryCard();
    // The card leaves memory only once it is on disk.
    if (CardStore && !CardStore->Flush()) {
        // Modified is set again so the card still counts as unsaved when the flush fails.
        MemoryCard.Modified = true;
        Messages.Fail("Cannot save memory card file");
    }
    // Swapping with empty vectors frees the card and file-image memory instead of keeping their
    // capacity.
    std::vector<uint32_t>().swap(MemoryCard.Memory);
    MemoryCard.Path.clear();
    MemoryCard.Modified = false;
    std::vector<uint8_t>().swap(CardFileBuffer);
    Messages.Log("Finished unloading memory card");
}

}  // namespace P32
