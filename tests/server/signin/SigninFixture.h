// A sign-in service on a temporary database and outbox, with a cheap password hash and a clock
// the test moves, and helpers that make the program's requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/common/HttpServer.h"
#include "server/common/Jwt.h"
#include "server/signin/SigninService.h"
#include "server/signin/UserStore.h"
#include "util/Json.h"

namespace signintest {

inline constexpr char kIssuer[] = "http://127.0.0.1:9/";
inline constexpr char kClientId[] = "TestClient0123456789abcdefghijkl";
inline constexpr char kAudience[] = "https://api.example.test";
inline constexpr char kPassword[] = "correct horse";

// Form-encodes name=value pairs in the order given.
std::string Form(std::initializer_list<std::pair<std::string, std::string>> pairs);
util::Json ParseBody(const server::HttpResponse& response);

class SigninFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Remakes the service after the test changed config (the store and key stay).
    void Restart();

    server::HttpResponse Post(const std::string& path, const std::string& contentType,
                              const std::string& body, const std::string& peer = "127.0.0.1");
    server::HttpResponse SignUp(const std::string& email, const std::string& password,
                                const std::string& name = "", const std::string& peer = "127.0.0.1");
    server::HttpResponse SignIn(const std::string& email, const std::string& password,
                                const std::string& scope = "openid profile email offline_access",
                                const std::string& peer = "127.0.0.1");
    server::HttpResponse Refresh(const std::string& refreshToken);
    server::HttpResponse ResetRequest(const std::string& email, const std::string& peer = "127.0.0.1");
    // Signs up and signs in; the token answer's body.
    util::Json NewSignedInUser(const std::string& email);

    std::string dir_;
    int64_t now_ = 1'800'000'000;
    signin::SigninConfig config_;
    std::unique_ptr<signin::UserStore> store_;
    const server::SigningKey* key_ = nullptr;
    std::unique_ptr<signin::SigninService> service_;
};

}  // namespace signintest
