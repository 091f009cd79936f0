/*
 * Implements the test HTTP server: a listener on a system-chosen loopback port, one acceptor
 * thread that starts a thread per connection, and per-connection loops that parse a request,
 * record it, ask the handler for a Script and send it. lock_ guards requests_, connections_,
 * threads_ and stopping_. The destructor sets stopping_, shuts reading sides and the listener,
 * then joins every thread before freeing the sockets. Gate is a one-way latch handlers can block
 * on.
 */
#include "tests/support/LoopbackServer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/support/TestEnv.h"

namespace testsupport {

// A gate never closes again, so a Wait after Open returns at once.
void Gate::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    opened_.notify_all();
}

void Gate::Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers spurious wakeups and a Wait that begins after Open.
    opened_.wait(hold, [this] { return open_; });
}

namespace {

// Statuses not listed get the generic phrase "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// The head always ends with Content-Length and Connection: close; for example, 404 with body "hi"
// gives "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi".
std::string Answer(int status, const char* reason, const std::string& body,
                   const std::vector<std::string>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& line : headers) text += line + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Reads one request; false when the client closed or sent nothing usable.
bool ReadRequest(platform::Socket& connection, std::string& pending, HttpRequest& request) {
    char buffer[16384];
    size_t headEnd;
    // pending carries bytes across calls on one connection, so bytes past one request's body are
    // kept for the next request.
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        long got = connection.Receive(buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<size_t>(got));
    }
    std::string head = pending.substr(0, headEnd);
    // The head and its blank line (4 bytes) are dropped from pending.
    pending.erase(0, headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a?b=1 HTTP/1.1", method is GET and path is /a?b=1.
    size_t space1 = requestLine.find(' ');
    size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    // Lines without a colon are skipped. A repeated name keeps its last value in headers but
    // appears each time in headerNames.
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only leading spaces are trimmed from a value.
        size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = value == std::string::npos ? "" : line.substr(value);
        request.headerNames.push_back(name);
    }
    size_t length = 0;
    // Only Content-Length sizes the body; without it the body is empty.
    if (request.headers.count("content-length"))
        length = std::strtoull(request.headers["content-length"].c_str(), nullptr, 10);
    while (pending.size() < length) {
        long got = connection.Receive(buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<size_t>(got));
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

}  // namespace

// The reason phrase is "Scripted" whatever the status.
Script Reply(int status, const std::string& body, const std::vector<std::string>& headers) {
    return Script{Answer(status, "Scripted", body, headers)};
}

HttpReply::operator Script() const {
    return Script{Answer(status, Reason(status), body, {})};
}

// Port 0 lets the system choose; if listening fails, port_ stays 0.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = platform::Listen("127.0.0.1", 0, 64);
    if (listener_.Valid()) port_ = listener_.LocalAddress().port;
    acceptor_ = std::thread([this] { Accept(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        // Only the reading side: connections waiting for a request or stalled end now, while a
        // handler still answering sends its whole answer.
        for (auto& connection : connections_) connection->Shutdown(platform::Socket::Side::Receive);
    }
    // The listener is shut down before acceptor_ is joined, and Accept's loop ends on an invalid
    // socket or on stopping_.
    listener_.Shutdown();
    acceptor_.join();
    // These joins come after the acceptor's, so threads_ no longer grows while it is walked.
    for (auto& thread : threads_) thread.join();
    // Sockets are freed only after every Serve thread, each holding a reference, has returned.
    connections_.clear();
    listener_.Close();
}

std::string LoopbackServer::Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<HttpRequest> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::vector<std::string> LoopbackServer::Paths() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> paths;
    for (const HttpRequest& request : requests_) paths.push_back(request.path);
    return paths;
}

size_t LoopbackServer::Count(const std::string& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const HttpRequest& request) { return request.path == path; });
}

// Each poll copies the whole request list under lock_.
bool LoopbackServer::WaitForRequests(size_t n) const {
    return WaitUntil([&] { return Requests().size() >= n; });
}

void LoopbackServer::Accept() {
    for (;;) {
        platform::Socket accepted = listener_.Accept();
        if (!accepted.Valid()) return;
        // Checking stopping_ and registering under one lock means a connection accepted after the
        // destructor began is dropped unserved instead of missing the shutdown loop.
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
        connections_.push_back(std::make_unique<platform::Socket>(std::move(accepted)));
        // The pointer stays valid when connections_ reallocates because each Socket lives behind
        // its own unique_ptr.
        platform::Socket* connection = connections_.back().get();
        threads_.emplace_back([this, connection] { Serve(*connection); });
    }
}

void LoopbackServer::Serve(platform::Socket& connection) {
    std::string pending;
    for (;;) {
        HttpRequest request;
        if (!ReadRequest(connection, pending, request)) break;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The request is recorded before the handler runs, so WaitForRequests sees it even
            // while its handler blocks on a Gate.
            requests_.push_back(request);
        }
        // The handler runs without lock_, so it may block while other connections and queries
        // proceed.
        Script script = handler_(request);
        bool good = connection.SendAll(script.send.data(), script.send.size());
        // Filler goes out in pieces of at most 65536: for filler 150000, that is 65536, 65536,
        // then 18928.
        std::string filler(65536, 'x');
        for (uint64_t left = script.filler; good && left > 0;) {
            size_t piece = left < filler.size() ? static_cast<size_t>(left) : filler.size();
            good = connection.SendAll(filler.data(), piece);
            left -= piece;
        }
        // KeepOpen loops to read the next request, starting from what is left in pending.
        if (!good || script.then == Script::Then::Close) break;
        if (script.then == Script::Then::Stall) {
            char sink[4096];
            // Stall drains input until the client hangs up or the destructor shuts the receiving
            // side.
            while (connection.Receive(sink, sizeof sink) > 0) {
            }
            break;
        }
    }
    // Closed only by the destructor, so the socket is never reused while it may still be
    // shut down there.
    connection.Shutdown();
}

}  // namespace testsupport
