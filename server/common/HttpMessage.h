// A request as the servers' handlers see it, and their answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct HttpRequest {
    std::string method;  // "GET", "PUT", ...
    std::string path;    // the target before "?", as sent (not percent-decoded)
    std::string query;   // the target after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's address as text ("127.0.0.1"): behind a trusted proxy the one it names.
    std::string peer;

    // The first header of this name (any case), or nullptr.
    const std::string* Header(std::string_view name) const;
    // The first query parameter of this name, percent-decoded ('+' as space); empty when absent.
    std::string QueryValue(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of body: bytes the handler keeps (an answer built once), written without a copy
    // and held until they are written.
    std::shared_ptr<const std::string> sharedBody;

    static HttpResponse Json(int status, std::string body);
    static HttpResponse Text(int status, std::string body);
};

// Whether two header names are the same, ASCII case aside.
bool SameName(std::string_view a, std::string_view b);

}  // namespace server
