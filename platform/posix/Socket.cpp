// TCP sockets over the POSIX socket API.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

// Only IPv4 and IPv6 are read; any other family gives a default-constructed address, and a failed
// inet_ntop leaves the host empty.
SocketAddress AddressOf(const sockaddr_storage& storage) {
    SocketAddress result;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) result.host = text;
        result.port = ntohs(v4.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) result.host = text;
        result.port = ntohs(v6.sin6_port);
    }
    return result;
}

bool SetTimeout(int descriptor, int option, int milliseconds) {
    if (descriptor < 0 || milliseconds < 0) return false;
    timeval limit{};
    // The milliseconds are split into seconds and microseconds, so 2500 becomes 2 s and 500000 µs;
    // 0 means the call never times out.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(descriptor, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// One non-blocking connect, waited for with poll so the time-out is ours, not the kernel's
// (which can be minutes when nothing answers).
int ConnectOne(const addrinfo& address, int timeoutMs) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
    int descriptor = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (descriptor < 0) return -1;
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(descriptor);
        return -1;
    }
    // On a non-blocking socket, connect usually returns at once with EINPROGRESS, and the outcome
    // is learned after poll reports the socket writable.
    int result = connect(descriptor, address.ai_addr, address.ai_addrlen);
    if (result < 0 && errno == EINPROGRESS) {
        pollfd watch{descriptor, POLLOUT, 0};
        int ready;
        do {
            // A time-out of zero or less waits without limit; after an interrupt, the full
            // time-out starts over.
            ready = poll(&watch, 1, timeoutMs > 0 ? timeoutMs : -1);
        } while (ready < 0 && errno == EINTR);
        int failure = 0;
        socklen_t size = sizeof failure;
        // A poll that times out (ready 0) leaves result at -1; SO_ERROR tells whether the
        // connection that finished actually succeeded.
        if (ready == 1 && getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0)
            result = 0;
    }
    // The original flags are restored, so the returned socket blocks and is bounded only by the
    // send and receive time-outs.
    if (result != 0 || fcntl(descriptor, F_SETFL, flags) < 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

Socket::~Socket() {
    Close();
}

// The source is left at -1 so that its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        Close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

namespace {
long ReceiveWith(int descriptor, void* buffer, size_t length, int flags) {
    if (descriptor < 0) return -1;
    ssize_t got;
    do {
        got = recv(descriptor, buffer, length, flags);
    } while (got < 0 && errno == EINTR);
    // 0 means the peer closed its side; -1 covers errors, including a receive time-out.
    return got < 0 ? -1 : static_cast<long>(got);
}
}  // namespace

long Socket::Receive(void* buffer, size_t length) {
    return ReceiveWith(descriptor_, buffer, length, 0);
}

long Socket::Peek(void* buffer, size_t length) {
    // MSG_PEEK leaves the bytes queued, so the next Receive returns them again.
    return ReceiveWith(descriptor_, buffer, length, MSG_PEEK);
}

bool Socket::ReceiveAll(void* buffer, size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        long got = Receive(bytes, length);
        // If the peer closes before all the bytes arrive, the result is false and the buffer is
        // only partly filled.
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

long Socket::Send(const void* data, size_t length) {
    if (descriptor_ < 0) return -1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        sent = send(descriptor_, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A send of zero bytes counts as failure, so SendAll cannot loop forever.
    return sent <= 0 ? -1 : static_cast<long>(sent);
}

bool Socket::SendAll(const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        long sent = Send(bytes, length);
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool Socket::SetReceiveTimeout(int milliseconds) {
    return SetTimeout(descriptor_, SO_RCVTIMEO, milliseconds);
}

bool Socket::SetSendTimeout(int milliseconds) {
    return SetTimeout(descriptor_, SO_SNDTIMEO, milliseconds);
}

bool Socket::SetNoDelay(bool on) {
    int value = on ? 1 : 0;
    // TCP_NODELAY turns off Nagle's algorithm, so small writes go out at once.
    return descriptor_ >= 0 && setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

void Socket::Shutdown(Side side) {
    if (descriptor_ < 0) return;
    int how = side == Side::Receive ? SHUT_RD : side == Side::Send ? SHUT_WR : SHUT_RDWR;
    shutdown(descriptor_, how);
}

void Socket::Close() {
    if (descriptor_ < 0) return;
    close(descriptor_);
    // Resetting to -1 makes a second Close, or the destructor after Close, do nothing.
    descriptor_ = -1;
}

SocketAddress Socket::LocalAddress() const {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (descriptor_ < 0 || getsockname(descriptor_, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return AddressOf(storage);
}

SocketAddress Socket::PeerAddress() const {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (descriptor_ < 0 || getpeername(descriptor_, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return AddressOf(storage);
}

Socket Socket::Accept() {
    if (descriptor_ < 0) return Socket();
    int accepted;
    do {
        accepted = accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        // A connection that was reset while it waited in the queue is not the listener's
        // failure; take the next one.
    } while (accepted < 0 && (errno == EINTR || errno == ECONNABORTED));
    // Any other failure gives a Socket built from -1.
    return Socket(accepted);
}

Socket Listen(const std::string& address, uint16_t port, int backlog) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts only a literal address, with no name lookup, and only the first
    // result is bound.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Socket();
    Socket listener(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    // SO_REUSEADDR on Linux still refuses a port another socket listens on (so a second server
    // moves on to the next port), but accepts one whose only holders are closed connections
    // waiting out TIME_WAIT; without it a server restarted within a minute of serving a
    // client would lose its port.
    const int reuse = 1;
    if (listener.Valid()) setsockopt(listener.Descriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (!listener.Valid() || bind(listener.Descriptor(), found->ai_addr, found->ai_addrlen) != 0 ||
        listen(listener.Descriptor(), backlog) != 0)
        listener.Close();
    freeaddrinfo(found);
    return listener;
}

Socket Connect(const std::string& host, uint16_t port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Socket();
    int descriptor = -1;
    // Each resolved address is tried in turn until one connects, and each gets the full time-out,
    // so two unreachable addresses can take twice timeoutMs.
    for (addrinfo* each = found; each && descriptor < 0; each = each->ai_next)
        descriptor = ConnectOne(*each, timeoutMs);
    freeaddrinfo(found);
    // When every address fails, the descriptor stays -1 and the Socket is invalid.
    return Socket(descriptor);
}

}  // namespace platform
