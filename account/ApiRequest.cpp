/*
 * Sends requests to the program's own server with the stored access token when there is one, and
 * turns a failed answer into a short text for the screens.
 */
#include "account/ApiRequest.h"

#include <cstdlib>
#include <vector>

#include "account/Account.h"
#include "util/BuildSettings.h"
#include "util/Json.h"

namespace social {

namespace {
constexpr int kApiTimeoutMs = 20000;
}

std::string ApiBaseUrl() {
    const char* overridden = std::getenv("TESSARON_API");
    return overridden ? std::string(overridden) : std::string(util::build::kApiUrl);
}

util::Response ApiRequest(const std::string& method, const std::string& path, const std::string* jsonBody,
                          bool accountRequired, const std::vector<std::string>& extraHeaders,
                          util::HeaderMap* responseHeaders) {
    // The token is fetched even when the account is optional, so a signed-in user's calls always
    // carry it; this may block on a refresh.
    const std::string token = account::AccessToken();
    if (accountRequired && token.empty()) {
        util::Response refused;
        // A 401 made here with an empty body leads ApiErrorText to the session-expired text.
        refused.status = 401;
        return refused;
    }
    std::vector<std::string> headers = {"Cache-Control: no-cache"};
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    if (jsonBody) headers.push_back("Content-Type: application/json");
    // Extra headers come after the standard ones and are not checked against them.
    headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
    return util::Fetch(method, ApiBaseUrl() + path, headers, jsonBody, kApiTimeoutMs, responseHeaders);
}

std::string ApiErrorText(const util::Response& answer) {
    // Status checks come before the body, so the server's own text for a 401, a 404 or a failed
    // connection is never shown.
    if (answer.status == 401) return kSessionExpired;
    if (answer.status == 0) return kNoConnection;
    if (answer.status == 404) return kNotInCatalog;
    bool parsed = false;
    const util::Json body = util::ParseJson(std::string(answer.body.begin(), answer.body.end()), parsed);
    // An empty text would read as success to the caller.
    if (parsed && body.kind == util::Json::Object && body["error"].kind == util::Json::String &&
        !body["error"].text.empty()) {
        return body["error"].text;
    }
    return kServerCouldNot;
}

}  // namespace social
