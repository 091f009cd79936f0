#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>

#include <string>

#include "server/common/Jwt.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace {

const std::string kIssuer = "http://127.0.0.1:9/";
const std::string kAudience = "https://api.example";
const int64_t kNow = 1800000000;

std::string Url64(const std::string& text) {
    std::string out = util::Base64(text.data(), text.size(), true);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string Payload(const std::string& extra = "", const std::string& iss = kIssuer,
                    const std::string& aud = "\"" + kAudience + "\"", int64_t exp = kNow + 60) {
    return "{\"iss\":\"" + iss + "\",\"aud\":" + aud +
           ",\"sub\":\"auth0|abc\",\"exp\":" + std::to_string(exp) + extra + "}";
}

class JwtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = server::SigningKey::Generate().release();
        other_ = server::SigningKey::Generate().release();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
    }
    std::string Check(const std::string& token) {
        server::KeySet keys;
        EXPECT_EQ(keys.Load(key_->Jwks()), "");
        util::Json claims;
        return server::VerifyJwt(token, keys, kIssuer, kAudience, kNow, claims);
    }
    static server::SigningKey* key_;
    static server::SigningKey* other_;
};
server::SigningKey* JwtTest::key_ = nullptr;
server::SigningKey* JwtTest::other_ = nullptr;

TEST_F(JwtTest, AcceptsItsOwnTokensAndHandsBackTheClaims) {
    server::KeySet keys;
    ASSERT_EQ(keys.Load(key_->Jwks()), "");
    EXPECT_TRUE(keys.Has(key_->KeyId()));
    util::Json claims;
    std::string token = key_->Sign(Payload(",\"name\":\"Ann\""));
    EXPECT_EQ(server::JwtKeyId(token), key_->KeyId());
    ASSERT_EQ(server::VerifyJwt(token, keys, kIssuer, kAudience, kNow, claims), "");
    EXPECT_EQ(claims["sub"].Text(), "auth0|abc");
    EXPECT_EQ(claims["name"].Text(), "Ann");
    // An audience list holding ours is ours too.
    EXPECT_EQ(Check(key_->Sign(Payload("", kIssuer, "[\"other\",\"" + kAudience + "\"]"))), "");
}

TEST_F(JwtTest, RefusesEveryTokenThatIsNotExactlyRight) {
    std::string good = key_->Sign(Payload());
    std::string header = good.substr(0, good.find('.'));
    std::string body = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    std::string kid = key_->KeyId();
    std::string signedByOther = other_->Sign(Payload());
    // The other key's token under our key id: a valid signature, but not by us.
    std::string otherHeader = Url64(R"({"alg":"RS256","typ":"JWT","kid":")" + kid + "\"}");
    std::string forged = otherHeader + "." + body + "." + signedByOther.substr(signedByOther.rfind('.') + 1);
    struct Case {
        const char* what;
        std::string token;
        const char* error;
    } cases[] = {
        {"two parts", header + "." + body, "the token does not have three parts"},
        {"four parts", good + ".x", "the token does not have three parts"},
        {"not base64url", header + "." + body + ".a+b", "the token is not base64url"},
        {"alg none", Url64(R"({"alg":"none","kid":")" + kid + "\"}") + "." + body + ".",
         "the token is not RS256"},
        {"alg HS256", Url64(R"({"alg":"HS256","kid":")" + kid + "\"}") + "." + body + ".xx",
         "the token is not RS256"},
        {"unknown key", signedByOther, "the token's key is unknown"},
        {"forged signature", forged, "the token's signature is wrong"},
        {"changed payload", header + "." + Url64(Payload(",\"admin\":true")) + good.substr(good.rfind('.')),
         "the token's signature is wrong"},
        {"other issuer", key_->Sign(Payload("", "https://elsewhere/")), "the token is from another issuer"},
        {"other audience", key_->Sign(Payload("", kIssuer, "\"https://other\"")),
         "the token is for another audience"},
        {"audience list without ours", key_->Sign(Payload("", kIssuer, "[\"a\",\"b\"]")),
         "the token is for another audience"},
        {"expired", key_->Sign(Payload("", kIssuer, "\"" + kAudience + "\"", kNow)), "the token has expired"},
        {"no expiry", key_->Sign(R"({"iss":")" + kIssuer + R"(","aud":")" + kAudience + R"("})"),
         "the token has expired"},
        {"not yet valid", key_->Sign(Payload(",\"nbf\":" + std::to_string(kNow + 10))),
         "the token is not valid yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.token), c.error) << c.what;
}

TEST_F(JwtTest, TheKeySetIsReadFromItsPublicNumbersLikeAnyVerifierWould) {
    // Verify with OpenSSL directly from the published n and e, not through our key set.
    bool parsed = false;
    util::Json jwks = util::ParseJson(key_->Jwks(), parsed);
    ASSERT_TRUE(parsed);
    const util::Json& entry = jwks["keys"][0];
    EXPECT_EQ(entry["alg"].Text(), "RS256");
    std::string n = util::Base64Decode(entry["n"].Text()), e = util::Base64Decode(entry["e"].Text());
    EXPECT_EQ(n.size(), 256u);
    BIGNUM* bn =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
    BIGNUM* be =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_PUBLIC_KEY, params), 1);
    std::string token = key_->Sign(Payload());
    std::string signedPart = token.substr(0, token.rfind('.'));
    std::string signature = util::Base64Decode(token.substr(token.rfind('.') + 1));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey), 1);
    EXPECT_EQ(EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()),
              1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(bn);
    BN_free(be);
}

TEST_F(JwtTest, TheKeyFileIsMadeOnceOwnerOnlyAndReadBack) {
    std::string dir = testsupport::MakeTempDir();
    std::string path = dir + "/signing.pem", error;
    auto made = server::SigningKey::LoadOrCreate(path, error);
    ASSERT_TRUE(made) << error;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto again = server::SigningKey::LoadOrCreate(path, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->KeyId(), made->KeyId());
    EXPECT_EQ(again->Jwks(), made->Jwks());

    testsupport::WriteBytes(path, "not a key");
    EXPECT_FALSE(server::SigningKey::LoadOrCreate(path, error));
    EXPECT_EQ(error, "the key file " + path + " does not hold an RSA private key");
    testsupport::RemoveTree(dir);
}

TEST(KeySetTest, TakesOnlyUsableRsaSigningKeys) {
    server::KeySet keys;
    EXPECT_EQ(keys.Load("[]"), "the key set is not a JWKS document");
    EXPECT_EQ(keys.Load(R"({"keys":[{"kty":"EC","kid":"a"},{"kty":"RSA","kid":"b","n":"","e":"AQAB"}]})"),
              "the key set holds no RSA signing key");
    EXPECT_EQ(keys.Size(), 0u);
    EXPECT_EQ(server::JwtKeyId("garbage"), "");
}

}  // namespace
