// Transport encodings (percent, base64), digests and random bytes.
#pragma once

#include <cstdint>
#include <string>

namespace util {

std::string UrlEncode(const std::string& text);
std::string Base64(const void* data, uint64_t length, bool url);
std::string Base64Decode(const std::string& text);
// 64 lower-case hex digits, or empty when hashing fails.
std::string Sha256Hex(const void* data, int length);
// 64 lower-case hex digits, or empty when the file cannot be read.
std::string Sha256File(const std::string& path);
// Standard padded base64 of the SHA-1 digest (the WebSocket accept value).
std::string Sha1Base64(const std::string& text);
// 0 on success.
int RandomBytes(void* buffer, int length);

}  // namespace util
