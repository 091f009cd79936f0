// An HTTP/1.1 server on Boost.Beast for the companion servers: event-driven connections on a few
// threads, bounded heads and bodies, idle time-outs and a connection cap, keep-alive. The
// program's own logic is one handler from a request to a response, so it can be tested and
// fuzzed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    std::string peer;  // the client's address as text ("127.0.0.1")

    // The first header of this name (any case), or nullptr.
    const std::string* Header(std::string_view name) const;
    // The first query parameter of this name, percent-decoded ('+' as space); empty when absent.
    std::string QueryValue(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static HttpResponse Json(int status, std::string body);
    static HttpResponse Text(int status, std::string body);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
    size_t maxHeadBytes = 8192;
    size_t maxBodyBytes = 64 * 1024;
    // A larger body for some requests (a memory-card upload): given the head, the bound for its body.
    std::function<size_t(const HttpRequest& head)> bodyLimit;
    int idleSeconds = 30;  // no byte for this long closes the connection
    int maxConnections = 1024;
    int threads = 2;  // threads running connections and the handler
};

class HttpServer {
public:
    HttpServer(HttpHandler handler, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (port 0 picks a free one). Empty on success, else why not.
    std::string Listen(const std::string& address, uint16_t port);
    uint16_t Port() const;
    // Serves on the limits' threads until Stop; Run blocks, Start returns at once.
    void Run();
    void Start();
    // Stops serving: joins the threads, closes the listener; open connections close with the
    // server. From any thread but the handler's.
    void Stop();

    struct State;  // opaque outside HttpServer.cpp

private:
    std::shared_ptr<State> state_;
};

// Blocks until SIGINT or SIGTERM arrives (for a server's main).
void WaitForStopSignal();

}  // namespace server
