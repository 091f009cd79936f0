/*
 * Converts bytes into text forms and back: percent-encoding for URLs, base64 in the standard or
 * URL alphabet, and lower-case hex of SHA-256 digests computed by the platform layer. Sha256Hex
 * hashes one buffer, Sha256File streams a file through a platform::Sha256Stream in 1 MiB reads,
 * and Sha256Builder keeps such a stream across calls. The digest functions return an empty string
 * on failure rather than a partial result.
 */
#include "util/Encoding.h"

#include <cstdio>
#include <vector>

#include "platform/Platform.h"
#include "util/Files.h"

namespace util {

namespace {

// Lower-case hex, high nibble first: the byte 0xA7 becomes "a7", so a 32-byte digest gives 64
// characters.
std::string Hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Value of a base64 character in either alphabet, or -1 for characters the decoder skips.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

}  // namespace

// Only letters, digits and - . _ ~ pass unchanged. Every other byte, including each byte of a
// multi-byte UTF-8 character, becomes % and two upper-case hex digits, so a space gives "%20".
std::string UrlEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

std::string Base64(const void* data, uint64_t length, bool url) {
    const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    // One or two leftover bytes become two or three characters, and only the standard alphabet
    // pads with "=" to a multiple of four. For example, "Ma" gives the group 0x4D6100, whose
    // six-bit values 19, 22 and 4 give "TWE", and then "=" is added.
    uint64_t rest = length - i;
    if (rest > 0) {
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (rest == 2) out += alphabet[(group >> 6) & 63];
        if (!url) out += rest == 2 ? "=" : "==";
    }
    return out;
}

// Either alphabet is accepted, and '=', whitespace and any other character are skipped, so padded
// and unpadded input decode alike. Six bits are shifted in per character, and a byte is emitted
// whenever eight are held. Fewer than eight bits left at the end are dropped: "TWE=" holds 18
// bits, giving two bytes and two discarded bits.
std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t pending = 0;
    int bits = 0;
    for (char c : text) {
        int value = Base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        pending = (pending << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((pending >> bits) & 0xFF);
        }
    }
    return out;
}

std::string Sha256Hex(const void* data, int length) {
    if (length < 0) return "";
    uint8_t digest[32];
    if (!platform::Sha256(data, static_cast<size_t>(length), digest)) return "";
    return Hex(digest, sizeof digest);
}

std::string Sha256File(const std::string& path) {
    FILE* file = OpenFile(path, "rb");
    if (!file) return "";
    platform::Sha256Stream hash;
    std::vector<uint8_t> chunk(1 << 20);
    bool good = true;
    for (;;) {
        size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
        // fread returns zero both at end of file and on error; ferror below tells the two apart.
        if (count == 0) break;
        if (!hash.Update(chunk.data(), count)) {
            good = false;
            break;
        }
    }
    // A read error is a failure, not the digest of whatever came before it.
    if (std::ferror(file)) good = false;
    std::fclose(file);
    uint8_t digest[32];
    if (!good || !hash.Finish(digest)) return "";
    return Hex(digest, sizeof digest);
}

Sha256Builder::Sha256Builder() : stream_(std::make_unique<platform::Sha256Stream>()) {}
Sha256Builder::~Sha256Builder() = default;

void Sha256Builder::Add(const void* data, size_t length) {
    // After one failed update nothing more is fed to the stream, so Finish reports the failure
    // instead of a digest of part of the data.
    if (good_ && length > 0) good_ = stream_->Update(data, length);
}

std::string Sha256Builder::Finish() {
    uint8_t digest[32];
    if (!good_ || !stream_->Finish(digest)) return "";
    // A builder gives its digest once; a second Finish returns an empty string.
    good_ = false;
    return Hex(digest, sizeof digest);
}

std::string Sha1Base64(const std::string& text) {
    uint8_t digest[20];
    if (!platform::Sha1(text.data(), text.size(), digest)) return "";
    return Base64(digest, sizeof digest, false);
}

int RandomBytes(void* buffer, int length) {
    if (length < 0) return -1;
    return platform::SecureRandom(buffer, static_cast<size_t>(length));
}

}  // namespace util
