/*
 * Builds test inputs that expand hugely when unpacked: raw deflate data for many MiB of zeros,
 * that data's CRC, a one-entry zip around compressed bytes, and a 1-bit black PNG. DeflateInto
 * drains a caller-owned z_stream into a string, and every builder feeds it piece by piece so the
 * expanded form is never held whole. DeflatedZeros depends on full flushes making each further MiB
 * compress to identical bytes, and ZerosCrc combines CRCs arithmetically instead of hashing the
 * whole length. Chunk and ZipWithDeflatedEntry lay out the container headers around the compressed
 * bytes.
 */
#include "tests/catalog/Bombs.h"
#include "tests/catalog/TestBytes.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace bombs {
namespace {

using testbytes::Put16;
using testbytes::Put32;

// One MiB, 1048576 bytes.
constexpr size_t kMiB = 1 << 20;

// PNG stores chunk lengths and CRCs most significant byte first; for example, 13 is written as 00
// 00 00 0D.
void PutBig32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Deflates input into out with the given flush, the stream kept open between calls.
void DeflateInto(z_stream& stream, const uint8_t* input, size_t length, int flush, std::string& out) {
    // next_in is a non-const pointer in zlib's interface, but deflate only reads the input.
    stream.next_in = const_cast<uint8_t*>(input);
    stream.avail_in = static_cast<uInt>(length);
    uint8_t buffer[16384];
    // Loops while deflate filled the whole buffer, since more output may still be pending.
    // Z_BUF_ERROR means deflate could make no progress, which here only means there is nothing
    // more to emit.
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        int status = deflate(&stream, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error("deflate");
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
}

// The length counts only the data, while the CRC covers the type and the data together.
std::string Chunk(const char* type, const std::string& data) {
    std::string chunk;
    PutBig32(chunk, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    chunk += body;
    PutBig32(chunk,
             static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return chunk;
}

}  // namespace

std::string DeflatedZeros(uint32_t megabytes) {
    // After a full flush the compressor starts afresh, so every further MiB of zeros
    // compresses to the same bytes: made once, then repeated.
    z_stream stream{};
    // Negative windowBits selects raw deflate, with no zlib header or trailer, as a zip entry
    // stores it.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    const std::vector<uint8_t> zeros(kMiB, 0);
    std::string first, repeated, check;
    // The first block is kept apart. The second and third must match byte for byte, or repeating
    // the second would not give valid data, so a mismatch throws.
    DeflateInto(stream, zeros.data(), zeros.size(), Z_FULL_FLUSH, first);
    DeflateInto(stream, zeros.data(), zeros.size(), Z_FULL_FLUSH, repeated);
    DeflateInto(stream, zeros.data(), zeros.size(), Z_FULL_FLUSH, check);
    if (repeated != check) throw std::runtime_error("full-flush blocks differ");
    std::string out = first;
    // The first block already holds one MiB, so the loop appends megabytes - 1 copies of the
    // repeated block.
    out.reserve(first.size() + repeated.size() * megabytes + 16);
    for (uint32_t i = 1; i < megabytes; ++i) out += repeated;
    std::string end;
    // Z_FINISH with no input emits the final block that closes the stream.
    DeflateInto(stream, nullptr, 0, Z_FINISH, end);
    deflateEnd(&stream);
    return out + end;
}

uint32_t ZerosCrc(uint32_t megabytes) {
    const std::vector<uint8_t> zeros(kMiB, 0);
    // CRC of a single MiB of zeros, computed once.
    const uLong one = crc32(0, zeros.data(), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    // Each crc32_combine appends the CRC of one more MiB to the running value, starting from 0,
    // the CRC of nothing; 3 MiB takes three combines, and the zeros are never hashed at full
    // length.
    for (uint32_t i = 0; i < megabytes; ++i) crc = crc32_combine(crc, one, kMiB);
    return static_cast<uint32_t>(crc);
}

// claimedSize goes into both the local header and the central directory, so it need not match what
// the data really inflates to; the CRC is taken as given.
std::string ZipWithDeflatedEntry(const std::string& name, const std::string& deflated, uint32_t claimedSize,
                                 uint32_t crc) {
    const auto compressed = static_cast<uint32_t>(deflated.size());
    std::string zip;
    Put32(zip, 0x04034B50);
    // Local header: version 20, no flags, method 8 (deflate), and zero time and date.
    Put16(zip, 20), Put16(zip, 0), Put16(zip, 8), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, crc), Put32(zip, compressed), Put32(zip, claimedSize);
    Put16(zip, static_cast<uint32_t>(name.size())), Put16(zip, 0);
    zip += name;
    zip += deflated;
    // The central directory starts right after the data; its offset goes into the end record.
    const auto directory = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x02014B50);
    Put16(zip, 20), Put16(zip, 20), Put16(zip, 0), Put16(zip, 8), Put16(zip, 0), Put16(zip, 0);
    Put32(zip, crc), Put32(zip, compressed), Put32(zip, claimedSize);
    Put16(zip, static_cast<uint32_t>(name.size())), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0),
        Put16(zip, 0);
    // The external attributes are 0, and the local header offset is 0 because the only entry
    // starts the file.
    Put32(zip, 0), Put32(zip, 0);
    zip += name;
    const auto directorySize = static_cast<uint32_t>(zip.size()) - directory;
    Put32(zip, 0x06054B50);
    // Disk numbers are 0 and the entry counts are 1 for this disk and in total, followed by the
    // directory size, its offset and a zero comment length.
    Put16(zip, 0), Put16(zip, 0), Put16(zip, 1), Put16(zip, 1);
    Put32(zip, directorySize), Put32(zip, directory);
    Put16(zip, 0);
    return zip;
}

// The rows are all identical zero bytes, which are black in 1-bit grey. They go through one stream
// with Z_NO_FLUSH so the compressor can exploit the repetition; for width 20000 each row is 1 +
// 2500 = 2501 bytes.
std::string BlackPng(uint32_t width, uint32_t height) {
    std::string header;
    PutBig32(header, width);
    PutBig32(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit grey, deflate, adaptive filter, no interlace
    // Each row: filter byte 0, then one bit per pixel.
    const std::vector<uint8_t> row(1 + (width + 7) / 8, 0);
    z_stream stream{};
    // deflateInit yields a zlib-wrapped stream, the format an IDAT chunk holds.
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) return "";
    std::string data;
    for (uint32_t y = 0; y < height; ++y) DeflateInto(stream, row.data(), row.size(), Z_NO_FLUSH, data);
    DeflateInto(stream, nullptr, 0, Z_FINISH, data);
    deflateEnd(&stream);
    // Signature, header chunk, one IDAT chunk holding the whole stream, and an empty IEND chunk.
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", data) +
           Chunk("IEND", "");
}

}  // namespace bombs
