// The relay's network side on the servers' common HTTP server (plain or TLS): upgrades of
// "/relay/host?room=" and "/relay/phone?room=" become WebSockets handed to the rooms, and the pad
// page is served at "/pad/". Plain connections and the rooms run on a thread of their own once
// upgraded; over TLS they stay on the server's one I/O thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/relay/Rooms.h"

namespace server {
class Metrics;
}

namespace relay {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (see Port)
    // PEM files; both set for wss and https, both empty for plain ws and http.
    std::string certificateFile;
    std::string keyFile;
    std::string padPage;  // the page served at /pad/; missing means 404 there
    Limits limits;
    int handshakeSeconds = 10;           // TLS, the HTTP request and the WebSocket upgrade
    int idleSeconds = 60;                // silence (pings unanswered) that ends a WebSocket
    size_t maxQueuedBytes = 256 * 1024;  // a reader this far behind is cut off
    size_t maxConnections = 100000;
    // Threads running the rooms over plain TCP, each room on one of them; 0: one per core.
    unsigned threads = 0;
    int maxConnectionsPerAddress = 0;  // 0: no limit per client address
    // Behind a proxy on this machine (nginx): the header naming the client's address, believed
    // only from loopback connections. Empty: every connection counts as its own address.
    std::string realIpHeader;
};

// What the per-address limits count a client address under: IPv4 as it is (an IPv4-mapped IPv6
// address too), IPv6 by its /64, which one household or phone picks its addresses from. Empty
// for text that is no address.
std::string AddressShare(const std::string& address);

class Server {
public:
    Server(ServerOptions options, std::function<void(const std::string&)> log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the certificate and the page, binds and listens. False with the reason in error.
    bool Start(std::string& error);
    uint16_t Port() const { return port_; }
    // Serves until Stop (blocks); call once.
    void Run();
    // From any thread.
    void Stop();
    // Stops gracefully (from any thread): accepting ends, every PC and phone is closed with
    // 1001 "going away" so they reconnect at once, and their closes get up to `seconds`.
    void Shutdown(int seconds);
    // Counts requests, rooms, phones, texts and drops in metrics; before Start. metrics
    // outlives the server.
    void SetMetrics(server::Metrics& metrics);

    // For tests and the log: rooms as of the last event, connections open now.
    size_t RoomCount() const;
    size_t ConnectionCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace relay
