// Checks an uploaded memory card before it is stored: the body must be one gzip member whose
// inflated bytes stay within the card limit and hash to the SHA-256 the client claims. The
// inflated card is hashed as it streams, never held whole, so a gzip bomb costs nothing.
#pragma once

#include <cstdint>
#include <string>

namespace api {

constexpr uint64_t kMaxCardBytes = uint64_t{8} << 20;

enum class CardVerdict { Good, NotGzip, TooLarge, WrongSha };

struct CardCheck {
    CardVerdict verdict = CardVerdict::NotGzip;
    uint64_t inflatedBytes = 0;
    std::string sha;  // of the inflated bytes, when they were read to the end
};

CardCheck CheckCard(const std::string& gzip, const std::string& claimedSha);

// True for 64 lower-case hex digits.
bool IsSha256Hex(const std::string& text);

}  // namespace api
