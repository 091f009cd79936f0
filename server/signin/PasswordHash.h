// Password hashing with Argon2id: the encoded form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash")
// carries its own salt and cost, so stored hashes stay valid when the cost for new ones changes.
#pragma once

#include <cstdint>
#include <string>

namespace signin {

struct HashCost {
    uint32_t passes = 2;
    uint32_t memoryKiB = 19 * 1024;
    uint32_t lanes = 1;
};

// The encoded hash of password with a fresh random salt; empty when hashing failed.
std::string HashPassword(const std::string& password, const HashCost& cost);
// True when password matches an encoded hash (false for anything that is not one).
bool VerifyPassword(const std::string& encoded, const std::string& password);

}  // namespace signin
