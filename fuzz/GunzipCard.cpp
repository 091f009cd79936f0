// Fuzz target: the memory-card gzip reader, with a small bound so bombs are cheap to find.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/Gzip.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr size_t kBound = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> card = {1};
    if (!util::GunzipBounded(data, size, card, kBound)) {
        Check(card.empty());
        return 0;
    }
    Check(card.size() <= kBound);
    // What was read goes out and comes back the same.
    std::vector<uint8_t> gzip, back;
    Check(util::Gzip(card, gzip));
    Check(util::GunzipBounded(gzip.data(), gzip.size(), back, kBound) && back == card);
    return 0;
}
