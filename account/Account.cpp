#include "account/Account.h"

#include "util/TaskQueue.h"

namespace account {

// No sign-in server client yet: every request fails as if the server were unreachable.
static const char* const kUnreachable = "Could not reach the sign in server. Check the internet connection.";

void SignIn(const std::string&, const std::string&, std::function<void(std::string)> done) {
    RunOnMainThread([done] { done(kUnreachable); });
}

void SignUp(const std::string&, const std::string&, const std::string&,
            std::function<void(std::string)> done) {
    RunOnMainThread([done] { done(kUnreachable); });
}

void ResetPassword(const std::string&, std::function<void(std::string)> done) {
    RunOnMainThread([done] { done(kUnreachable); });
}

void SignOut() {}

bool Profile(std::string&, std::string&, std::string&, std::string&) {
    return false;
}

std::string DisplayName() {
    return "";
}

std::string AccessToken() {
    return "";
}

}  // namespace account
