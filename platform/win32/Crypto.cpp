// Digests and random bytes from CNG: SHA-256 and SHA-1 through BCrypt's algorithm providers,
// random bytes from the system-preferred generator.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include "platform/Platform.h"

namespace platform {

namespace {

// One CNG provider and one hash object made from it. The destructor destroys the hash before
// closing its provider; either handle may be null if Open failed partway.
struct HashState {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashState() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    bool Open(LPCWSTR name) {
        return BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0) == 0 &&
               BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    }
    bool Update(const void* data, size_t length) {
        const auto* bytes = static_cast<const UCHAR*>(data);
        while (length > 0) {
            // BCryptHashData takes a ULONG length, so data is fed in pieces of at most 2^30 bytes;
            // 3 GiB takes three calls.
            const ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
            if (BCryptHashData(hash, const_cast<UCHAR*>(bytes), piece, 0) != 0) return false;
            bytes += piece;
            length -= piece;
        }
        return true;
    }
    // Callers pass 32 or 20, the digest length of the algorithm they opened.
    bool Finish(uint8_t* out, ULONG size) { return BCryptFinishHash(hash, out, size, 0) == 0; }
};

// Opens a fresh provider for each call. The chain stops at the first failing step and returns
// false, and out is then not a valid digest.
bool Digest(LPCWSTR name, const void* data, size_t length, uint8_t* out, ULONG size) {
    HashState state;
    return state.Open(name) && state.Update(data, length) && state.Finish(out, size);
}

}  // namespace

bool Sha256(const void* data, size_t length, uint8_t out[32]) {
    return Digest(BCRYPT_SHA256_ALGORITHM, data, length, out, 32);
}

bool Sha1(const void* data, size_t length, uint8_t out[20]) {
    return Digest(BCRYPT_SHA1_ALGORITHM, data, length, out, 20);
}

// If opening fails, context stays null, and Update and Finish then return false for the object's
// whole life.
Sha256Stream::Sha256Stream() : context(nullptr) {
    auto* state = new HashState;
    if (!state->Open(BCRYPT_SHA256_ALGORITHM)) {
        delete state;
        state = nullptr;
    }
    context = state;
}

Sha256Stream::~Sha256Stream() {
    delete static_cast<HashState*>(context);
}

bool Sha256Stream::Update(const void* data, size_t length) {
    return context && static_cast<HashState*>(context)->Update(data, length);
}

bool Sha256Stream::Finish(uint8_t out[32]) {
    return context && static_cast<HashState*>(context)->Finish(out, 32);
}

// Returns 0 on success or the failing NTSTATUS. Bytes filled before a failure stay in the buffer.
int SecureRandom(void* buffer, size_t length) {
    auto* bytes = static_cast<UCHAR*>(buffer);
    while (length > 0) {
        const ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) return static_cast<int>(status);
        bytes += piece;
        length -= piece;
    }
    return 0;
}

}  // namespace platform
