// What the sign-in server's token answers make of the account: the checks of the ID token, the
// new record a sign-in keeps, and the tokens a refresh brings. Pure functions of the answer's
// text, so they are tested and fuzzed without a server.
#pragma once

#include <string>

#include "account/AccountFile.h"
#include "util/Json.h"

namespace account {

// The error texts of a sign-in answer.
inline constexpr char kUnexpectedAnswer[] = "the sign in server did not answer as expected";
inline constexpr char kInvalidAnswer[] = "the sign in answer was not valid";

// Reads a password-realm answer: empty and record filled when it signs in, else the error text
// to show. The ID token must come from issuer (the sign-in base + "/") for clientId.
std::string ReadSignInAnswer(const std::string& body, const std::string& issuer, const std::string& clientId,
                             double now, AccountRecord& record);
// Takes the tokens of an answer into record: each token that is a string replaces the kept
// one; a numeric expires_in sets expires_at from now.
void ApplyTokenResponse(const util::Json& answer, double now, AccountRecord& record);

}  // namespace account
