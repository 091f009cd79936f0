/*
 * Checks an uploaded memory card before it is stored. DeflateStart walks the gzip header to the
 * raw deflate data. CheckCard inflates that data in 64 KiB chunks, hashing the output with
 * SHA-256, and stops once the output passes kMaxCardBytes. It then compares the hash with the
 * claimed one.
 */
#include "server/api/CardCheck.h"

#include <zlib.h>

#include "util/Encoding.h"

namespace api {
namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

// Where the deflate data begins after the gzip header (RFC 1952), or 0 when the header is bad.
size_t DeflateStart(const std::string& gzip) {
    // 18 bytes is the 10-byte header plus the 8-byte trailer. Bytes 0 and 1 must be the gzip
    // magic, and byte 2 the method 8 (deflate).
    if (gzip.size() < 18 || static_cast<uint8_t>(gzip[0]) != 0x1f || static_cast<uint8_t>(gzip[1]) != 0x8b ||
        gzip[2] != 8) {
        return 0;
    }
    const uint8_t flags = static_cast<uint8_t>(gzip[3]);
    size_t at = 10;
    if (flags & kFlagExtra) {
        if (at + 2 > gzip.size()) return 0;
        // The extra field's length is little-endian: bytes 05 01 give 261, so at becomes 10 + 2 +
        // 261 = 273.
        at += 2 +
              (static_cast<uint8_t>(gzip[at]) | static_cast<size_t>(static_cast<uint8_t>(gzip[at + 1])) << 8);
    }
    for (uint8_t text : {kFlagName, kFlagComment}) {
        if (!(flags & text)) continue;
        size_t end = at < gzip.size() ? gzip.find('\0', at) : std::string::npos;
        if (end == std::string::npos) return 0;
        at = end + 1;
    }
    // The header CRC is skipped, not checked.
    if (flags & kFlagHeaderCrc) at += 2;
    // A header that ends at or past the data leaves no deflate data and counts as bad.
    return at < gzip.size() ? at : 0;
}

}  // namespace

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

CardCheck CheckCard(const std::string& gzip, const std::string& claimedSha) {
    CardCheck check;
    const size_t start = DeflateStart(gzip);
    if (start == 0) return check;

    z_stream stream{};
    // -15 selects raw deflate, because the header has already been skipped; the gzip trailer is
    // not read.
    if (inflateInit2(&stream, -15) != Z_OK) return check;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data() + start));
    stream.avail_in = static_cast<uInt>(gzip.size() - start);
    util::Sha256Builder sha;
    unsigned char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        check.inflatedBytes += produced;
        // The output is counted before hashing, so a small upload that expands hugely is stopped
        // as soon as it passes the limit.
        if (check.inflatedBytes > kMaxCardBytes) {
            inflateEnd(&stream);
            check.verdict = CardVerdict::TooLarge;
            return check;
        }
        sha.Add(chunk, produced);
        // No progress with input left means the data ends early.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && stream.avail_in == 0)) break;
    }
    inflateEnd(&stream);
    // Anything but a clean stream end, including data that ends early, leaves the default verdict.
    if (rc != Z_STREAM_END) return check;
    check.sha = sha.Finish();
    // An empty hash from Finish counts as WrongSha.
    check.verdict = !check.sha.empty() && check.sha == claimedSha ? CardVerdict::Good : CardVerdict::WrongSha;
    return check;
}

}  // namespace api
