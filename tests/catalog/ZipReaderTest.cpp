// The zip cartridge reader against archives written here: zlib's raw deflate for the data,
// the zip headers by hand, so every field can be bent to reach each failure.
#include "util/ZipReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/catalog/Bombs.h"
#include "tests/support/TestEnv.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes& data) {
    z_stream stream{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, the form a zip entry
    // stores.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound sizes the output so one Z_FINISH call finishes the stream; the result is then
    // trimmed to total_out.
    Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<uint8_t*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A linear congruential step per byte, keeping bits 16 to 23, so the same size and seed always
// give the same bytes and different seeds give different data.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    for (auto& byte : out) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

void Put16(Bytes& out, uint32_t value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
// Overwrites four bytes in place, low byte first; at + 3 must already lie inside out.
void Set32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = (value >> (8 * i)) & 0xFF;
}

struct ZipEntry {
    ZipEntry(std::string name, Bytes data, uint16_t method = 8)
        : name(std::move(name)), data(std::move(data)), method(method) {}
    std::string name;
    Bytes data;       // uncompressed
    // BuildZip deflates only method 8; any other method number is written over the raw data.
    uint16_t method;  // 0 stored, 8 deflate, others written as stored bytes
    std::string localExtra;
    // Bent fields: when set, they replace what the central directory would say.
    int64_t claimedSize = -1;
    int64_t claimedCompressedSize = -1;
    // Must not exceed the stored data's length, or the resize in BuildZip underflows.
    size_t cutData = 0;  // bytes dropped from the end of the stored data
};

struct Zip {
    Bytes bytes;
    // Kept so tests can bend bytes at known places: each local header's start, and where the
    // central directory begins.
    std::vector<size_t> localOffsets;
    size_t directoryOffset = 0;
};

ZipEntry Claiming(ZipEntry entry, int64_t size, int64_t compressedSize = -1) {
    entry.claimedSize = size;
    entry.claimedCompressedSize = compressedSize;
    return entry;
}

ZipEntry CutShort(ZipEntry entry, size_t bytes) {
    entry.cutData = bytes;
    return entry;
}

ZipEntry WithLocalExtra(ZipEntry entry, std::string extra) {
    entry.localExtra = std::move(extra);
    return entry;
}

// Writes every local header with its data, then the central directory, then the 22-byte end record
// and the comment; a claimed size replaces the true one in both headers, while the CRC is always
// that of the true data.
Zip BuildZip(const std::vector<ZipEntry>& entries, const std::string& comment = "") {
    Zip zip;
    Bytes directory;
    for (const auto& entry : entries) {
        Bytes stored = entry.method == 8 ? Deflate(entry.data) : entry.data;
        stored.resize(stored.size() - entry.cutData);
        // A claimed size is cut to 32 bits here, the width of the zip field.
        uint32_t size = entry.claimedSize >= 0 ? entry.claimedSize : entry.data.size();
        uint32_t compressed = entry.claimedCompressedSize >= 0 ? entry.claimedCompressedSize : stored.size();
        uint32_t crc = crc32(0, entry.data.data(), entry.data.size());
        size_t offset = zip.bytes.size();
        zip.localOffsets.push_back(offset);
        Put32(zip.bytes, 0x04034B50);
        Put16(zip.bytes, 20);
        Put16(zip.bytes, 0);
        Put16(zip.bytes, entry.method);
        // Modification time and date, both zero.
        Put32(zip.bytes, 0);
        Put32(zip.bytes, crc);
        Put32(zip.bytes, compressed);
        Put32(zip.bytes, size);
        Put16(zip.bytes, entry.name.size());
        Put16(zip.bytes, entry.localExtra.size());
        zip.bytes.insert(zip.bytes.end(), entry.name.begin(), entry.name.end());
        zip.bytes.insert(zip.bytes.end(), entry.localExtra.begin(), entry.localExtra.end());
        zip.bytes.insert(zip.bytes.end(), stored.begin(), stored.end());

        Put32(directory, 0x02014B50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, entry.method);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, compressed);
        Put32(directory, size);
        Put16(directory, entry.name.size());
        // The central entry records no extra field, so when the local one has one, a reader must
        // use the local header's own lengths to find the data.
        Put16(directory, 0);  // no extra field here; the local one differs on purpose
        Put16(directory, 0);
        // Comment length, disk number and internal attributes are zero, as are the external
        // attributes on the next line.
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        // Where this entry's local header starts, which is how a reader gets from the directory to
        // the data.
        Put32(directory, offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    zip.directoryOffset = zip.bytes.size();
    zip.bytes.insert(zip.bytes.end(), directory.begin(), directory.end());
    // End record: disk numbers, entry counts on this disk and in all, the directory's size and
    // offset, then the comment length.
    Put32(zip.bytes, 0x06054B50);
    Put16(zip.bytes, 0);
    Put16(zip.bytes, 0);
    Put16(zip.bytes, entries.size());
    Put16(zip.bytes, entries.size());
    Put32(zip.bytes, directory.size());
    Put32(zip.bytes, zip.directoryOffset);
    Put16(zip.bytes, comment.size());
    zip.bytes.insert(zip.bytes.end(), comment.begin(), comment.end());
    return zip;
}

class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testsupport::MakeTempDir();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { testsupport::RemoveTree(folder_.string()); }

    std::string Write(const Bytes& bytes) {
        std::string path = (folder_ / "game.p32.zip").string();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the reader opens it; every call reuses the same name, replacing the last archive.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // Reads the archive and returns the error text ("" on success).
    std::string Read(const Bytes& bytes, Bytes* out = nullptr) {
        Bytes data;
        std::string error;
        bool ok = util::ReadZipCartridge(Write(bytes), data, error);
        // Success and an empty error text must always go together.
        EXPECT_EQ(ok, error.empty());
        if (out) *out = data;
        return error;
    }

    std::filesystem::path folder_;
};

TEST_F(ZipReaderTest, ExtractsStoredAndDeflatedCartridgesByteForByte) {
    struct Case {
        const char* label;
        Bytes data;
        uint16_t method;
    };
    Bytes repetitive(200000, 'x');
    // Incompressible data larger than one 1 MiB read piece crosses piece boundaries.
    std::vector<Case> cases = {
        {"stored", Pattern(5000, 1), 0},
        {"deflated", Pattern(5000, 2), 8},
        {"deflated, highly compressed", repetitive, 8},
        {"deflated, several read pieces", Pattern(2500000, 3), 8},
        {"stored, empty", {}, 0},
        {"deflated, empty", {}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes out;
        // A stored readme comes first, so the reader must walk past an entry that is not a
        // cartridge, and the cartridge carries a local extra field absent from the directory.
        EXPECT_EQ(Read(BuildZip({{"readme.txt", Pattern(10, 9), 0},
                                 WithLocalExtra({"game.p32", c.data, c.method}, "xtra")})
                           .bytes,
                       &out),
                  "");
        EXPECT_EQ(out, c.data);
    }
}

TEST_F(ZipReaderTest, TakesTheFirstEntryWhoseNameEndsInP32) {
    struct Case {
        std::vector<std::string> names;
        int expected;  // index of the entry returned, -1 for none
    };
    std::vector<Case> cases = {
        {{"first.p32", "second.p32"}, 0},
        {{"GAME.P32"}, 0},
        {{"game.P32"}, 0},
        {{"games/x.p32"}, 0},
        {{".p32"}, 0},
        {{"game.p32.bak", "other.p32"}, 1},
        {{"p32", "game.p3", "gamep32"}, -1},
        {{"readme.txt"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        std::vector<ZipEntry> entries;
        // Entry i holds Pattern(100, i + 1), so the expected index names the data that must come
        // out.
        for (size_t i = 0; i < c.names.size(); ++i) entries.push_back({c.names[i], Pattern(100, i + 1)});
        Bytes out;
        std::string error = Read(BuildZip(entries).bytes, &out);
        if (c.expected < 0) {
            EXPECT_EQ(error, "the zip file does not contain a .p32 cartridge");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(out, Pattern(100, c.expected + 1));
        }
    }
}

TEST_F(ZipReaderTest, FindsTheEndRecordBehindTheLongestComment) {
    Bytes out;
    // 65535 is the largest comment the 16-bit length allows, putting the end record 65557 bytes
    // before the end of the file.
    EXPECT_EQ(Read(BuildZip({{"game.p32", Pattern(300, 4)}}, std::string(65535, 'c')).bytes, &out), "");
    EXPECT_EQ(out, Pattern(300, 4));
}

TEST_F(ZipReaderTest, RefusesFilesThatAreNotArchives) {
    std::string text = "This is a text file renamed to .zip, with no zip records at all.";
    EXPECT_EQ(Read(Bytes(text.begin(), text.end())), "not a zip file");
    // Only the start of an end record's signature, far short of its 22 bytes.
    EXPECT_EQ(Read(Bytes{'P', 'K', 5, 6}), "not a zip file");
    EXPECT_EQ(Read({}), "not a zip file");
    // An archive with no entries is still a zip, so the error turns to the missing cartridge.
    Bytes empty = BuildZip({}).bytes;
    EXPECT_EQ(Read(empty), "the zip file does not contain a .p32 cartridge");
}

TEST_F(ZipReaderTest, NamesAnArchiveItCannotOpen) {
    Bytes out;
    std::string error;
    std::string path = (folder_ / "missing.zip").string();
    EXPECT_FALSE(util::ReadZipCartridge(path, out, error));
    EXPECT_EQ(error, "cannot open " + path);
}

TEST_F(ZipReaderTest, ReportsBrokenEntries) {
    Bytes data = Pattern(4000, 5);
    Bytes compressed = Deflate(data);
    struct Case {
        const char* label;
        ZipEntry entry;
        std::string error;
    };
    std::vector<Case> cases = {
        {"unknown method", {"game.p32", data, 12}, "unsupported zip compression"},
        {"deflate data cut short", CutShort({"game.p32", data}, compressed.size() / 2),
         "incomplete zip file"},
        {"claims more than it inflates to", Claiming({"game.p32", data}, 4100), "incomplete zip file"},
        {"claims less than it inflates to", Claiming({"game.p32", data}, 3999), "damaged zip file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Read(BuildZip({c.entry}).bytes), c.error);
    }
}

TEST_F(ZipReaderTest, ReportsCorruptDeflateDataAsDamaged) {
    Zip zip = BuildZip({{"game.p32", Pattern(4000, 6)}});
    // The fixed local header is 30 bytes and "game.p32" adds 8, with no extra field, so this is
    // the first deflate byte.
    size_t data = zip.localOffsets[0] + 30 + 8;
    // 0xFF starts a block of the reserved type 3.
    zip.bytes[data] = 0xFF;
    EXPECT_EQ(Read(zip.bytes), "damaged zip file");
}

TEST_F(ZipReaderTest, ReportsAWrongLocalHeaderAsDamaged) {
    Zip zip = BuildZip({{"game.p32", Pattern(100, 7)}});
    // Only the local signature is broken; the directory still points here, so the reader has to
    // check the header it lands on.
    zip.bytes[zip.localOffsets[0]] = 'X';
    EXPECT_EQ(Read(zip.bytes), "damaged zip file");
}

// Forged sizes must be refused before they turn into allocations the archive cannot fill.
TEST_F(ZipReaderTest, RefusesSizesTheArchiveCannotHold) {
    Bytes data = Pattern(1000, 8);
    struct Case {
        const char* label;
        ZipEntry entry;
    };
    std::vector<Case> cases = {
        {"stored sizes differ", Claiming({"game.p32", data, 0}, 1001)},
        {"deflate beyond its largest ratio", Claiming({"game.p32", data}, 0xFFFFFFF0)},
        {"stored larger than the file", Claiming({"game.p32", data, 0}, 0x7FFFFFFF, 0x7FFFFFFF)},
        {"deflate larger than the file", Claiming({"game.p32", data}, 0x7FFFFFFF, 0x7FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Read(BuildZip({c.entry}).bytes), "damaged zip file");
    }

    // The largest uncompressed size deflate allows is accepted as a claim and then found
    // incomplete, not refused up front.
    Bytes small = Pattern(10, 9);
    Bytes compressed = Deflate(small);
    // The ceiling this test gives, 1032 bytes per compressed byte plus 1024; the claim passes,
    // then the stream ends after 10 bytes.
    ZipEntry limit = Claiming({"game.p32", small}, static_cast<int64_t>(1032 * compressed.size() + 1024));
    EXPECT_EQ(Read(BuildZip({limit}).bytes), "incomplete zip file");
}

TEST_F(ZipReaderTest, RefusesDirectoriesOutsideTheFile) {
    Zip zip = BuildZip({{"game.p32", Pattern(100, 10)}});
    // With no comment, the end record is the last 22 bytes: offset 12 holds the directory's size
    // and 16 its offset.
    size_t end = zip.bytes.size() - 22;
    Bytes offsetBeyond = zip.bytes;
    Set32(offsetBeyond, end + 16, 0x7FFFFFF0);
    EXPECT_EQ(Read(offsetBeyond), "damaged zip file");
    Bytes sizeBeyond = zip.bytes;
    Set32(sizeBeyond, end + 12, 0xFFFFFF00);
    EXPECT_EQ(Read(sizeBeyond), "damaged zip file");
}

TEST_F(ZipReaderTest, StopsAtTheEndOfAMalformedDirectory) {
    Zip zip = BuildZip({{"readme.txt", Pattern(10, 11), 0}, {"game.p32", Pattern(10, 12)}});
    // A wrong signature on the second entry ends the walk before the cartridge.
    Bytes wrongSignature = zip.bytes;
    // The first central entry takes 46 bytes plus the 10 of "readme.txt", so this is the first
    // byte of the second entry's signature.
    wrongSignature[zip.directoryOffset + 46 + 10] = 'X';
    EXPECT_EQ(Read(wrongSignature), "the zip file does not contain a .p32 cartridge");
    // Fewer entries claimed than present: the walk stops at the count.
    Bytes countOne = zip.bytes;
    size_t end = countOne.size() - 22;
    // Offset 10 of the end record is the low byte of the total entry count; with 1 the walk ends
    // after the readme.
    countOne[end + 10] = 1;
    EXPECT_EQ(Read(countOne), "the zip file does not contain a .p32 cartridge");
    // A name running past the directory is damage, never a read beyond it.
    Bytes longName = zip.bytes;
    // Offset 28 of the second central entry is the low byte of its name length, raised to 255 so
    // the name would run past the directory's end.
    longName[zip.directoryOffset + 46 + 10 + 28] = 0xFF;
    EXPECT_EQ(Read(longName), "damaged zip file");
}

}  // namespace

namespace {

// A stream that inflates past what the directory claims is caught within one output piece;
// nothing the claim does not cover is ever handed on.
TEST_F(ZipReaderTest, AStreamInflatingPastItsClaimIsDamaged) {
    const std::string zeros = bombs::DeflatedZeros(256);  // 256 MiB of zeros in about 256 KiB
    struct Case {
        const char* name;
        uint32_t claimed;
        const char* error;
    };
    const Case cases[] = {
        {"claims a quarter of it", 64u << 20, "damaged zip file"},
        {"claims more than any cartridge", 0xFFFFFFFFu, "damaged zip file"},
        {"claims it exactly", 256u << 20, ""},
    };
    for (const Case& c : cases) {
        const std::string zip =
            bombs::ZipWithDeflatedEntry("game.p32", zeros, c.claimed, bombs::ZerosCrc(256));
        uint64_t streamed = 0;
        std::string error;
        const bool ok = util::StreamZipCartridge(
            Write(Bytes(zip.begin(), zip.end())), [&](const uint8_t*, size_t length) { streamed += length; },
            error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // Even when the stream fails, the bytes handed to the callback never exceed the claim.
        EXPECT_LE(streamed, c.claimed) << c.name;
    }
}

}  // namespace
