// Requests to the program's own server: its base address, an authorised call with the
// headers every call sends, and the short texts the screens show for a failed answer.
// Worker threads only (they block on the network and on a token refresh).
#pragma once

#include <string>
#include <vector>

#include "util/Http.h"

namespace social {

// TESSARON_API when set, else the built-in address; it ends in "/" and paths are appended.
std::string ApiBaseUrl();

// Sends method to the base address + path with a time-out of 20 s. When the account is
// required and there is no access token, the answer is 401 with an empty body and nothing is
// sent. The token goes along whenever there is one, and so do extraHeaders (whole lines);
// responseHeaders, when given, receives the answer's headers (names lower-cased).
util::Response ApiRequest(const std::string& method, const std::string& path, const std::string* jsonBody,
                          bool accountRequired, const std::vector<std::string>& extraHeaders = {},
                          util::HeaderMap* responseHeaders = nullptr);

// The text for an answer that failed: the session, the connection, a missing game, the
// server's own "error" text, or the general one.
std::string ApiErrorText(const util::Response& answer);

inline constexpr char kSessionExpired[] = "your session expired, please sign in again";
inline constexpr char kNoConnection[] = "no connection to the server";
inline constexpr char kNotInCatalog[] = "this game is not in the catalog any more";
inline constexpr char kServerCouldNot[] = "the server could not do it, please try later";

}  // namespace social
