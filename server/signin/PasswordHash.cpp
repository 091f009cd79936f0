/*
 * Hashes and checks passwords with Argon2id. The salt comes from a random source, and the result
 * is kept in the library's self-describing encoded text, from which verification reads the cost
 * and salt back.
 */
#include "server/signin/PasswordHash.h"

#include <argon2.h>

#include <vector>

#include "util/Encoding.h"

namespace signin {

namespace {
constexpr uint32_t kSaltBytes = 16;
constexpr uint32_t kHashBytes = 32;
}  // namespace

std::string HashPassword(const std::string& password, const HashCost& cost) {
    uint8_t salt[kSaltBytes];
    if (util::RandomBytes(salt, sizeof salt) != 0) return {};
    // argon2_encodedlen leaves out the terminating zero, hence the + 1.
    std::vector<char> encoded(
        argon2_encodedlen(cost.passes, cost.memoryKiB, cost.lanes, kSaltBytes, kHashBytes, Argon2_id) + 1);
    int result =
        argon2id_hash_encoded(cost.passes, cost.memoryKiB, cost.lanes, password.data(), password.size(), salt,
                              sizeof salt, kHashBytes, encoded.data(), encoded.size());
    if (result != ARGON2_OK) return {};
    return std::string(encoded.data());
}

bool VerifyPassword(const std::string& encoded, const std::string& password) {
    // Only argon2id text reaches the library; any other string fails here.
    if (encoded.rfind("$argon2id$", 0) != 0) return false;
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace signin
