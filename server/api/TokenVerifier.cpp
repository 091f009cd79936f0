#include "server/api/TokenVerifier.h"

#include <cctype>
#include <ctime>

#include "server/common/RateLimiter.h"
#include "server/common/ServerLog.h"
#include "util/Http.h"

namespace api {
namespace {

constexpr int kJwksTimeoutMs = 5000;
constexpr size_t kMaxSubjectBytes = 256;

}  // namespace

TokenVerifier::TokenVerifier(std::string jwksUrl, std::string issuer, std::string audience,
                             int refetchSeconds)
    : jwksUrl_(std::move(jwksUrl)),
      issuer_(std::move(issuer)),
      audience_(std::move(audience)),
      refetchMs_(int64_t{refetchSeconds} * 1000) {}

std::shared_ptr<const server::KeySet> TokenVerifier::KeysFor(const std::string& kid) {
    const int64_t now = server::SteadyMs();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keys_ && keys_->Has(kid)) return keys_;
        if (kid.empty() || (fetched_ && now - lastFetchMs_ < refetchMs_)) return keys_;
        fetched_ = true;
        lastFetchMs_ = now;
    }
    // Fetched without the lock: other calls go on with the keys already known meanwhile.
    util::Response response = util::Get(jwksUrl_, kJwksTimeoutMs);
    auto keys = std::make_shared<server::KeySet>();
    std::string why;
    if (!response.error.empty() || response.status != 200) {
        why = response.status == 0 ? response.error : "status " + std::to_string(response.status);
    } else {
        why = keys->Load(std::string(response.body.begin(), response.body.end()));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (why.empty()) {
        keys_ = std::move(keys);
    } else {
        server::LogLine("cannot fetch the sign-in keys from " + jwksUrl_ + ": " + why);
    }
    return keys_;
}

std::string TokenVerifier::Subject(const std::string& token, std::string& error) {
    std::shared_ptr<const server::KeySet> keys = KeysFor(server::JwtKeyId(token));
    if (!keys) {
        error = "the sign-in keys are not available";
        return "";
    }
    util::Json claims;
    error =
        server::VerifyJwt(token, *keys, issuer_, audience_, static_cast<int64_t>(std::time(nullptr)), claims);
    if (!error.empty()) return "";
    const util::Json& subject = claims["sub"];
    if (subject.kind != util::Json::String || subject.text.empty() ||
        subject.text.size() > kMaxSubjectBytes) {
        error = "the token names no user";
        return "";
    }
    return subject.text;
}

std::string BearerToken(const std::string* authorization) {
    if (!authorization || authorization->size() <= 7) return "";
    std::string scheme = authorization->substr(0, 7);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ") return "";
    size_t start = authorization->find_first_not_of(' ', 7);
    if (start == std::string::npos) return "";
    std::string token = authorization->substr(start);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    return token;
}

}  // namespace api
