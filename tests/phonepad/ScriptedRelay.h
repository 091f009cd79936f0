// A relay server for tests, on 127.0.0.1, whose behaviour the test scripts: each host
// connection gets the next answer of a list (the WebSocket upgrade, or a plain status), and an
// upgraded one is handed to the test, which sends relay messages and reads what the PC sends.
// With a certificate it speaks TLS. Also makes a test CA and a server certificate it signed.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "util/WebSocket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace relaytest {

// A server certificate and its key, in files.
struct ServerCertificate {
    std::string certFile;
    std::string keyFile;
};
// A test CA, and one server certificate it issued for each list of DNS names.
struct Certificates {
    std::string caFile;
    std::vector<ServerCertificate> servers;
};
Certificates MakeCertificates(const std::string& dir, const std::vector<std::vector<std::string>>& dnsNames);

// One upgraded host connection, as the relay sees it.
class RelayHost {
public:
    RelayHost(platform::Socket socket, SSL* ssl, std::string head);
    ~RelayHost();

    const std::string& Head() const { return head_; }
    // An unmasked text frame, as a server writes it; fin false leaves the message open.
    bool Send(const std::string& text, bool fin = true);
    bool SendFrame(uint8_t opcode, const std::string& payload, bool fin = true);
    // The next text message from the PC; empty when none came in time or the connection
    // ended. An unmasked frame from the PC counts as a failure ("unmasked").
    std::string NextText(int timeoutMs = 3000);
    // True when the PC ends the connection within timeoutMs; texts meanwhile are skipped.
    bool EndedByPc(int timeoutMs = 3000);
    // Hangs up.
    void Close();

private:
    // Bytes read; 0 when the connection ended; -1 when nothing came within timeoutMs.
    long Read(void* buffer, size_t length, int timeoutMs);
    bool Write(const std::string& bytes);

    platform::Socket socket_;
    SSL* ssl_;
    std::string head_;
    util::WebSocketReader reader_;
};

class ScriptedRelay {
public:
    // Answers: "101" upgrades, anything else is sent as that status with an empty body.
    // With a certificate and key, every connection is TLS.
    explicit ScriptedRelay(std::vector<std::string> answers, std::string defaultAnswer = "101",
                           const ServerCertificate* tls = nullptr);
    ~ScriptedRelay();

    uint16_t Port() const { return port_; }
    // The address to give TESSARON_RELAY: scheme, 127.0.0.1, the port and the host path.
    std::string Url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const;
    // The next upgraded host connection, or null when none came within timeoutMs.
    std::unique_ptr<RelayHost> NextHost(int timeoutMs = 5000);
    // Request heads received so far (upgraded or not), and TCP connections accepted.
    std::vector<std::string> Heads() const;
    int Connections() const;
    bool WaitForHeads(size_t count, int timeoutMs = 5000) const;

private:
    void AcceptLoop();

    platform::Socket listener_;
    uint16_t port_ = 0;
    SSL_CTX* tls_ = nullptr;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<std::string> answers_;
    std::string defaultAnswer_;
    std::vector<std::string> heads_;
    int connections_ = 0;
    std::deque<std::unique_ptr<RelayHost>> hosts_;
    std::thread acceptor_;
};

}  // namespace relaytest
