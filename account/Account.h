// The user's optional account: sign-in, sign-up and password reset at the sign-in server, the
// stored account record (account.json, or TESSARON_ACCOUNT), and a valid access token for the
// program's server. done functions run on the main thread, exactly once per call.
#pragma once

#include <functional>
#include <string>

namespace account {

// Each returns at once; the request runs on a worker. done receives the error text, empty on success.
void SignIn(const std::string& email, const std::string& password, std::function<void(std::string)> done);
void SignUp(const std::string& email, const std::string& password, const std::string& name,
            std::function<void(std::string)> done);
void ResetPassword(const std::string& email, std::function<void(std::string)> done);
// Deletes the account file.
void SignOut();
// True when signed in; then fills the four texts from the account file.
bool Profile(std::string& sub, std::string& name, std::string& nickname, std::string& email);
// The name to show for the signed-in user, empty when signed out.
std::string DisplayName();
// Worker threads only (may block on a refresh): a valid access token, or empty.
std::string AccessToken();

}  // namespace account
