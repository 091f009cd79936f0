// Single-member gzip (RFC 1952) for memory cards on the wire: one-step compression with a
// fixed header, and a bounded decoder that refuses anything that inflates past its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

// The largest decoded size GunzipBounded accepts by default: 8 MiB.
constexpr size_t kGunzipLimit = size_t{8} << 20;

// Raw deflate at level 6 in one finishing step, wrapped in the header 1F 8B 08 00 00 00 00 00
// 00 FF and the trailer (CRC-32, then the length, both little-endian). False when the stream
// does not end within n + n/8 + 1024 bytes.
bool Gzip(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
// Skips the header as its flags lay it out and inflates the deflate data into a buffer that
// starts at 2 MiB and doubles while it stays within limit. The trailer is not checked: callers
// check a digest of the result. False for anything that is not a complete gzip stream or whose
// result would exceed limit.
bool GunzipBounded(const uint8_t* data, size_t length, std::vector<uint8_t>& out,
                   size_t limit = kGunzipLimit);

}  // namespace util
