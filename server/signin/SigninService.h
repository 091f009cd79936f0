// The sign-in service: password sign-in and refresh-token grants at /oauth/token, sign-up and
// password-reset requests at /dbconnections/..., the public key set, the admin route that deletes
// a user, and the small page that sets a new password from a reset mail's link. Answers carry the
// status codes and error members the program tells apart. Thread-safe; no socket of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/common/HttpServer.h"
#include "server/common/Jwt.h"
#include "server/common/RefusalLog.h"
#include "server/signin/AttemptLimits.h"
#include "server/signin/Outbox.h"
#include "server/signin/PasswordHash.h"
#include "server/signin/RequestFields.h"
#include "server/signin/UserStore.h"

namespace signin {

inline constexpr char kPasswordRealmGrant[] = "http://auth0.com/oauth/grant-type/password-realm";
inline constexpr char kConnection[] = "Username-Password-Authentication";
inline constexpr size_t kMinPasswordLength = 8;  // characters

struct SigninConfig {
    std::string issuer;  // the base URL + "/"
    std::string clientId;
    std::string audience;  // the API's, put in access tokens
    std::string outboxFolder;
    // A sendmail-compatible command the reset mails go to instead of the folder.
    std::string mailCommand;
    std::string adminSecret;  // empty: the admin route answers 404
    int64_t accessLifetime = 86400;
    int64_t idLifetime = 36000;
    int64_t refreshLifetime = 30 * 86400;
    int64_t resetLifetime = 86400;
    // A used refresh token that comes back later than this revokes its family; sooner, it is
    // only refused (the program may refresh from two threads at once).
    int64_t refreshReuseGrace = 30;
    HashCost hashCost;
    // Sign-in, sign-up and reset attempts: per client address, per email and address, per email.
    AttemptSettings attempts;
    int64_t slowSignInMs = 1000;            // the pause of a sign-in for an email that many addresses try
    std::function<int64_t()> clock;         // seconds since 1970; the system clock when empty
    std::function<void(int64_t ms)> pause;  // sleeps on the calling thread when empty
};

class SigninService {
public:
    SigninService(SigninConfig config, UserStore& store, const server::SigningKey& key);
    server::HttpResponse Handle(const server::HttpRequest& request);

private:
    server::HttpResponse Token(const server::HttpRequest& request);
    server::HttpResponse PasswordGrant(const server::HttpRequest& request, const RequestFields& fields);
    server::HttpResponse RefreshGrant(const RequestFields& fields);
    server::HttpResponse SignUp(const server::HttpRequest& request);
    server::HttpResponse ChangePassword(const server::HttpRequest& request);
    server::HttpResponse DeleteUser(const server::HttpRequest& request, const std::string& encodedSub);
    server::HttpResponse ResetPage(const server::HttpRequest& request);
    server::HttpResponse TokenAnswer(const User& user, const std::string& scope,
                                     const std::string& refreshToken);
    std::string ClientAddress(const server::HttpRequest& request) const;
    int64_t Now() const;

    SigninConfig config_;
    UserStore& store_;
    const server::SigningKey& key_;
    Outbox outbox_;
    AttemptLimits attempts_;
    std::atomic<int> pausing_{0};
    server::RefusalLog refusals_;
    std::string dummyHash_;  // verified against for unknown emails, so both take as long
};

// Whether text looks like an email address we can store and mail to.
bool ValidEmail(const std::string& email);
// Characters (not bytes) of UTF-8 text.
size_t CharacterCount(const std::string& text);

}  // namespace signin
