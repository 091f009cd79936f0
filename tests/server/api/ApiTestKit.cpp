/*
 * Builds test inputs for the API server: gzip bodies assembled by hand around a raw deflate
 * stream, SHA-256 hex digests, and JWT payloads and tokens. Payload supplies the claims that
 * AccessToken signs with the given key, while UnsignedToken pairs any payload with an unsigned
 * header.
 */
#include "tests/server/api/ApiTestKit.h"

#include <zlib.h>

#include <ctime>

#include "util/Encoding.h"
#include "util/Json.h"

namespace apitest {

std::string Gzip(const std::string& data) {
    z_stream stream{};
    // Window bits of -15 make zlib emit raw deflate with no zlib wrapper, so the gzip framing
    // added below is the only container.
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The buffer is larger than the input so one deflate call with Z_FINISH can hold the whole
    // stream; 8000 input bytes get 8000 + 1000 + 1024 = 10024.
    std::string out(data.size() + data.size() / 8 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    gzip += out;
    // The trailer is the CRC-32 and then the input length, each written low byte first; the cast
    // keeps the length modulo 2^32.
    for (uint32_t word : {static_cast<uint32_t>(crc), static_cast<uint32_t>(data.size())}) {
        for (int i = 0; i < 4; ++i) gzip += static_cast<char>((word >> (8 * i)) & 0xff);
    }
    return gzip;
}

std::string Sha256(const std::string& data) {
    return util::Sha256Hex(data.data(), static_cast<int>(data.size()));
}

std::string Payload(const std::string& sub, int64_t expiresIn, const std::string& issuer,
                    const std::string& audience) {
    // iat is backdated by 60 seconds: with now = 1000 and the default 3600, iat is 940 and exp is
    // 4600.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return "{\"iss\":" + util::JsonQuote(issuer) + ",\"aud\":" + util::JsonQuote(audience) +
           ",\"sub\":" + util::JsonQuote(sub) + ",\"iat\":" + std::to_string(now - 60) +
           ",\"exp\":" + std::to_string(now + expiresIn) + "}";
}

std::string AccessToken(const server::SigningKey& key, const std::string& sub, int64_t expiresIn) {
    return key.Sign(Payload(sub, expiresIn));
}

std::string UnsignedToken(const std::string& kid, const std::string& payload) {
    // The token ends in a dot followed by an empty signature part, and both parts use util::Base64
    // in the same mode.
    std::string header = "{\"alg\":\"none\",\"typ\":\"JWT\",\"kid\":" + util::JsonQuote(kid) + "}";
    return util::Base64(header.data(), header.size(), true) + "." +
           util::Base64(payload.data(), payload.size(), true) + ".";
}

}  // namespace apitest
