// A tiny HTTP/1.1 server on 127.0.0.1 whose answers the test decides. An answer is either a
// plain reply (status and body, then close) or a script of raw bytes: any status line and
// head, a body, streamed filler, then close, stay silent, or keep the connection for the next
// request. Handlers run on their own threads and may block (on a Gate) so a test can hold a
// response back and observe what the client does meanwhile. Every request is recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string path;                            // the request target as sent, query included
    std::map<std::string, std::string> headers;  // names lower-cased
    std::vector<std::string> headerNames;        // lower-cased, in the order they came
    std::string body;
};

struct Script {
    enum class Then { Close, Stall, KeepOpen };
    std::string send;         // written as it stands
    uint64_t filler = 0;      // then this many 'x' bytes, streamed
    Then then = Then::Close;  // Stall: say nothing more until the client hangs up
};

// A complete answer with Content-Length and the given extra header lines.
Script Reply(int status, const std::string& body, const std::vector<std::string>& headers = {});

// A complete answer with the status's usual reason phrase, then close.
struct HttpReply {
    int status = 200;
    std::string body;
    operator Script() const;
};

// Closed until opened; Wait blocks while closed.
class Gate {
public:
    void Open();
    void Wait();

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

class LoopbackServer {
public:
    using Handler = std::function<Script(const HttpRequest&)>;

    explicit LoopbackServer(Handler handler);
    // Stops accepting, ends silent and idle connections and waits for running handlers, so
    // open every gate first.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string Url(const std::string& target = "/") const;  // "http://127.0.0.1:<port><target>"
    // Requests, and their paths, in the order they arrived.
    std::vector<HttpRequest> Requests() const;
    std::vector<std::string> Paths() const;
    size_t Count(const std::string& path) const;
    // Waits (bounded) until at least n requests have arrived.
    bool WaitForRequests(size_t n) const;

private:
    void Accept();
    void Serve(platform::Socket& connection);

    Handler handler_;
    platform::Socket listener_;
    int port_ = 0;
    mutable std::mutex lock_;
    bool stopping_ = false;
    std::vector<HttpRequest> requests_;
    std::vector<std::unique_ptr<platform::Socket>> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace testsupport
