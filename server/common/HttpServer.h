// An HTTP/1.1 server on Boost.Beast for the companion servers, plain or over TLS. A few I/O
// threads only read, write and keep time; the handlers run on a bounded pool of workers, so a
// handler that waits (a password hash, the database, another server) never holds up the
// connections. Heads and bodies are bounded, a head must arrive within a short time, connections
// are capped in all and per client address, bodies being read are capped in bytes over all
// connections, and a full pool answers 503 at once. WebSocket upgrades can be handed to the
// program (WebSocketHook.h). The program's own logic is one handler from a request to a
// response, so it can be tested and fuzzed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/common/ClientAddress.h"
#include "server/common/HttpMessage.h"

namespace server {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
    size_t maxHeadBytes = 8192;
    size_t maxBodyBytes = 64 * 1024;
    // A larger body for some requests (a memory-card upload): given the head, the bound for its body.
    std::function<size_t(const HttpRequest& head)> bodyLimit;
    // For a request with a body, asked on a worker once the head is in and before a byte of the
    // body is read: an answer refuses the request (the body is never read), nothing lets it go on.
    std::function<std::optional<HttpResponse>(const HttpRequest& head)> checkHead;
    // Bytes of request bodies read or being handled at once, over all connections; a body that
    // would go past it is answered 503 unread.
    size_t bodyBudget = 64 * 1024 * 1024;
    int headSeconds = 10;  // a whole head must come within this (a keep-alive wait included)
    int idleSeconds = 30;  // a body and an answer must go through within this
    int maxConnections = 1024;
    // Connections from one client address (0: no limit); behind a trusted proxy counted per
    // request by the address it names.
    int maxConnectionsPerAddress = 64;
    int threads = 2;  // I/O threads
    // The handlers' pool: its threads, and how many requests may wait for one of them.
    int workers = 4;
    size_t queueLength = 64;
    // Requests that wait on another server go to a pool of their own, so they cannot take every
    // worker while that server does not answer.
    std::function<bool(const HttpRequest& head)> waitsOnOthers;
    int outboundWorkers = 4;
    size_t outboundQueue = 64;
    // Behind a reverse proxy: the header naming the client's address, believed only from these.
    std::string realIpHeader;
    TrustedProxies trustedProxies;
    std::string serverName = "Tessaron";  // the Server header
};

struct WebSocketHook;  // WebSocketHook.h
class Metrics;         // Metrics.h

class HttpServer {
public:
    HttpServer(HttpHandler handler, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves over TLS with this certificate chain and key (PEM files); before Listen. Empty on
    // success, else why not.
    std::string UseTls(const std::string& certificateFile, const std::string& keyFile);
    // Hands WebSocket upgrades to the program; before Start.
    void SetWebSocketHook(WebSocketHook hook);
    // Runs tick every intervalMs on an I/O thread while serving; before Start.
    void Every(int intervalMs, std::function<void()> tick);
    // Answers GET /healthz (200 while the process serves) and GET /readyz (200, or 503 with the
    // reason readiness gives, run on a worker: the database, the keys) ahead of the handler;
    // before Start. Probes are neither logged nor counted in the metrics.
    void SetProbes(std::function<std::string()> readiness);
    // Counts every request in metrics under the route routeOf names (a few fixed names, so the
    // series stay few), and the worker pools' queues; before Start. metrics outlives the server.
    void SetMetrics(Metrics& metrics, std::function<std::string(const HttpRequest&)> routeOf);
    // Binds and listens (port 0 picks a free one). Empty on success, else why not.
    std::string Listen(const std::string& address, uint16_t port);
    uint16_t Port() const;
    // Connections open now, upgraded WebSockets included.
    int Connections() const;
    // Serves on the limits' threads until Stop; Run blocks, Start returns at once.
    void Run();
    void Start();
    // Stops serving: joins the threads, closes the listener; open connections close with the
    // server. From any thread but the handler's.
    void Stop();
    // Stops gracefully: accepting ends at once, readiness answers 503, goingAway runs on an I/O
    // thread (to close the program's WebSockets), then requests in flight and WebSockets get
    // up to `seconds` to end before Stop. From any thread but the handler's.
    void Shutdown(int seconds, std::function<void()> goingAway = {});

    struct State;  // opaque outside HttpServer.cpp

private:
    std::shared_ptr<State> state_;
};

// SIGINT and SIGTERM held pending from the start of main (before any thread), so one that comes
// before the program waits for it is not lost, nor ends the program at once.
void HoldStopSignals();
// Blocks until SIGINT or SIGTERM arrives (for a server's main).
void WaitForStopSignal();

// Raises the soft limit on open descriptors to the hard one (for a server's main, at start);
// empty on success, else why not.
std::string RaiseDescriptorLimit();

}  // namespace server
