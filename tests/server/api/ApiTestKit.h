// What the API server's tests, fuzz target and benchmark share: cards gzipped the way the
// program sends them, and access tokens as the sign-in server makes them.
#pragma once

#include <cstdint>
#include <string>

#include "server/common/Jwt.h"

namespace apitest {

constexpr char kIssuer[] = "http://signin.test/";
constexpr char kAudience[] = "https://api.tessaron.games";

// One gzip member: the 10-byte header 1F 8B 08 00 00 00 00 00 00 FF, raw deflate, CRC-32, length.
std::string Gzip(const std::string& data);
std::string Sha256(const std::string& data);

// An access token's payload; the claims given as JSON member texts.
std::string Payload(const std::string& sub, int64_t expiresIn = 3600, const std::string& issuer = kIssuer,
                    const std::string& audience = kAudience);
std::string AccessToken(const server::SigningKey& key, const std::string& sub, int64_t expiresIn = 3600);
// header.payload. with {"alg":"none"}: a token anyone can make.
std::string UnsignedToken(const std::string& kid, const std::string& payload);

}  // namespace apitest
