/*
 * Checks bearer tokens for the API. Subject asks KeysFor for a key set that should hold the
 * token's key id, lets VerifyJwt check the signature, issuer, audience and time, and then takes
 * the user from the sub claim. KeysFor keeps the cached set under mutex_ and lets one caller at a
 * time fetch the JWKS without the lock, while the others wait on fetchDone_. BearerToken first
 * pulls the token out of an Authorization header value.
 */
#include "server/api/TokenVerifier.h"

#include <cctype>
#include <ctime>

#include "server/common/RateLimiter.h"
#include "server/common/ServerLog.h"
#include "util/Http.h"

namespace api {
namespace {

// Short: requests wait for the keys, and a sign-in server that does not answer must not hold them.
constexpr int kJwksTimeoutMs = 3000;
// A subject longer than this is refused like a missing one, so the user id handed on is at most
// 256 bytes.
constexpr size_t kMaxSubjectBytes = 256;

}  // namespace

TokenVerifier::TokenVerifier(std::string jwksUrl, std::string issuer, std::string audience,
                             int refetchSeconds)
    : jwksUrl_(std::move(jwksUrl)),
      issuer_(std::move(issuer)),
      audience_(std::move(audience)),
      refetchMs_(int64_t{refetchSeconds} * 1000) {}

std::shared_ptr<const server::KeySet> TokenVerifier::KeysFor(const std::string& kid) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (keys_ && keys_->Has(kid)) return keys_;
    if (fetching_) {
        // The fetch in flight may bring this key: wait for it rather than refuse a valid token.
        fetchDone_.wait(lock, [this] { return !fetching_; });
        return keys_;
    }
    const int64_t now = server::SteadyMs();
    // An empty kid with a set at hand (HasKeys) is answered from the cache. Otherwise one fetch is
    // allowed per refetchMs_, counted from the start of the last one: with the default 5 s, a miss
    // 2 s after a fetch gets the current set, or null if none was ever loaded.
    if ((kid.empty() && keys_) || (fetched_ && now - lastFetchMs_ < refetchMs_)) return keys_;
    fetched_ = true;
    fetching_ = true;
    lastFetchMs_ = now;
    lock.unlock();
    // Fetched without the lock: calls with keys already known go on meanwhile.
    util::Response response = util::Get(jwksUrl_, kJwksTimeoutMs);
    auto keys = std::make_shared<server::KeySet>();
    std::string why;
    // A failed fetch or an unreadable body leaves the previous set in keys_, so keys already known
    // stay usable.
    if (!response.error.empty() || response.status != 200) {
        why = response.status == 0 ? response.error : "status " + std::to_string(response.status);
    } else {
        why = keys->Load(std::string(response.body.begin(), response.body.end()));
    }
    lock.lock();
    if (why.empty()) {
        keys_ = std::move(keys);
    } else {
        server::LogLine("cannot fetch the sign-in keys from " + jwksUrl_ + ": " + why);
    }
    fetching_ = false;
    fetchDone_.notify_all();
    // The set returned may still lack kid; VerifyJwt then refuses the token.
    return keys_;
}

std::string TokenVerifier::Subject(const std::string& token, std::string& error, bool* unavailable) {
    if (unavailable) *unavailable = false;
    std::shared_ptr<const server::KeySet> keys = KeysFor(server::JwtKeyId(token));
    // Only a missing key set marks the refusal unavailable; a bad token checked against keys at
    // hand leaves it false.
    if (!keys) {
        error = "the sign-in keys are not available";
        if (unavailable) *unavailable = true;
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
    // Seven characters is "Bearer " alone, so a value with no token after it gives empty. The
    // scheme matches in any case, so "BEARER  abc " gives "abc", with the spaces around the token
    // dropped.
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
