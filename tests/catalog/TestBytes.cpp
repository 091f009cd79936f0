/*
 * Builds test byte strings: seeded random contents that repeat for the same seed, their SHA-256
 * hex, and little-endian 16- and 32-bit fields.
 */
#include "tests/catalog/TestBytes.h"

#include <random>

#include "util/Encoding.h"

namespace testbytes {

std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

std::string Digest(const std::string& bytes) {
    return util::Sha256Hex(bytes.data(), static_cast<int>(bytes.size()));
}

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    // Low half first, so 0x11223344 appends 44 33 22 11.
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace testbytes
