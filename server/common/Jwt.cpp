/*
 * Signs and verifies RS256 JSON Web Tokens with OpenSSL. A SigningKey holds one RSA private key,
 * loaded from or written to a PEM file, names it by a key id taken from a SHA-256 digest of its
 * public key, signs payloads into compact tokens and publishes its public half as a JWKS document.
 * A KeySet is filled from such a document, and VerifyJwt checks a token against it: shape, header,
 * key, signature, then issuer, audience and times. The claims are only handed back once every
 * check has passed.
 */
#include "server/common/Jwt.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

#include "util/Encoding.h"
#include "util/Files.h"

namespace server {

namespace {

// Lets a unique_ptr own an EVP_PKEY, so every early return in the code below frees the key.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Padding '=' is stripped, as compact tokens and JWKS values carry none: two bytes encode to
// "xxx=" and come out as three characters.
std::string Base64Url(const std::string& bytes) {
    std::string text = util::Base64(bytes.data(), bytes.size(), true);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Strict base64url: only the URL alphabet, no padding, no length that cannot come from bytes.
bool DecodeBase64Url(const std::string& text, std::string& out) {
    // Whole bytes encode to a length of 0, 2 or 3 modulo 4 (1 byte gives 2 characters, 2 give 3, 3
    // give 4), so a remainder of 1 cannot be real and is refused before decoding.
    if (text.size() % 4 == 1) return false;
    for (char c : text) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '_') return false;
    }
    out = util::Base64Decode(text);
    return true;
}

// The parameter as unsigned big-endian bytes with no leading zeros, the form a JWKS "n" or "e"
// needs; empty when the key has no such parameter.
std::string BigNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number)) return "";
    std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

// The key id is the base64url SHA-256 of the DER public key, so the same key always yields the
// same id and a new key a new one; empty when the key cannot be encoded.
std::string PublicKeyId(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return "";
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    return Base64Url(std::string(reinterpret_cast<char*>(digest), digestLength));
}

// Builds an RSA public key from big-endian modulus and exponent bytes. Any failed step leaves key
// null and gives an empty Pkey; every intermediate object is freed on both paths.
Pkey KeyFromModulus(const std::string& modulus, const std::string& exponent) {
    BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
                          static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
                          static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* context = nullptr;
    EVP_PKEY* key = nullptr;
    if (n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) &&
        (params = OSSL_PARAM_BLD_to_param(build)) &&
        (context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) &&
        EVP_PKEY_fromdata_init(context) > 0) {
        if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return Pkey(key);
}

// True only when the signature is a valid SHA-256 RSA signature over signedPart with this key; any
// failing call gives false.
bool VerifySignature(EVP_PKEY* key, const std::string& signedPart, const std::string& signature) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool good =
        context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
    EVP_MD_CTX_free(context);
    return good;
}

// The three parts of a compact token, or false when it has another shape.
bool SplitToken(const std::string& token, std::string parts[3]) {
    size_t first = token.find('.');
    if (first == std::string::npos) return false;
    size_t second = token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return false;
    parts[0] = token.substr(0, first);
    parts[1] = token.substr(first + 1, second - first - 1);
    parts[2] = token.substr(second + 1);
    return true;
}

}  // namespace

// The key and its id, computed once when the SigningKey is built.
struct SigningKey::Impl {
    Pkey key;
    std::string kid;
};

SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->kid = PublicKeyId(impl_->key.get());
}

SigningKey::~SigningKey() = default;

std::unique_ptr<SigningKey> SigningKey::Generate() {
    Pkey key(EVP_RSA_gen(2048));
    if (!key) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(key);
    return std::unique_ptr<SigningKey>(new SigningKey(std::move(impl)));
}

// A non-empty file must parse as an RSA private key or loading fails rather than replacing it.
// Empty text from a file with a size above zero means it could not be read, which also fails. Only
// a missing or empty file leads to a new key, written back before it is returned so the next start
// loads the same key and key id.
std::unique_ptr<SigningKey> SigningKey::LoadOrCreate(const std::string& path, std::string& error) {
    std::string pem = util::ReadText(path);
    if (!pem.empty()) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        Pkey key(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
        BIO_free(bio);
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
            error = "the key file " + path + " does not hold an RSA private key";
            return nullptr;
        }
        auto impl = std::make_unique<Impl>();
        impl->key = std::move(key);
        return std::unique_ptr<SigningKey>(new SigningKey(std::move(impl)));
    }
    if (util::FileSize(path) > 0) {
        error = "cannot read the key file " + path;
        return nullptr;
    }
    auto made = Generate();
    if (!made) {
        error = "cannot make a signing key";
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    std::string text;
    // PEM_write_bio_PrivateKey is given no cipher, so the key is written unencrypted, matching the
    // load path, which passes no password.
    if (bio &&
        PEM_write_bio_PrivateKey(bio, made->impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        text.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    if (text.empty() || !util::WritePrivateFile(path, text.data(), text.size())) {
        error = "cannot write the key file " + path;
        return nullptr;
    }
    return made;
}

const std::string& SigningKey::KeyId() const {
    return impl_->kid;
}

// Returns an empty string when signing fails, never a token without a signature.
std::string SigningKey::Sign(const std::string& payloadJson) const {
    std::string header = R"({"alg":"RS256","typ":"JWT","kid":)" + util::JsonQuote(impl_->kid) + "}";
    std::string signedPart = Base64Url(header) + "." + Base64Url(payloadJson);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::string signature;
    // The first EVP_DigestSign call, with no output buffer, only reports the largest length; the
    // second writes the signature and sets its real length.
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, impl_->key.get()) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1)
            signature.resize(length);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    if (signature.empty()) return "";
    return signedPart + "." + Base64Url(signature);
}

// One entry for this key, its "n" and "e" being the big-endian bytes in base64url, the form
// KeySet::Load reads.
std::string SigningKey::Jwks() const {
    const EVP_PKEY* key = impl_->key.get();
    return R"({"keys":[{"kty":"RSA","use":"sig","alg":"RS256","kid":)" + util::JsonQuote(impl_->kid) +
           R"(,"n":")" + Base64Url(BigNumber(key, OSSL_PKEY_PARAM_RSA_N)) + R"(","e":")" +
           Base64Url(BigNumber(key, OSSL_PKEY_PARAM_RSA_E)) + R"("}]})";
}

struct KeySet::Keys {
    std::map<std::string, Pkey> byId;
};

KeySet::KeySet() : keys_(std::make_unique<Keys>()) {}
KeySet::~KeySet() = default;
KeySet::KeySet(KeySet&&) noexcept = default;
KeySet& KeySet::operator=(KeySet&&) noexcept = default;

// Entries that are not RSA, have no string kid, name an algorithm other than RS256, or have an
// empty or badly encoded n or e are skipped. A later entry with a repeated kid replaces the
// earlier one. The new set replaces the old only if it holds at least one key, so a failed load
// keeps the keys already loaded.
std::string KeySet::Load(const std::string& jwks) {
    bool parsed = false;
    util::Json document = util::ParseJson(jwks, parsed);
    if (!parsed || document.kind != util::Json::Object || document["keys"].kind != util::Json::Array)
        return "the key set is not a JWKS document";
    auto keys = std::make_unique<Keys>();
    for (const util::Json& entry : document["keys"].items) {
        if (entry["kty"].Text() != "RSA" || entry["kid"].kind != util::Json::String) continue;
        if (!entry["alg"].IsNull() && entry["alg"].Text() != "RS256") continue;
        std::string modulus, exponent;
        if (!DecodeBase64Url(entry["n"].Text(), modulus) || !DecodeBase64Url(entry["e"].Text(), exponent) ||
            modulus.empty() || exponent.empty())
            continue;
        if (Pkey key = KeyFromModulus(modulus, exponent)) keys->byId[entry["kid"].text] = std::move(key);
    }
    if (keys->byId.empty()) return "the key set holds no RSA signing key";
    keys_ = std::move(keys);
    return "";
}

bool KeySet::Has(const std::string& kid) const {
    // keys_ is null in a KeySet that has been moved from, so it counts as empty rather than being
    // dereferenced.
    return keys_ && keys_->byId.count(kid) > 0;
}

size_t KeySet::Size() const {
    return keys_ ? keys_->byId.size() : 0;
}

// Reads the kid from the header without checking the signature, so it can only pick a key set,
// never vouch for a token; empty on any malformed token.
std::string JwtKeyId(const std::string& token) {
    std::string parts[3], header;
    if (!SplitToken(token, parts) || !DecodeBase64Url(parts[0], header)) return "";
    bool parsed = false;
    util::Json json = util::ParseJson(header, parsed);
    return parsed && json["kid"].kind == util::Json::String ? json["kid"].text : "";
}

std::string VerifyJwt(const std::string& token, const KeySet& keys, const std::string& issuer,
                      const std::string& audience, int64_t now, util::Json& claims) {
    std::string parts[3], headerText, payloadText, signature;
    if (!SplitToken(token, parts)) return "the token does not have three parts";
    if (!DecodeBase64Url(parts[0], headerText) || !DecodeBase64Url(parts[1], payloadText) ||
        !DecodeBase64Url(parts[2], signature))
        return "the token is not base64url";
    bool parsed = false;
    util::Json header = util::ParseJson(headerText, parsed);
    if (!parsed || header.kind != util::Json::Object) return "the token header is not JSON";
    // Only the one algorithm this deployment signs with: never "none", never a symmetric one.
    if (header["alg"].kind != util::Json::String || header["alg"].text != "RS256")
        return "the token is not RS256";
    // Has also covers a moved-from KeySet, so the at() below always finds the key.
    if (header["kid"].kind != util::Json::String || !keys.Has(header["kid"].text))
        return "the token's key is unknown";
    // The signature covers the header and payload text exactly as received, not re-encoded; the
    // payload is only parsed once this check passes.
    if (!VerifySignature(keys.keys_->byId.at(header["kid"].text).get(), parts[0] + "." + parts[1], signature))
        return "the token's signature is wrong";
    util::Json payload = util::ParseJson(payloadText, parsed);
    if (!parsed || payload.kind != util::Json::Object) return "the token payload is not JSON";
    if (payload["iss"].kind != util::Json::String || payload["iss"].text != issuer)
        return "the token is from another issuer";
    const util::Json& aud = payload["aud"];
    // "aud" may be one string or an array of them; the token passes if any string equals the
    // audience.
    bool forUs = aud.kind == util::Json::String && aud.text == audience;
    if (aud.kind == util::Json::Array)
        for (const util::Json& item : aud.items)
            forUs = forUs || (item.kind == util::Json::String && item.text == audience);
    if (!forUs) return "the token is for another audience";
    // The token must carry a numeric "exp" later than now: with exp 100, now 100 is already
    // expired.
    if (payload["exp"].kind != util::Json::Number || payload["exp"].number <= static_cast<double>(now))
        return "the token has expired";
    // "nbf" is optional, but when present it must be a number no later than now.
    if (!payload["nbf"].IsNull() &&
        (payload["nbf"].kind != util::Json::Number || payload["nbf"].number > static_cast<double>(now)))
        return "the token is not valid yet";
    // claims is only written on success, so a failed check leaves the caller's value untouched.
    claims = std::move(payload);
    return "";
}

}  // namespace server
