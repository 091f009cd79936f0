// An HTTP/1.1 server on 127.0.0.1 that answers each request with bytes the test scripts:
// any status line and head, a body, then close, stay silent, or keep the connection.
// Unlike the shared loopback server it can cut a body short or stall mid-answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace utiltest {

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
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

class ScriptedServer {
public:
    using Handler = std::function<Script(const Request&)>;
    explicit ScriptedServer(Handler handler);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url(const std::string& target = "/") const;
    std::vector<Request> Requests() const;

private:
    void Accept();
    void Serve(int fd);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace utiltest
