/*
 * Builds and reads single-member gzip streams around zlib's raw deflate. Gzip compresses in one
 * Z_FINISH call into a buffer sized up front, then wraps the result in a fixed 10-byte header and
 * the CRC-32 and length trailer. GunzipBounded checks the magic bytes and lets DeflateStart skip
 * the optional header fields named by the flag byte. It then inflates into a growing buffer capped
 * by the caller's limit.
 */
#include "util/Gzip.h"

#include <zlib.h>

#include <algorithm>

namespace util {

namespace {

// Bits of the header's flag byte (its fourth byte), as RFC 1952 defines them.
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kFirstBuffer = size_t{2} << 20;

void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Where the deflate data starts, or length when the header runs to (or past) the end.
size_t DeflateStart(const uint8_t* data, size_t length) {
    // The caller has already required at least 18 bytes, so byte 3 and the fixed 10-byte header
    // are present.
    const uint8_t flags = data[3];
    size_t at = 10;
    if (flags & kFlagExtra) {
        if (at + 2 > length) return length;
        // The extra field's length is two little-endian bytes: 0x05 then 0x01 give 261 bytes,
        // skipped after the two length bytes themselves.
        const size_t extra = data[at] | (size_t{data[at + 1]} << 8);
        at += 2 + extra;
    }
    for (uint8_t text : {kFlagName, kFlagComment}) {
        if (!(flags & text)) continue;
        while (at < length && data[at] != 0) ++at;
        ++at;  // the terminating zero
    }
    if (flags & kFlagHeaderCrc) at += 2;
    return std::min(at, length);
}

}  // namespace

bool Gzip(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    const size_t n = data.size();
    if (n > 0xFFFFFFFFu / 2) return false;  // the length field and zlib's counters are 32-bit
    std::vector<uint8_t> deflated(n + n / 8 + 1024);
    z_stream stream{};
    // Window bits of -15 select raw deflate with no zlib header or checksum, because the gzip
    // wrapper below supplies its own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    const int result = deflate(&stream, Z_FINISH);
    const size_t produced = deflated.size() - stream.avail_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return false;

    out.assign({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF});
    out.insert(out.end(), deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(produced));
    PutLittleEndian32(out, static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(n))));
    PutLittleEndian32(out, static_cast<uint32_t>(n));
    return true;
}

bool GunzipBounded(const uint8_t* data, size_t length, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    // 18 bytes is the 10-byte header plus the 8-byte trailer, and byte 2 must name the deflate
    // method.
    if (length < 18 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08) return false;
    const size_t start = DeflateStart(data, length);
    if (start >= length) return false;
    const size_t available = length - start;
    if (available > 0xFFFFFFFFu) return false;

    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data + start);
    stream.avail_in = static_cast<uInt>(available);
    // With the 8 MiB default limit the buffer goes 2, 4, then 8 MiB. A limit of 0 still gets one
    // byte, so an empty stream can reach its end and succeed.
    std::vector<uint8_t> buffer(std::min(kFirstBuffer, std::max<size_t>(limit, 1)));
    size_t produced = 0;
    bool ended = false;
    for (;;) {
        stream.next_out = buffer.data() + produced;
        stream.avail_out = static_cast<uInt>(buffer.size() - produced);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced = buffer.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) break;  // damaged data
        if (stream.avail_out != 0) break;                    // input used up before the end
        // A full buffer: grow it, unless it already holds all that is allowed.
        if (buffer.size() >= limit) break;
        buffer.resize(std::min(buffer.size() * 2, limit));
    }
    inflateEnd(&stream);
    if (!ended) return false;
    // The buffer grew in doubling steps, so it is cut back to the bytes inflate actually wrote.
    buffer.resize(produced);
    out = std::move(buffer);
    return true;
}

}  // namespace util
