// Takes the cartridge out of a zipped game: the first entry, in central directory order,
// whose name ends in .p32 (any letter case), streamed piece by piece or extracted whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace util {

// The largest cartridge the console loads: the header, 128M program words, 256 textures of
// 1024 x 1024 pixels and 256M sound samples, each section with its headers.
constexpr uint64_t kLargestCartridgeBytes = 128 + (12 + 4 * uint64_t{134217728}) +
                                            256 * (16 + uint64_t{1024} * 1024 * 4) +
                                            (1024 * 12 + 4 * uint64_t{268435456});
// The largest zip that can hold such a cartridge: deflate's stored blocks add 5 bytes per
// 64 KiB, and the headers, names and comment stay well within the last MiB.
constexpr uint64_t kLargestZipBytes = kLargestCartridgeBytes + kLargestCartridgeBytes / 13107 + (1u << 20);

// Receives the cartridge's bytes in order, a piece at a time.
using CartridgeSink = std::function<void(const uint8_t* data, size_t length)>;

// Streams the cartridge through sink. The stream may not produce more than the central
// directory claims nor more than the largest cartridge: either is "damaged zip file". Fails as
// ReadZipCartridge does; after a failure the sink may have seen part of the bytes.
bool StreamZipCartridge(const std::string& path, const CartridgeSink& sink, std::string& error);

// The cartridge's first count bytes (fewer when it is shorter) in out and its whole size as the
// archive claims it in size, inflating no more than the pieces that hold them: a cartridge
// can be checked before it costs its size in memory. Fails as ReadZipCartridge does.
bool ReadZipCartridgeStart(const std::string& path, size_t count, std::vector<uint8_t>& out, uint64_t& size,
                           std::string& error);

// On success `out` holds exactly the entry's bytes and `error` is left alone; on failure
// `error` says why in a short lower-case phrase and `out` is unspecified.
bool ReadZipCartridge(const std::string& path, std::vector<uint8_t>& out, std::string& error);

}  // namespace util
