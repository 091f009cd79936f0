// Gzip for memory cards: what we write, zlib's own reader takes; what zlib's writer makes
// with any header fields, we read; and nothing damaged or oversized gets through.
#include "util/Gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills n bytes from a generator seeded with a fixed 7, so the same n always gives the same bytes
// and any failure repeats from run to run. Random bytes barely compress, so the deflate data is
// about as long as the input.
Bytes Random(size_t n) {
    std::mt19937 random(7);
    Bytes bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Inflates with zlib alone, as a reader independent of util. Window bits 15+16 make zlib expect a
// gzip wrapper and check its trailer. ok also needs avail_in to reach zero, so bytes left over
// after the stream count as a failure.
Bytes ZlibInflateGzip(const Bytes& gzip, bool& ok) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);  // zlib checks the CRC and length itself
    // One Z_FINISH call must have room for all the output. For the 1 MiB random card the stream is
    // a little over 1 MiB, so the buffer is about 4 MiB + 4 MiB, well above the 1 MiB it inflates
    // to.
    Bytes out(gzip.size() * 4 + (4 << 20));
    stream.next_in = const_cast<Bytef*>(gzip.data());
    stream.avail_in = static_cast<uInt>(gzip.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    ok = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0;
    // total_out counts what was written, so the vector is cut to the inflated bytes even when
    // inflate failed.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// zlib's gzip writer, with header fields when header is given.
Bytes ZlibGzip(const Bytes& data, gz_header* header = nullptr) {
    // Uses level 6, 15+16 window bits for a gzip wrapper, and memLevel 8. The 1024 spare bytes
    // past deflateBound leave room for the header fields, so one Z_FINISH call writes the whole
    // stream.
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateSetHeader must come between deflateInit2 and the first deflate. The name, comment and
    // extra buffers are read during that deflate, so they must outlive it.
    if (header) deflateSetHeader(&stream, header);
    Bytes out(deflateBound(&stream, data.size()) + 1024);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Covers four cards: empty, a 16-byte text, 128 KiB of zeros that shrink to almost nothing, and 1
// MiB of random bytes that do not shrink.
TEST(Gzip, WritesAStreamZlibReadsBackWithItsCrcAndLength) {
    const Bytes text(reinterpret_cast<const uint8_t*>("high score 12345"),
                     reinterpret_cast<const uint8_t*>("high score 12345") + 16);
    for (const Bytes& card : {Bytes{}, text, Bytes(128 << 10, 0), Random(1 << 20)}) {
        SCOPED_TRACE(card.size());
        Bytes gzip;
        ASSERT_TRUE(util::Gzip(card, gzip));
        // The expected 10-byte gzip head: magic 1F 8B, method 8 (deflate), no flags, zero mtime,
        // zero extra flags, and OS 0xFF (unknown).
        const Bytes header = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
        // 18 is the 10-byte head plus the 8-byte trailer (CRC-32 and length). Anything shorter
        // could not be a gzip stream, even for an empty card.
        ASSERT_GE(gzip.size(), 18u);
        EXPECT_EQ(Bytes(gzip.begin(), gzip.begin() + 10), header);
        bool ok = false;
        // zlib is the reference reader here; it checks the CRC and the length that util::Gzip
        // wrote.
        EXPECT_EQ(ZlibInflateGzip(gzip, ok), card);
        EXPECT_TRUE(ok);
        Bytes back;
        ASSERT_TRUE(util::GunzipBounded(gzip.data(), gzip.size(), back));
        EXPECT_EQ(back, card);
    }
}

// Every stream in these cases comes from zlib's writer, so any optional field the reader fails to
// skip would corrupt the card or fail the call.
TEST(Gzip, ReadsEveryHeaderFieldZlibCanWrite) {
    const Bytes card = Random(3000);
    char name[] = "card.memc";
    char comment[] = "a comment";
    // One extra subfield: the ID 'P','X', a little-endian length of 2, then two data bytes, 6
    // bytes in all.
    Bytef extra[] = {'P', 'X', 2, 0, 1, 2};
    struct Case {
        const char* what;
        bool name, comment, extra, headerCrc;
    } cases[] = {
        {"name", true, false, false, false},
        {"comment and header CRC", false, true, false, true},
        {"extra field", false, false, true, false},
        {"all of them", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gz_header header{};
        header.os = 3;
        if (c.name) header.name = reinterpret_cast<Bytef*>(name);
        if (c.comment) header.comment = reinterpret_cast<Bytef*>(comment);
        if (c.extra) {
            header.extra = extra;
            header.extra_len = sizeof extra;
        }
        // hcrc makes zlib set FHCRC and add a 2-byte header CRC after the other fields, which the
        // reader must step over.
        header.hcrc = c.headerCrc;
        const Bytes gzip = ZlibGzip(card, &header);
        Bytes back;
        ASSERT_TRUE(util::GunzipBounded(gzip.data(), gzip.size(), back));
        EXPECT_EQ(back, card);
    }
}

// Each case must fail and also leave the output empty.
TEST(Gzip, RefusesDamagedStreams) {
    const Bytes good = ZlibGzip(Random(5000));
    Bytes badMagic = good, badMethod = good, nameNeverEnds = good, garbled = good;
    // Byte 1 is the second magic byte.
    badMagic[1] = 0x8C;
    // Byte 2 is the compression method; only 8 is deflate.
    badMethod[2] = 0x07;
    nameNeverEnds[3] = 0x08;  // FNAME, and no zero byte until the end
    // From offset 10 to the end there is no zero byte, so a reader that scans for the end of the
    // name runs out of input and must stop there.
    std::fill(nameNeverEnds.begin() + 10, nameNeverEnds.end(), 'n');
    // The stream has no header fields, so bytes 10 to 39 are the start of the deflate data.
    for (size_t i = 10; i < 40; ++i) garbled[i] = 0xFF;
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"17 bytes", Bytes(good.begin(), good.begin() + 17)},
        {"another signature", badMagic},
        {"another method", badMethod},
        {"a header as long as the data", nameNeverEnds},
        {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"garbled deflate data", garbled},
    };
    // The "17 bytes" case is one short of the 18-byte minimum.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // out starts non-empty, so the check proves a failure clears it rather than just leaving
        // it alone.
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(util::GunzipBounded(c.data.data(), c.data.size(), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Gzip, InflatesUpToTheLimitAndNotOneByteMore) {
    const size_t limit = util::kGunzipLimit;
    // Tries the limit itself, one byte over it, and 16 MiB. Zeros compress to a tiny stream, so
    // only the inflated size can trip the bound.
    for (const size_t size : {limit, limit + 1, size_t{16} << 20}) {
        SCOPED_TRACE(size);
        const Bytes bomb = ZlibGzip(Bytes(size, 0));
        Bytes out;
        EXPECT_EQ(util::GunzipBounded(bomb.data(), bomb.size(), out), size <= limit);
        // On failure the output is cleared, not kept at the size of the bound.
        EXPECT_EQ(out.size(), size <= limit ? size : 0u);
    }
    // A smaller bound works the same way.
    const Bytes small = ZlibGzip(Bytes(1001, 7));
    Bytes out;
    EXPECT_FALSE(util::GunzipBounded(small.data(), small.size(), out, 1000));
    EXPECT_TRUE(util::GunzipBounded(small.data(), small.size(), out, 1001));
}

}  // namespace
