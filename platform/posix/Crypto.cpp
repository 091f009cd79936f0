// Digests and random bytes from OpenSSL.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/Platform.h"

namespace platform {

namespace {

// OpenSSL frees its global state at exit by default, under the feet of a worker still in a TLS
// handshake or a digest (workers are not all joined at exit), which crashes the ending
// process. Asked before any other use of OpenSSL (curl's included), it leaves that to the OS.
[[maybe_unused]] const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

bool Digest(const EVP_MD* algorithm, const void* data, size_t length, uint8_t* out) {
    unsigned int size = 0;
    return EVP_Digest(data, length, out, &size, algorithm, nullptr) == 1;
}
}  // namespace

bool Sha256(const void* data, size_t length, uint8_t out[32]) {
    return Digest(EVP_sha256(), data, length, out);
}

bool Sha1(const void* data, size_t length, uint8_t out[20]) {
    return Digest(EVP_sha1(), data, length, out);
}

Sha256Stream::Sha256Stream() : context(nullptr) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    context = ctx;
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

bool Sha256Stream::Update(const void* data, size_t length) {
    return context && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), data, length) == 1;
}

bool Sha256Stream::Finish(uint8_t out[32]) {
    unsigned int size = 0;
    return context && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context), out, &size) == 1;
}

int SecureRandom(void* buffer, size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        int piece = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        if (RAND_bytes(bytes, piece) != 1) return -1;
        bytes += piece;
        length -= static_cast<size_t>(piece);
    }
    return 0;
}

}  // namespace platform
