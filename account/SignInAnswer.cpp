/*
 * Checks the sign-in server's token answer and fills an account record from it. ReadSignInAnswer
 * accepts an answer only when its ID token's payload names the expected issuer and this client as
 * audience, then takes the profile from those claims and the tokens through ApplyTokenResponse.
 * Any other answer gives the server's error description or a general error text.
 */
#include "account/SignInAnswer.h"

#include <algorithm>

#include "util/Encoding.h"

namespace account {

namespace {

// The ID token's claims when it is one the program asked for: issued by this sign-in server
// for this client. The signature is left to the server that trusts the access token.
bool IdTokenClaims(const std::string& idToken, const std::string& issuer, const std::string& clientId,
                   util::Json& claims) {
    // An ID token is three parts joined by dots; the claims are in the middle one, between the
    // first and second dot.
    if (std::count(idToken.begin(), idToken.end(), '.') != 2) return false;
    const size_t first = idToken.find('.');
    const size_t second = idToken.find('.', first + 1);
    bool ok = false;
    claims = util::ParseJson(util::Base64Decode(idToken.substr(first + 1, second - first - 1)), ok);
    if (!ok || claims["iss"].Text() != issuer) return false;
    const util::Json& audience = claims["aud"];
    // The aud claim may be one string or an array; with an array, one matching entry is enough.
    if (audience.kind == util::Json::String) return audience.text == clientId;
    if (audience.kind != util::Json::Array) return false;
    return std::any_of(audience.items.begin(), audience.items.end(),
                       [&](const util::Json& each) { return each.Text() == clientId; });
}

}  // namespace

// Fields missing from the answer keep their values, so a refresh answer without a new refresh
// token keeps the old one. expires_at is now plus expires_in, e.g. now 1000 and expires_in 3600
// gives 4600.
void ApplyTokenResponse(const util::Json& answer, double now, AccountRecord& record) {
    if (answer["id_token"].kind == util::Json::String) record.id_token = answer["id_token"].text;
    if (answer["access_token"].kind == util::Json::String) record.access_token = answer["access_token"].text;
    if (answer["refresh_token"].kind == util::Json::String)
        record.refresh_token = answer["refresh_token"].text;
    if (answer["expires_in"].kind == util::Json::Number)
        record.expires_at = now + answer["expires_in"].number;
}

std::string ReadSignInAnswer(const std::string& body, const std::string& issuer, const std::string& clientId,
                             double now, AccountRecord& record) {
    bool ok = false;
    const util::Json answer = util::ParseJson(body, ok);
    if (ok && answer["id_token"].kind == util::Json::String) {
        util::Json claims;
        if (!IdTokenClaims(answer["id_token"].text, issuer, clientId, claims)) return kInvalidAnswer;
        // The record is reset first, so nothing of an earlier account survives into the new one.
        record = AccountRecord();
        record.sub = claims["sub"].Text();
        record.name = claims["name"].Text();
        record.nickname = claims["nickname"].Text();
        record.email = claims["email"].Text();
        ApplyTokenResponse(answer, now, record);
        return "";
    }
    // An answer without an ID token is an error; the server's own description is preferred.
    if (answer["error_description"].kind == util::Json::String) return answer["error_description"].text;
    return kUnexpectedAnswer;
}

}  // namespace account
