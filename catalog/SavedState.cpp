/*
 * Builds and parses the saved-state file laid out in SavedState.h. StateFileImage lays the header
 * and thumbnail into a zeroed buffer, with room left for the block. ReadHeader checks the
 * signature, version, limits and stored header size before it reads the thumbnail. ReadStateFile
 * then reads the block after it and refuses trailing bytes. Put and Get move little-endian
 * integers of a given width, and PutSha and GetSha turn 64 hex digits into 32 bytes and back.
 */
#include "catalog/SavedState.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "util/Files.h"

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'S', 'T', 'A', 'T', 'E'};
constexpr int32_t kMaxThumbnailWidth = 320, kMaxThumbnailHeight = 180;
// Far above any console's block (RAM plus every texture's regions), so a damaged size cannot
// make the reader ask for gigabytes.
constexpr uint64_t kMaxBlockBytes = 64ull << 20;

// Stores the low `bytes` bytes of value, least significant first: 0x0102 with 2 bytes gives 02 01.
// out must already reach offset + bytes.
void Put(std::vector<uint8_t>& out, size_t offset, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
    return value;
}

void PutSha(std::vector<uint8_t>& out, size_t offset, const std::string& hex) {
    // Two hex digits make each byte, for at most 32 bytes. A shorter string fills only the leading
    // bytes, and a pair sscanf cannot read leaves its byte unchanged.
    for (size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i) {
        unsigned byte = 0;
        if (sscanf(hex.c_str() + 2 * i, "%2x", &byte) == 1) out[offset + i] = static_cast<uint8_t>(byte);
    }
}

std::string GetSha(const uint8_t* in) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 32; ++i) {
        hex += kHex[in[i] >> 4];
        hex += kHex[in[i] & 15];
    }
    return hex;
}

// Lets unique_ptr close the file on every return path of the readers.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// The fixed part and the thumbnail; error names what is wrong.
bool ReadHeader(FILE* file, StateHeader& header, std::string& error) {
    uint8_t fixed[kStateFixedHeaderBytes];
    if (fread(fixed, 1, sizeof fixed, file) != sizeof fixed || memcmp(fixed, kMagic, sizeof kMagic) != 0) {
        error = "not a saved state";
        return false;
    }
    if (Get(fixed + 8, 4) != kStateFormatVersion) {
        error = "unknown state format";
        return false;
    }
    header.biosSha = GetSha(fixed + 16);
    header.cartridgeSha = GetSha(fixed + 48);
    header.savedMs = static_cast<int64_t>(Get(fixed + 80, 8));
    header.thumbnailWidth = static_cast<int32_t>(Get(fixed + 88, 2));
    header.thumbnailHeight = static_cast<int32_t>(Get(fixed + 90, 2));
    header.blockSize = Get(fixed + 92, 8);
    // Dimensions and block size are bounded before any buffer is sized from them. The stored
    // header size must also match the dimensions: a 160 x 90 thumbnail needs 100 + 160 * 90 * 4 =
    // 57700.
    if (header.thumbnailWidth > kMaxThumbnailWidth || header.thumbnailHeight > kMaxThumbnailHeight ||
        header.blockSize > kMaxBlockBytes || Get(fixed + 12, 4) != StateHeaderBytes(header)) {
        error = "not a saved state";
        return false;
    }
    header.thumbnail.resize(size_t(header.thumbnailWidth) * header.thumbnailHeight * 4);
    if (fread(header.thumbnail.data(), 1, header.thumbnail.size(), file) != header.thumbnail.size()) {
        error = "the saved state is cut short";
        return false;
    }
    return true;
}

}  // namespace

std::string StatePath(const Game& game) {
    return util::DataDir("saves") + "/" + game.id + ".state";
}

size_t StateHeaderBytes(const StateHeader& header) {
    return kStateFixedHeaderBytes + size_t(header.thumbnailWidth) * header.thumbnailHeight * 4;
}

std::vector<uint8_t> StateFileImage(const StateHeader& header) {
    const size_t headerBytes = StateHeaderBytes(header);
    // The vector starts zeroed, so the block area holds zeros until the caller fills it.
    std::vector<uint8_t> image(headerBytes + header.blockSize);
    memcpy(image.data(), kMagic, sizeof kMagic);
    Put(image, 8, kStateFormatVersion, 4);
    Put(image, 12, headerBytes, 4);
    PutSha(image, 16, header.biosSha);
    PutSha(image, 48, header.cartridgeSha);
    Put(image, 80, static_cast<uint64_t>(header.savedMs), 8);
    Put(image, 88, static_cast<uint64_t>(header.thumbnailWidth), 2);
    Put(image, 90, static_cast<uint64_t>(header.thumbnailHeight), 2);
    Put(image, 92, header.blockSize, 8);
    const size_t thumbnailBytes = headerBytes - kStateFixedHeaderBytes;
    // A thumbnail shorter than width * height * 4 bytes is left out, and those bytes stay zero.
    if (header.thumbnail.size() >= thumbnailBytes)
        memcpy(image.data() + kStateFixedHeaderBytes, header.thumbnail.data(), thumbnailBytes);
    return image;
}

bool ReadStateHeader(const std::string& path, StateHeader& header) {
    std::unique_ptr<FILE, FileCloser> file(util::OpenFile(path, "rb"));
    std::string error;
    // The reason is dropped; on false the header may be partly filled.
    return file && ReadHeader(file.get(), header, error);
}

bool ReadStateFile(const std::string& path, StateHeader& header, StateBlock& block, std::string& error) {
    std::unique_ptr<FILE, FileCloser> file(util::OpenFile(path, "rb"));
    if (!file) {
        error = "no saved state";
        return false;
    }
    if (!ReadHeader(file.get(), header, error)) return false;
    block.size = header.blockSize;
    block.bytes = std::make_unique_for_overwrite<uint8_t[]>(block.size);
    if (fread(block.bytes.get(), 1, block.size, file.get()) != block.size) {
        error = "the saved state is cut short";
        return false;
    }
    uint8_t extra;
    // Any byte past the block means the file is longer than its header says, so the file is
    // refused.
    if (fread(&extra, 1, 1, file.get()) != 0) {
        error = "not a saved state";
        return false;
    }
    return true;
}

std::string SetStateAside(const std::string& path) {
    const std::string aside = path + ".bad";
    return util::RenameFile(path, aside) ? aside : std::string();
}
