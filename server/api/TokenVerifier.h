// Access tokens from the sign-in server: RS256 signatures checked against its JWKS, which is
// fetched on first use and cached; a token signed with a key the cache lacks (the sign-in
// server rotated its key) makes one refetch, at most once every few seconds, so a stream of
// forged key ids cannot turn into a stream of requests to the sign-in server. One fetch at a
// time: callers that need it wait for the one in flight rather than being refused meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/common/Jwt.h"

namespace api {

class TokenVerifier {
public:
    TokenVerifier(std::string jwksUrl, std::string issuer, std::string audience, int refetchSeconds = 5);

    // The subject of a valid token; empty with the reason in error otherwise. unavailable (when
    // given) tells whether the refusal is only because no key set could be had at all.
    std::string Subject(const std::string& token, std::string& error, bool* unavailable = nullptr);
    // Whether a key set is at hand, fetched now when there is none yet (at most every few seconds).
    bool HasKeys() { return KeysFor("") != nullptr; }

private:
    std::shared_ptr<const server::KeySet> KeysFor(const std::string& kid);

    std::string jwksUrl_, issuer_, audience_;
    int64_t refetchMs_;
    std::mutex mutex_;
    std::shared_ptr<const server::KeySet> keys_;
    std::condition_variable fetchDone_;
    int64_t lastFetchMs_ = 0;
    bool fetched_ = false;
    bool fetching_ = false;
};

// The token of an "Authorization: Bearer <token>" value; empty when it is not one.
std::string BearerToken(const std::string* authorization);

}  // namespace api
