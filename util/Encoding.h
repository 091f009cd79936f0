// Transport encodings (percent, base64), digests and random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
struct Sha256Stream;
}

namespace util {

std::string UrlEncode(const std::string& text);
std::string Base64(const void* data, uint64_t length, bool url);
std::string Base64Decode(const std::string& text);
// 64 lower-case hex digits, or empty when hashing fails.
std::string Sha256Hex(const void* data, int length);
// 64 lower-case hex digits, or empty when the file cannot be read.
std::string Sha256File(const std::string& path);
// SHA-256 of bytes that arrive in pieces, so nothing needs them whole in memory.
class Sha256Builder {
public:
    Sha256Builder();
    ~Sha256Builder();
    void Add(const void* data, size_t length);
    // 64 lower-case hex digits, or empty when hashing failed.
    std::string Finish();

private:
    std::unique_ptr<platform::Sha256Stream> stream_;
    bool good_ = true;
};
// Standard padded base64 of the SHA-1 digest (the WebSocket accept value).
std::string Sha1Base64(const std::string& text);
// 0 on success.
int RandomBytes(void* buffer, int length);

}  // namespace util
