// TCP sockets: listening, accepting, connecting with a time-out, blocking receive and send with
// time-outs, and shutdown to wake a thread blocked in accept or receive. Only platform/ calls
// the OS socket functions; servers and clients above build on this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SocketAddress {
    std::string host;  // numeric form: "127.0.0.1", "::1"; empty when unknown
    uint16_t port = 0;
};

// One owned TCP socket; closes itself when destroyed. Any thread may call Shutdown while
// another is blocked on the socket (that is how a blocked accept or receive is woken); only
// the owner closes it, once no other thread uses it.
class Socket {
public:
    Socket() = default;
    explicit Socket(int descriptor) : descriptor_(descriptor) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const { return descriptor_ >= 0; }
    // For the TLS layer, which drives the descriptor itself.
    int Descriptor() const { return descriptor_; }

    // The number of bytes received (at least 1); 0 when the peer closed its side; -1 on an
    // error, a time-out or after Shutdown.
    long Receive(void* buffer, size_t length);
    // Like Receive, but the bytes stay to be received again.
    long Peek(void* buffer, size_t length);
    // Exactly length bytes, or false (closed, error, time-out).
    bool ReceiveAll(void* buffer, size_t length);
    // Bytes written (at least 1), or -1. A closed peer never raises a signal.
    long Send(const void* data, size_t length);
    // Sends until everything is written; false as soon as a send fails (the rest is dropped).
    bool SendAll(const void* data, size_t length);
    bool SendAll(const std::string& data) { return SendAll(data.data(), data.size()); }

    // 0 means wait for ever.
    bool SetReceiveTimeout(int milliseconds);
    bool SetSendTimeout(int milliseconds);
    bool SetNoDelay(bool on);

    enum class Side { Receive, Send, Both };
    // Ends one or both directions; a thread blocked in Accept or Receive returns at once.
    void Shutdown(Side side = Side::Both);
    void Close();

    SocketAddress LocalAddress() const;
    SocketAddress PeerAddress() const;

    // Listening sockets only: the next connection, or an invalid socket when accept fails
    // (including after Shutdown).
    Socket Accept();

private:
    int descriptor_ = -1;
};

// A listening TCP socket bound to a numeric address ("0.0.0.0" for all IPv4 addresses,
// "127.0.0.1", "::1") and a port (0 picks a free one; LocalAddress tells which). The bind is
// exclusive: a port another socket listens on is refused; connections of an earlier server
// lingering after close (TIME_WAIT) do not hold the port.
// Invalid on any failure.
Socket Listen(const std::string& address, uint16_t port, int backlog);

// A connected TCP socket to host (a name or a numeric address) and port, trying each of the
// host's addresses in turn; each attempt waits at most timeoutMs (0: the system's own
// limit). Invalid when no address answers.
Socket Connect(const std::string& host, uint16_t port, int timeoutMs);

}  // namespace platform
