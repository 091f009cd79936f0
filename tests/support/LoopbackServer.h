// A tiny HTTP server on 127.0.0.1 whose answers the test decides, one request per
// connection. Handlers run on their own threads and may block (on a Gate) so a test can
// hold a response back and observe what the client does meanwhile.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
};

struct HttpReply {
    int status = 200;
    std::string body;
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
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackServer(Handler handler);
    // Stops accepting and waits for running handlers, so open every gate first.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string Url() const;  // "http://127.0.0.1:<port>/"
    // Request paths in the order they arrived.
    std::vector<std::string> Paths() const;
    size_t Count(const std::string& path) const;
    // Waits (bounded) until at least n requests have arrived.
    bool WaitForRequests(size_t n) const;

private:
    void Accept();
    void Serve(int fd);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<std::string> paths_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace testsupport
