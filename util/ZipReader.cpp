/*
 * Extracts the first .p32 entry of a zip archive without loading the whole archive. FindAndExtract
 * finds the end record in the file's tail, reads the central directory it points to, and walks it
 * to the first entry whose name ends in .p32. Extract checks that entry's local header and claimed
 * sizes, then copies stored bytes or inflates deflated ones into a sink, in bounded pieces. The
 * three public readers differ only in the sinks they pass: one streams everything, one keeps a
 * prefix plus the claimed size, and one collects the whole cartridge.
 */
#include "util/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace util {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEntrySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordBytes = 22;
// The end record may be followed by a comment of up to 65535 bytes, so the record starts within
// this many bytes of the end.
constexpr size_t kLongestTail = kEndRecordBytes + 65535;
constexpr size_t kEntryBytes = 46;
constexpr size_t kLocalBytes = 30;
constexpr size_t kPieceBytes = 1048576;
// Deflate cannot expand data by more than about 1032:1, so anything claiming more is a lie
// that would only make us allocate memory the archive cannot fill.
constexpr uint64_t kMostDeflateRatio = 1032;
// Lets tiny compressed entries claim a little output: a compressedSize of 0 still allows up to
// 1024 bytes.
constexpr uint64_t kDeflateSlack = 1024;

// kDamaged marks inconsistent structure or sizes; kIncomplete marks a short read or data that ends
// before its claimed size.
const char kDamaged[] = "damaged zip file";
const char kIncomplete[] = "incomplete zip file";

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint16_t Read16(const uint8_t* p) {
    // Little-endian, like every zip field.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAt(FILE* file, uint64_t offset, void* into, size_t length) {
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return length == 0 || std::fread(into, 1, length, file) == length;
}

// Only the P ignores case: 'game.P32' and 'a.p32' match, while 'p32' (under four bytes) and
// 'x.p32z' do not.
bool NameIsCartridge(const uint8_t* name, size_t length) {
    if (length < 4) return false;
    const uint8_t* end = name + length - 4;
    return end[0] == '.' && (end[1] == 'p' || end[1] == 'P') && end[2] == '3' && end[3] == '2';
}

struct Entry {
    uint16_t method;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t localOffset;
};

constexpr size_t kOutputBytes = 1048576;

// Takes each piece of the cartridge in order; false when it wants no more (not a failure).
using PieceSink = std::function<bool(const uint8_t* data, size_t length)>;

// Inflates into a bounded buffer and hands each filled piece to the sink, so a stream that
// inflates beyond what the entry claims is caught after at most one piece, not after memory.
bool Inflate(FILE* file, uint64_t compressedSize, uint64_t size, const PieceSink& sink, std::string& error) {
    z_stream stream{};
    // Negative window bits make zlib read raw deflate data with no zlib header, the form a zip
    // entry holds.
    if (inflateInit2(&stream, -15) != Z_OK) {
        error = "cannot start the decompression";
        return false;
    }
    // The input buffer is never larger than the compressed data, so a small entry does not take a
    // full mebibyte for it.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(compressedSize, kPieceBytes)));
    std::vector<uint8_t> output(kOutputBytes);
    uint64_t produced = 0;
    uint64_t remaining = compressedSize;
    int status = Z_OK;
    auto fail = [&](const char* text) {
        inflateEnd(&stream);
        error = text;
        return false;
    };
    while (remaining > 0 && status != Z_STREAM_END) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(remaining, kPieceBytes));
        if (std::fread(piece.data(), 1, length, file) != length) return fail(kIncomplete);
        remaining -= length;
        stream.next_in = piece.data();
        stream.avail_in = static_cast<uInt>(length);
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible with the buffers given; it is not
            // treated as damage.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return fail(kDamaged);
            size_t made = output.size() - stream.avail_out;
            produced += made;
            // Checked before the sink runs, so the sink never receives bytes beyond the claimed
            // size.
            if (produced > size) return fail(kDamaged);
            // A sink that wants no more ends the inflation as a success and skips the exact-size
            // check below.
            if (made > 0 && !sink(output.data(), made)) {
                inflateEnd(&stream);
                return true;
            }
            // Z_BUF_ERROR with room to spare: this piece is used up.
            if (status == Z_BUF_ERROR && stream.avail_out > 0) break;
        } while (status != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    inflateEnd(&stream);
    // Reached when the stream ends or the compressed bytes run out. Output must equal the claim
    // exactly: a stream ending at 900 of 1000 bytes fails as incomplete.
    if (produced != size) {
        error = kIncomplete;
        return false;
    }
    return true;
}

// Told the entry's claimed size once it is known to be possible, before any bytes.
using SizeSink = std::function<void(uint64_t size)>;

bool Extract(FILE* file, uint64_t fileSize, const Entry& entry, const SizeSink& onSize, const PieceSink& sink,
             std::string& error) {
    uint8_t local[kLocalBytes];
    if (!ReadAt(file, entry.localOffset, local, sizeof local) || Read32(local) != kLocalSignature) {
        error = kDamaged;
        return false;
    }
    // The data follows the fixed local header and its two variable-length fields, whose lengths
    // that header holds. The sum is taken in 64 bits so an offset near 4 GiB cannot wrap.
    uint64_t dataStart = uint64_t{entry.localOffset} + kLocalBytes + Read16(local + 26) + Read16(local + 28);
    if (entry.method != 0 && entry.method != 8) {
        error = "unsupported zip compression";
        return false;
    }
    // Sizes the archive cannot back, or no console could load, are refused before any work.
    bool sizesPossible = entry.method == 0
                             ? entry.compressedSize == entry.size
                             : entry.size <= kMostDeflateRatio * entry.compressedSize + kDeflateSlack;
    // The data must end within the file, and an entry larger than kLargestCartridgeBytes is
    // refused. For stored entries compressedSize equals size, so this check also bounds the copy
    // below.
    if (!sizesPossible || entry.size > kLargestCartridgeBytes ||
        dataStart + entry.compressedSize > fileSize) {
        error = kDamaged;
        return false;
    }
    if (fseeko(file, static_cast<off_t>(dataStart), SEEK_SET) != 0) {
        error = kIncomplete;
        return false;
    }
    // The size goes out only after every check, so a reservation made from it is bounded.
    if (onSize) onSize(entry.size);
    if (entry.method == 8) return Inflate(file, entry.compressedSize, entry.size, sink, error);
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(entry.size, kPieceBytes)));
    for (uint64_t remaining = entry.size; remaining > 0;) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(remaining, kPieceBytes));
        if (std::fread(piece.data(), 1, length, file) != length) {
            error = kIncomplete;
            return false;
        }
        if (!sink(piece.data(), length)) return true;
        remaining -= length;
    }
    return true;
}

bool FindAndExtract(const std::string& path, const SizeSink& onSize, const PieceSink& sink,
                    std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        error = "not a zip file";
        return false;
    }
    off_t end = ftello(file.get());
    // A failed ftello counts as size 0, which leaves no tail and reports 'not a zip file'.
    uint64_t fileSize = end < 0 ? 0 : static_cast<uint64_t>(end);

    std::vector<uint8_t> tail(static_cast<size_t>(std::min<uint64_t>(fileSize, kLongestTail)));
    size_t found = SIZE_MAX;
    if (tail.size() >= kEndRecordBytes &&
        ReadAt(file.get(), fileSize - tail.size(), tail.data(), tail.size())) {
        // Scans backwards from the last offset where a whole 22-byte record fits, so the record
        // nearest the end wins. A 100-byte tail is tried from 78 down to 0.
        for (size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
            if (Read32(&tail[at]) == kEndSignature) {
                found = at;
                break;
            }
        }
    }
    if (found == SIZE_MAX) {
        error = "not a zip file";
        return false;
    }
    const uint8_t* record = &tail[found];
    uint16_t entryCount = Read16(record + 10);
    uint32_t directorySize = Read32(record + 12);
    uint32_t directoryOffset = Read32(record + 16);

    // A directory claimed beyond the end of the file cannot be read; refusing it also keeps
    // a forged size from allocating memory.
    if (uint64_t{directoryOffset} + directorySize > fileSize) {
        error = kDamaged;
        return false;
    }
    std::vector<uint8_t> directory(directorySize);
    if (!ReadAt(file.get(), directoryOffset, directory.data(), directory.size())) {
        error = kDamaged;
        return false;
    }

    if (entryCount != 0 && directory.size() >= kEntryBytes) {
        size_t at = 0;
        // Each step needs a whole fixed entry. A wrong signature ends the walk quietly and falls
        // through to 'does not contain'.
        for (unsigned seen = 0; seen < entryCount && directory.size() - at >= kEntryBytes; ++seen) {
            const uint8_t* entry = &directory[at];
            if (Read32(entry) != kEntrySignature) break;
            size_t nameLength = Read16(entry + 28);
            // A name running past the directory counts as damage, not as a miss.
            if (directory.size() - at - kEntryBytes < nameLength) {
                error = kDamaged;
                return false;
            }
            // Only the first matching entry is extracted; later .p32 entries are never examined.
            if (NameIsCartridge(entry + kEntryBytes, nameLength)) {
                Entry found{Read16(entry + 10), Read32(entry + 20), Read32(entry + 24), Read32(entry + 42)};
                return Extract(file.get(), fileSize, found, onSize, sink, error);
            }
            // Skips the name, extra field and comment. An entry with an 8-byte name and a 4-byte
            // extra field moves at by 58.
            at += kEntryBytes + nameLength + Read16(entry + 30) + Read16(entry + 32);
            if (at > directory.size()) break;
        }
    }
    error = "the zip file does not contain a .p32 cartridge";
    return false;
}

}  // namespace

// Every piece is passed on and the stream is never stopped early; no size callback is given.
bool StreamZipCartridge(const std::string& path, const CartridgeSink& sink, std::string& error) {
    auto each = [&sink](const uint8_t* data, size_t length) {
        sink(data, length);
        return true;
    };
    return FindAndExtract(path, {}, each, error);
}

bool ReadZipCartridgeStart(const std::string& path, size_t count, std::vector<uint8_t>& out, uint64_t& size,
                           std::string& error) {
    out.clear();
    size = 0;
    auto claimed = [&size](uint64_t entrySize) { size = entrySize; };
    // Each piece is clamped to what count still allows, and the sink asks for more only while out
    // is short. With count 16, the first piece adds 16 bytes and stops the extraction; size still
    // receives the entry's claimed size.
    auto take = [&out, count](const uint8_t* data, size_t length) {
        out.insert(out.end(), data, data + std::min(length, count - out.size()));
        return out.size() < count;
    };
    return FindAndExtract(path, claimed, take, error);
}

bool ReadZipCartridge(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // The stream never passes the claimed size, so one allocation holds it all.
    auto reserve = [&out](uint64_t size) { out.reserve(static_cast<size_t>(size)); };
    auto append = [&out](const uint8_t* data, size_t length) {
        out.insert(out.end(), data, data + length);
        return true;
    };
    return FindAndExtract(path, reserve, append, error);
}

}  // namespace util
