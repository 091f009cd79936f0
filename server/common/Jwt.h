// RS256 JSON Web Tokens: the sign-in server signs ID and access tokens with a key of its own and
// publishes the public half as a JWKS document; the API server verifies access tokens against it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "util/Json.h"

namespace server {

// A 2048-bit RSA key that signs tokens.
class SigningKey {
public:
    // Reads the PEM key at path, or makes one and writes it there (mode 0600) when there is none.
    // Null with the reason in error when the file cannot be read, parsed or written.
    static std::unique_ptr<SigningKey> LoadOrCreate(const std::string& path, std::string& error);
    // A fresh key held only in memory.
    static std::unique_ptr<SigningKey> Generate();
    ~SigningKey();

    // base64url of the SHA-256 of the public key, the "kid" of its tokens and of its JWKS entry.
    const std::string& KeyId() const;
    // header.payload.signature for this payload (a JSON object's text).
    std::string Sign(const std::string& payloadJson) const;
    // {"keys":[{"kty":"RSA","use":"sig","alg":"RS256","kid":...,"n":...,"e":...}]}
    std::string Jwks() const;

private:
    struct Impl;
    explicit SigningKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The public keys of a JWKS document, by key id.
class KeySet {
public:
    KeySet();
    ~KeySet();
    KeySet(KeySet&&) noexcept;
    KeySet& operator=(KeySet&&) noexcept;
    // Takes every RSA key with a kid; empty on success, else why the document was refused.
    std::string Load(const std::string& jwks);
    bool Has(const std::string& kid) const;
    size_t Size() const;

private:
    friend std::string VerifyJwt(const std::string&, const KeySet&, const std::string&, const std::string&,
                                 int64_t, util::Json&);
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

// The "kid" of a token's header, empty when the header cannot be read.
std::string JwtKeyId(const std::string& token);

// Checks a token: three parts, a header with alg RS256 and a kid of keys, the signature, "iss"
// equal to issuer, "aud" equal to audience (or an array holding it), "exp" after now and "nbf"
// (when present) not after now. Empty on success with the payload in claims, else why not.
std::string VerifyJwt(const std::string& token, const KeySet& keys, const std::string& issuer,
                      const std::string& audience, int64_t now, util::Json& claims);

}  // namespace server
