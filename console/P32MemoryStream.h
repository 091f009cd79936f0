// A read-only, seekable std::istream over bytes the caller keeps alive, for loading ROMs
// that are already in memory (a cartridge taken out of a zip, the carried BIOS).
// Seeking outside the bytes is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace P32 {

class P32MemoryStreamBuffer : public std::streambuf {
public:
    P32MemoryStreamBuffer(const uint8_t* data, size_t size);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

class P32MemoryStream : public std::istream {
public:
    P32MemoryStream(const uint8_t* data, size_t size);

private:
    P32MemoryStreamBuffer Buffer;
};

}  // namespace P32
