/*
 * Lays out and inspects Pixon32 ROM files: a fixed header (signature, console and game versions,
 * title, section counts, and three offset/size pairs), then a program section, one section per
 * texture and one per sound, all little-endian. BuildRom first runs CheckInput with the BIOS or
 * cartridge Limits. The size total that CheckInput bounds is what makes the later 32-bit casts and
 * the reserved size sound, and only then are the sections appended and the header offsets filled
 * in. ReadRomInfo goes the other way: it fills a RomInfo from the header, refuses layouts the
 * loaders refuse and walks the sections, and FormatRomInfo turns that record into a report. Both
 * directions share the Limits tables and header byte positions, so a layout change must be made in
 * both.
 */
#include "tools/pack/Rom.h"

#include <cstdio>
#include <cstring>

#include "console/P32Architecture.h"

namespace p32pack {

namespace {

// Caps that differ between a BIOS and a cartridge; `what` is spliced into CheckInput's messages,
// so it reads as a noun phrase such as "a BIOS".
struct Limits {
    const char* what;
    uint32_t maxTextures, maxSounds;
    uint64_t maxWords, maxSamples, maxTotalSamples;
    bool exactlyOne;  // a BIOS has exactly one texture and one sound
};

namespace RomLimits = P32::RomLimits;
namespace Signature = P32::FileSignature;

// For a BIOS the per-sound and total sample caps are the same value, so with its single sound the
// total check can never fire once the per-sound check has passed.
constexpr Limits BiosLimits{
    "a BIOS", 1, 1, RomLimits::BiosWords, RomLimits::BiosSamples, RomLimits::BiosSamples, true};
constexpr Limits CartridgeLimits{"a cartridge",
                                 RomLimits::CartridgeTextures,
                                 RomLimits::CartridgeSounds,
                                 RomLimits::CartridgeWords,
                                 RomLimits::CartridgeSamples,
                                 RomLimits::CartridgeSamples,
                                 false};
constexpr uint32_t MaxTextureSide = RomLimits::TextureSide;
constexpr uint32_t SectionHeaderBytes = 12;  // signature and one count
constexpr uint32_t TextureHeaderBytes = 16;  // signature, width, height

// Overwrites four bytes at `at`, low byte first, so `out` must already be at least at + 4 long;
// BuildRom uses it only on the zero-filled header. For example 0x01020304 is stored as 04 03 02
// 01.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + Signature::Bytes);
}

// Reads four little-endian bytes at `at`; callers check the bounds first. The top byte is widened
// to uint32_t before its shift of 24, because the other bytes are promoted to int, and a set high
// bit shifted that far would not fit in one.
uint32_t GetU32(const std::vector<uint8_t>& in, size_t at) {
    return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// Checks run in a fixed order: header fields, program size, section counts, then each texture and
// sound. Along the way the file size is summed into `fileBytes` in 64 bits, so a result over 4 GiB
// is caught instead of wrapping. It returns at the first failure with `error` set, and `fileBytes`
// is complete only on success.
bool CheckInput(const RomInput& input, const Limits& limits, uint64_t& fileBytes, std::string& error) {
    // 63 leaves room in the 64-byte title field (offsets 16 to 79) for the terminating zero that
    // BuildRom's zero-filled header supplies.
    if (input.title.size() > 63) {
        error = "the title is " + std::to_string(input.title.size()) + " bytes long; at most 63 fit";
        return false;
    }
    if (input.title.find('\0') != std::string::npos) {
        error = "the title must not contain NUL bytes";
        return false;
    }
    if (input.consoleVersion > 1 || input.consoleRevision != 0) {
        error = "the console accepts only version 0 or 1, revision 0";
        return false;
    }
    // An empty program is refused as well as an oversized one, matching ReadRomInfo's one-word
    // minimum.
    if (input.program.empty() || input.program.size() > limits.maxWords) {
        error = "the program has " + std::to_string(input.program.size()) + " words; " + limits.what +
                " holds 1 to " + std::to_string(limits.maxWords);
        return false;
    }
    // The BIOS exact-one checks come before the general caps; for a cartridge `exactlyOne` is
    // false, so zero textures or zero sounds pass.
    if (limits.exactlyOne && input.textures.size() != 1) {
        error = "a BIOS needs exactly 1 texture, not " + std::to_string(input.textures.size());
        return false;
    }
    if (limits.exactlyOne && input.sounds.size() != 1) {
        error = "a BIOS needs exactly 1 sound, not " + std::to_string(input.sounds.size());
        return false;
    }
    if (input.textures.size() > limits.maxTextures) {
        error = std::to_string(input.textures.size()) + " textures are too many; a cartridge holds up to " +
                std::to_string(limits.maxTextures);
        return false;
    }
    if (input.sounds.size() > limits.maxSounds) {
        error = std::to_string(input.sounds.size()) + " sounds are too many; a cartridge holds up to " +
                std::to_string(limits.maxSounds);
        return false;
    }
    // Worked size: a cartridge with a 10-word program, one 2x2 texture and one 100-sample sound
    // comes to HeaderBytes + (12 + 40) + (16 + 16) + (12 + 400) bytes.
    fileBytes = HeaderBytes + SectionHeaderBytes + 4ull * input.program.size();
    for (size_t k = 0; k < input.textures.size(); ++k) {
        const Texture& t = input.textures[k];
        if (t.width < 1 || t.width > MaxTextureSide || t.height < 1 || t.height > MaxTextureSide) {
            error = "texture " + std::to_string(k) + " is " + std::to_string(t.width) + "x" +
                    std::to_string(t.height) + "; textures are 1x1 up to 1024x1024 pixels";
            return false;
        }
        // The product is computed in 64 bits; a 1024x1024 texture needs exactly 4,194,304 bytes.
        if (t.rgba.size() != 4ull * t.width * t.height) {
            error = "texture " + std::to_string(k) + " holds the wrong number of pixel bytes";
            return false;
        }
        fileBytes += TextureHeaderBytes + t.rgba.size();
    }
    uint64_t totalSamples = 0;
    for (size_t k = 0; k < input.sounds.size(); ++k) {
        uint64_t count = input.sounds[k].SampleCount();
        // An odd number of int16 values would leave half a stereo pair, which SampleCount's
        // division drops; the message still reports the rounded-down count.
        if (count < 1 || count > limits.maxSamples || input.sounds[k].samples.size() % 2 != 0) {
            error = "sound " + std::to_string(k) + " has " + std::to_string(count) + " samples; " +
                    limits.what + " sound holds 1 to " + std::to_string(limits.maxSamples);
            return false;
        }
        totalSamples += count;
        if (totalSamples > limits.maxTotalSamples) {
            error =
                "the sounds hold more than " + std::to_string(limits.maxTotalSamples) + " samples in total";
            return false;
        }
        // Each counted sample is a stereo pair of two 16-bit values, hence 4 bytes per count.
        fileBytes += SectionHeaderBytes + 4 * count;
    }
    // Every offset and size in the header is 32-bit.
    if (fileBytes > UINT32_MAX) {
        error =
            "the ROM would be " + std::to_string(fileBytes) + " bytes; a ROM file holds at most 4 GiB - 1";
        return false;
    }
    return true;
}

}  // namespace

// `out` is touched only after CheckInput passes, so on false it is left as it was. Sections are
// appended in program, video, audio order. The header's offsets and sizes are written last because
// they are known only once everything has been appended.
bool BuildRom(const RomInput& input, std::vector<uint8_t>& out, std::string& error) {
    const Limits& limits = input.kind == RomKind::Bios ? BiosLimits : CartridgeLimits;
    uint64_t fileBytes = 0;
    if (!CheckInput(input, limits, fileBytes, error)) return false;

    // Zero-filling pads the title, supplies its terminator and leaves the offset slots ready to be
    // patched.
    out.assign(HeaderBytes, 0);
    std::memcpy(out.data(), input.kind == RomKind::Bios ? Signature::Bios : Signature::Cartridge,
                Signature::Bytes);
    // Header layout: signature at 0, console version 8, revision 12, title 16 to 79, game version
    // 80, revision 84, texture and sound counts 88 and 92, then offset/size pairs from 96 to 119.
    PutU32(out, 8, input.consoleVersion);
    PutU32(out, 12, input.consoleRevision);
    std::memcpy(out.data() + 16, input.title.data(), input.title.size());
    PutU32(out, 80, input.gameVersion);
    PutU32(out, 84, input.gameRevision);
    PutU32(out, 88, static_cast<uint32_t>(input.textures.size()));
    PutU32(out, 92, static_cast<uint32_t>(input.sounds.size()));
    // This is exactly the size CheckInput summed, so the appends below never reallocate.
    out.reserve(fileBytes);

    uint32_t programOffset = HeaderBytes;
    AppendText(out, Signature::Program);
    AppendU32(out, static_cast<uint32_t>(input.program.size()));
    for (uint32_t w : input.program) AppendU32(out, w);

    // Each offset is captured before its section is appended; the casts cannot truncate because
    // CheckInput capped the whole file at UINT32_MAX.
    uint32_t videoOffset = static_cast<uint32_t>(out.size());
    for (const Texture& t : input.textures) {
        AppendText(out, Signature::Texture);
        AppendU32(out, t.width);
        AppendU32(out, t.height);
        out.insert(out.end(), t.rgba.begin(), t.rgba.end());
    }

    uint32_t audioOffset = static_cast<uint32_t>(out.size());
    for (const Sound& s : input.sounds) {
        AppendText(out, Signature::Sound);
        AppendU32(out, static_cast<uint32_t>(s.SampleCount()));
        // The cast to uint16_t makes the shift of a negative sample well defined; e.g. -2 (0xFFFE)
        // is written as FE FF.
        for (int16_t v : s.samples) {
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
        }
    }
    auto end = static_cast<uint32_t>(out.size());

    // Sizes are differences of consecutive offsets, so the sections are contiguous by
    // construction, which is what ReadRomInfo demands.
    PutU32(out, 96, programOffset);
    PutU32(out, 100, videoOffset - programOffset);
    PutU32(out, 104, videoOffset);
    PutU32(out, 108, audioOffset - videoOffset);
    PutU32(out, 112, audioOffset);
    PutU32(out, 116, end - audioOffset);
    return true;
}

std::vector<uint8_t> BlankMemoryCard() {
    std::vector<uint8_t> card(MemoryCardBytes, 0);
    std::memcpy(card.data(), Signature::MemoryCard, Signature::Bytes);
    return card;
}

// Resets `info`, then works in three stages: raw header fields, header-level consistency checks
// and a section walk. A refusal stops the work at that point, sets `problem` and returns true.
// Fields past the stopping point keep their reset values, so textureSizes and soundSamples list
// only the sections reached.
bool ReadRomInfo(const std::vector<uint8_t>& file, RomInfo& info) {
    info = RomInfo{};
    info.fileBytes = file.size();
    // A size that is not a multiple of 4 is recorded, but when the header is long enough its
    // fields are still read for the report before returning.
    if (file.size() % 4 != 0) {
        info.problem = "Incorrect P32 file format (file size must be a multiple of 4)";
        if (file.size() < HeaderBytes) return false;
    } else if (file.size() < HeaderBytes) {
        info.problem = "Incorrect P32 file format (file is too small)";
        return false;
    }
    info.signature.assign(file.begin(), file.begin() + Signature::Bytes);
    char title[64] = {};
    std::memcpy(title, file.data() + 16, 63);  // byte 63 counts as NUL, as in the loaders
    info.title = title;
    info.consoleVersion = GetU32(file, 8);
    info.consoleRevision = GetU32(file, 12);
    info.gameVersion = GetU32(file, 80);
    info.gameRevision = GetU32(file, 84);
    info.textureCount = GetU32(file, 88);
    info.soundCount = GetU32(file, 92);
    info.programOffset = GetU32(file, 96);
    info.programBytes = GetU32(file, 100);
    info.videoOffset = GetU32(file, 104);
    info.videoBytes = GetU32(file, 108);
    info.audioOffset = GetU32(file, 112);
    info.audioBytes = GetU32(file, 116);
    // The size problem found above skips every later check and keeps that first message.
    if (!info.problem.empty()) return true;

    bool bios = info.signature == Signature::Bios;
    if (!bios && info.signature != Signature::Cartridge) {
        info.problem = "Incorrect P32 file format (file does not have a valid signature)";
        return true;
    }
    const Limits& limits = bios ? BiosLimits : CartridgeLimits;
    const char* kind = bios ? "BIOS" : "cartridge";
    // Records the message and returns true, so each refusal is a single return statement that
    // still reports a readable file.
    auto refuse = [&info](const std::string& text) {
        info.problem = text;
        return true;
    };
    if (info.consoleVersion > 1 || info.consoleRevision != 0)
        return refuse(std::string("This ") + kind +
                      " was made for a more recent version of Pixon32. Please use an updated emulator");
    if (bios && info.textureCount != 1) return refuse("A BIOS video rom should have exactly 1 texture");
    if (bios && info.soundCount != 1) return refuse("A BIOS audio rom should have exactly 1 sound");
    if (!bios && info.textureCount > limits.maxTextures)
        return refuse("Video ROM contains too many textures (Pixon GPU only allows up to 256)");
    if (!bios && info.soundCount > limits.maxSounds)
        return refuse("Audio ROM contains too many sounds (Pixon SPU only allows up to 1024)");
    // The ends are summed in 64 bits so that offset plus size cannot wrap and pass the equality
    // checks by accident.
    uint64_t programEnd = uint64_t{info.programOffset} + info.programBytes;
    uint64_t videoEnd = uint64_t{info.videoOffset} + info.videoBytes;
    uint64_t audioEnd = uint64_t{info.audioOffset} + info.audioBytes;
    // The three sections must follow the header and one another with no gap and end exactly at the
    // end of the file; e.g. a 52-byte program section at HeaderBytes puts video at HeaderBytes +
    // 52.
    if (info.programOffset != HeaderBytes)
        return refuse("Incorrect P32 file format (program ROM is not located after file header)");
    if (programEnd != info.videoOffset)
        return refuse("Incorrect P32 file format (video ROM is not located after program ROM)");
    if (videoEnd != info.audioOffset)
        return refuse("Incorrect P32 file format (audio ROM is not located after video ROM)");
    if (audioEnd != file.size())
        return refuse("Incorrect P32 file format (file size does not match indicated ROM contents)");

    // The sections, read one after another by their own headers. Unlike the console, this reader
    // also stops where the file ends, since it indexes the bytes directly.
    uint64_t at = HeaderBytes;
    // Bounds test for the next read; every size passed in is already capped by the limits, and
    // `at` is 64-bit, so the sum cannot overflow.
    auto fits = [&](uint64_t bytes) { return at + bytes <= file.size(); };
    auto truncated = [&](const std::string& where) { return refuse("the file ends inside " + where); };
    auto signatureAt = [&](const char* expected) {
        return std::memcmp(file.data() + at, expected, Signature::Bytes) == 0;
    };

    if (!fits(SectionHeaderBytes)) return truncated("the program header");
    if (!signatureAt(Signature::Program))
        return refuse(bios ? "BIOS binary does not have a valid signature"
                           : "Cartridge binary does not have a valid signature");
    // The word count follows the 8-byte signature inside the 12-byte section header.
    info.programWords = GetU32(file, at + 8);
    if (info.programWords < 1 || info.programWords > limits.maxWords)
        return refuse(
            bios ? "BIOS binary does not have a correct size (from 1 word up to 1M words)"
                 : "Cartridge program ROM does not have a correct size (from 1 word up to 128M words)");
    at += SectionHeaderBytes;
    if (!fits(4ull * info.programWords)) return truncated("the program");
    at += 4ull * info.programWords;

    for (uint32_t k = 0; k < info.textureCount; ++k) {
        if (!fits(TextureHeaderBytes)) return truncated("texture " + std::to_string(k) + "'s header");
        if (!signatureAt(Signature::Texture))
            return refuse(bios ? "BIOS texture does not have a valid signature"
                               : "Cartridge texture does not have a valid signature");
        uint32_t w = GetU32(file, at + 8), h = GetU32(file, at + 12);
        // The size is recorded before its check, so the report shows the dimensions that were
        // refused; sound lengths are recorded the same way.
        info.textureSizes.emplace_back(w, h);
        if (w < 1 || w > MaxTextureSide || h < 1 || h > MaxTextureSide)
            return refuse(
                bios ? "BIOS texture does not have correct dimensions (from 1x1 up to 1024x1024 pixels)"
                     : "Cartridge texture does not have correct dimensions (1x1 up to 1024x1024 pixels)");
        at += TextureHeaderBytes;
        if (!fits(4ull * w * h)) return truncated("texture " + std::to_string(k));
        at += 4ull * w * h;
    }

    uint64_t total = 0;
    for (uint32_t k = 0; k < info.soundCount; ++k) {
        if (!fits(SectionHeaderBytes)) return truncated("sound " + std::to_string(k) + "'s header");
        if (!signatureAt(Signature::Sound))
            return refuse(bios ? "BIOS sound does not have a valid signature"
                               : "Cartridge sound does not have a valid signature");
        uint32_t count = GetU32(file, at + 8);
        info.soundSamples.push_back(count);
        if (count < 1 || count > limits.maxSamples)
            return refuse(bios ? "BIOS sound does not have a correct length (from 1 up to 1M samples)"
                               : "Cartridge sound does not have correct length (1 up to 256M samples)");
        total += count;
        if (total > limits.maxTotalSamples)
            return refuse(
                "Cartridge sounds contain too many total samples (Pixon SPU only allows up to 256M total "
                "samples)");
        at += SectionHeaderBytes;
        if (!fits(4ull * count)) return truncated("sound " + std::to_string(k));
        at += 4ull * count;
    }
    return true;
}

// Prints every field whether or not the walk reached it, so a refused file shows zeros and empty
// lists past the point where the check stopped.
std::string FormatRomInfo(const RomInfo& info) {
    std::string text;
    char line[256];
    // Each line goes through the 256-byte buffer and is appended only when snprintf reports a
    // positive length; a longer line would be cut to 255 characters.
    auto add = [&text, &line](int n) {
        if (n > 0) text += line;
    };
    const char* kind = info.signature == Signature::Bios        ? " (BIOS)"
                       : info.signature == Signature::Cartridge ? " (cartridge)"
                                                                : "";
    std::string signature;
    // Bytes outside printable ASCII 32 to 126 are shown as '?', so a damaged signature cannot put
    // control characters into the report.
    for (char c : info.signature) signature += (c >= 32 && c < 127) ? c : '?';
    add(std::snprintf(line, sizeof line, "Signature: %s%s\n", signature.c_str(), kind));
    text += "Title: \"" + info.title + "\"\n";
    add(std::snprintf(line, sizeof line, "Console version: %u, revision %u\n", info.consoleVersion,
                      info.consoleRevision));
    add(std::snprintf(line, sizeof line, "Game version: %u, revision %u\n", info.gameVersion,
                      info.gameRevision));
    add(std::snprintf(line, sizeof line, "Program section: offset %u, %u bytes, %u words\n",
                      info.programOffset, info.programBytes, info.programWords));
    add(std::snprintf(line, sizeof line, "Video section: offset %u, %u bytes, %u textures\n",
                      info.videoOffset, info.videoBytes, info.textureCount));
    for (size_t k = 0; k < info.textureSizes.size(); ++k)
        add(std::snprintf(line, sizeof line, "  texture %zu: %u x %u pixels\n", k, info.textureSizes[k].first,
                          info.textureSizes[k].second));
    add(std::snprintf(line, sizeof line, "Audio section: offset %u, %u bytes, %u sounds\n", info.audioOffset,
                      info.audioBytes, info.soundCount));
    for (size_t k = 0; k < info.soundSamples.size(); ++k)
        add(std::snprintf(line, sizeof line, "  sound %zu: %u samples (%f seconds)\n", k,
                          info.soundSamples[k],
                          info.soundSamples[k] / static_cast<float>(P32::Timing::SampleRate)));
    add(std::snprintf(line, sizeof line, "File size: %llu bytes\n",
                      static_cast<unsigned long long>(info.fileBytes)));
    if (info.problem.empty())
        text += "The console accepts this file.\n";
    else
        text += "The console refuses this file: " + info.problem + "\n";
    return text;
}

// Requires a non-empty whole number of words and reads them little-endian; e.g. bytes 01 00 00 00
// FF FF FF FF give the words 1 and 0xFFFFFFFF. On failure `words` is left as it was.
bool ProgramFromBytes(const std::vector<uint8_t>& bytes, std::vector<uint32_t>& words, std::string& error) {
    if (bytes.empty() || bytes.size() % 4 != 0) {
        error = "a program file holds whole 32-bit words, at least one";
        return false;
    }
    words.resize(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = GetU32(bytes, i * 4);
    return true;
}

}  // namespace p32pack
