// Hostile files made by the tests: zips and PNGs that are small on disk and enormous once
// unpacked, built without ever holding the unpacked form.
#pragma once

#include <cstdint>
#include <string>

namespace bombs {

// Raw deflate data (no zlib header) of `megabytes` MiB of zeros, about 1 KiB per MiB.
std::string DeflatedZeros(uint32_t megabytes);
// The CRC-32 of that many MiB of zeros.
uint32_t ZerosCrc(uint32_t megabytes);
// A zip with one deflated entry whose central directory claims `claimedSize` bytes.
std::string ZipWithDeflatedEntry(const std::string& name, const std::string& deflated, uint32_t claimedSize,
                                 uint32_t crc);
// A valid PNG of width x height black pixels (1-bit grey), a few dozen KiB for 20000 x 20000.
std::string BlackPng(uint32_t width, uint32_t height);

}  // namespace bombs
