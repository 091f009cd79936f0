// TCP sockets over Winsock 2. A blocked accept or receive is woken by Shutdown on POSIX; on
// Windows shutdown wakes neither, so those calls wait in slices and look between them whether
// the socket was shut (and whether their own time-out has passed).
#include "platform/Socket.h"

#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// A blocked wait rechecks the shut flag and its time-out after at most this many milliseconds, so
// a Shutdown on another thread is noticed within about one slice.
constexpr int kSliceMs = 50;

// Winsock is started once per process, through a function-local static, and that first result is
// kept for every later call.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Sockets travel as an int descriptor where any negative value means none, and INVALID_SOCKET maps
// to -1 on the way back.
SOCKET Handle(int descriptor) {
    return descriptor < 0 ? INVALID_SOCKET : static_cast<SOCKET>(descriptor);
}

int DescriptorOf(SOCKET handle) {
    return handle == INVALID_SOCKET ? -1 : static_cast<int>(handle);
}

// What Winsock keeps no readable record of: whether the socket was shut, and its receive time-out.
struct SocketNotes {
    bool shut = false;
    // Mirrors SO_RCVTIMEO, because select does not honour that option and WaitReadable has to
    // enforce it itself.
    int receiveTimeoutMs = 0;
};
struct NoteBook {
    std::mutex lock;
    std::map<int, SocketNotes> notes;
};
// Never destroyed: server threads may still be shutting sockets down or waiting on them while
// static objects are torn down at exit.
NoteBook& Notes() {
    static NoteBook* book = new NoteBook();
    return *book;
}

// Returns a copy taken under the lock. A descriptor with no entry reads as not shut and with no
// time-out.
SocketNotes NotesOf(int descriptor) {
    std::lock_guard<std::mutex> hold(Notes().lock);
    auto found = Notes().notes.find(descriptor);
    return found == Notes().notes.end() ? SocketNotes{} : found->second;
}

// Waits until the socket is readable (a connection to accept, bytes or the peer's close):
// false when it was shut or the time-out passed first.
bool WaitReadable(int descriptor, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const SocketNotes state = NotesOf(descriptor);
        if (state.shut) return false;
        int slice = kSliceMs;
        // A positive timeoutMs wins; otherwise the recorded receive time-out applies, and when
        // both are 0 the wait goes on in slices until the socket is readable or shut. With a 120
        // ms limit and 100 ms already waited, the last slice is cut to 20 ms.
        const int limit = timeoutMs > 0 ? timeoutMs : state.receiveTimeoutMs;
        if (limit > 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (waited >= limit) return false;
            if (limit - waited < slice) slice = static_cast<int>(limit - waited);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Handle(descriptor), &readable);
        timeval wait{0, slice * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        // A select error ends the wait as if nothing were readable.
        if (ready < 0) return false;
        // Readiness that comes with a shut, or just after one, is not reported as data.
        if (ready > 0) return !NotesOf(descriptor).shut;
    }
}

// A family other than IPv4 or IPv6 gives an empty host and port 0.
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

// Winsock takes these time-outs as a DWORD of milliseconds. A negative value or a missing socket
// is refused before setsockopt is called.
bool SetTimeout(int descriptor, int option, int milliseconds) {
    if (descriptor < 0 || milliseconds < 0) return false;
    const DWORD limit = static_cast<DWORD>(milliseconds);
    return setsockopt(Handle(descriptor), SOL_SOCKET, option, reinterpret_cast<const char*>(&limit),
                      sizeof limit) == 0;
}

// One non-blocking connect, waited for with select so the time-out is ours.
SOCKET ConnectOne(const addrinfo& address, int timeoutMs) {
    // Created without handle inheritance, so child processes never hold the socket open.
    SOCKET handle = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) return INVALID_SOCKET;
    u_long nonBlocking = 1;
    if (ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
        closesocket(handle);
        return INVALID_SOCKET;
    }
    int result = connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen));
    // WSAEWOULDBLOCK means the connect is in progress. Writable means it connected, and the failed
    // set means it was refused. A time-out of 2500 ms becomes {2, 500000}, and 0 or less passes no
    // timeval, so select waits with no limit.
    if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle, &writable);
        FD_SET(handle, &failed);
        timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, timeoutMs > 0 ? &wait : nullptr);
        if (ready == 1 && FD_ISSET(handle, &writable)) result = 0;
    }
    // The socket is put back into blocking mode, since Send, Receive and Accept rely on blocking
    // calls; a connect that did not finish closes the socket.
    nonBlocking = 0;
    if (result != 0 || ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
        closesocket(handle);
        return INVALID_SOCKET;
    }
    return handle;
}

}  // namespace

Socket::~Socket() {
    Close();
}

// The moved-from socket is left at -1, so its destructor and Close do nothing.
Socket::Socket(Socket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

namespace {
// Returns -1 for a missing socket, a shut socket, a time-out or an error. It returns 0 when the
// peer has closed.
long ReceiveWith(int descriptor, void* buffer, size_t length, int flags) {
    if (descriptor < 0) return -1;
    // Bytes already waiting are taken at once: a select for every call would make a reader that
    // takes a byte at a time slow, most of all under Wine, where each select is a round trip to
    // its server.
    u_long waiting = 0;
    const bool ready = !NotesOf(descriptor).shut &&
                       ioctlsocket(Handle(descriptor), FIONREAD, &waiting) == 0 && waiting > 0;
    // With no bytes waiting, it blocks in slices using the recorded receive time-out, because
    // timeoutMs is 0 here.
    if (!ready && !WaitReadable(descriptor, 0)) return -1;
    // recv takes an int, so larger requests are capped and return a partial count.
    const int piece = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    const int got = recv(Handle(descriptor), static_cast<char*>(buffer), piece, flags);
    return got < 0 ? -1 : got;
}
}  // namespace

long Socket::Receive(void* buffer, size_t length) {
    return ReceiveWith(descriptor_, buffer, length, 0);
}

long Socket::Peek(void* buffer, size_t length) {
    return ReceiveWith(descriptor_, buffer, length, MSG_PEEK);
}

// Fails on the peer's close or any error, and bytes already copied stay in the buffer.
bool Socket::ReceiveAll(void* buffer, size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        long got = Receive(bytes, length);
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

long Socket::Send(const void* data, size_t length) {
    if (descriptor_ < 0) return -1;
    const int piece = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    const int sent = send(Handle(descriptor_), static_cast<const char*>(data), piece, 0);
    // A send of zero bytes is reported as a failure too, so SendAll cannot loop forever.
    return sent <= 0 ? -1 : sent;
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

// The time-out is recorded only after setsockopt accepts it, and an entry is created if the socket
// had none.
bool Socket::SetReceiveTimeout(int milliseconds) {
    if (!SetTimeout(descriptor_, SO_RCVTIMEO, milliseconds)) return false;
    std::lock_guard<std::mutex> hold(Notes().lock);
    Notes().notes[descriptor_].receiveTimeoutMs = milliseconds;
    return true;
}

bool Socket::SetSendTimeout(int milliseconds) {
    return SetTimeout(descriptor_, SO_SNDTIMEO, milliseconds);
}

bool Socket::SetNoDelay(bool on) {
    const BOOL value = on ? TRUE : FALSE;
    return descriptor_ >= 0 && setsockopt(Handle(descriptor_), IPPROTO_TCP, TCP_NODELAY,
                                          reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

void Socket::Shutdown(Side side) {
    if (descriptor_ < 0) return;
    // Only a shut of the receive side marks the notes, because only readers wait in slices; a
    // send-only shutdown leaves Accept and Receive waiting.
    if (side != Side::Send) {
        std::lock_guard<std::mutex> hold(Notes().lock);
        Notes().notes[descriptor_].shut = true;
    }
    shutdown(Handle(descriptor_), side == Side::Receive ? SD_RECEIVE
                                  : side == Side::Send  ? SD_SEND
                                                        : SD_BOTH);
}

void Socket::Close() {
    if (descriptor_ < 0) return;
    {
        std::lock_guard<std::mutex> hold(Notes().lock);
        // The notes are erased before closesocket, so a later socket that is given the same number
        // does not inherit this one's shut flag or time-out.
        Notes().notes.erase(descriptor_);
    }
    closesocket(Handle(descriptor_));
    descriptor_ = -1;
}

SocketAddress Socket::LocalAddress() const {
    sockaddr_storage storage{};
    int size = sizeof storage;
    if (descriptor_ < 0 ||
        getsockname(Handle(descriptor_), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return AddressOf(storage);
}

SocketAddress Socket::PeerAddress() const {
    sockaddr_storage storage{};
    int size = sizeof storage;
    if (descriptor_ < 0 ||
        getpeername(Handle(descriptor_), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return {};
    return AddressOf(storage);
}

Socket Socket::Accept() {
    while (descriptor_ >= 0) {
        // Passing -1 makes the wait use the recorded receive time-out, if any. A shut or expired
        // wait returns an invalid Socket.
        if (!WaitReadable(descriptor_, -1)) return Socket();
        const SOCKET accepted = accept(Handle(descriptor_), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            // An accepted handle may inherit the listener's settings, so inheritance is cleared
            // explicitly.
            SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
            return Socket(DescriptorOf(accepted));
        }
        // A connection reset while it waited in the queue is not the listener's failure.
        const int failure = WSAGetLastError();
        // A reset, would-block or interrupted accept goes back to waiting; any other error gives
        // an invalid Socket.
        if (failure != WSAECONNRESET && failure != WSAEWOULDBLOCK && failure != WSAEINTR) return Socket();
    }
    return Socket();
}

Socket Listen(const std::string& address, uint16_t port, int backlog) {
    if (!StartWinsock()) return Socket();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only a numeric address is taken, and only the first result from getaddrinfo is bound.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Socket();
    Socket listener(DescriptorOf(WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr,
                                            0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
    // Exclusive: without it another program could bind the same port and take our connections.
    // SO_REUSEADDR is never set, for the same reason.
    const BOOL exclusive = TRUE;
    if (!listener.Valid() ||
        setsockopt(Handle(listener.Descriptor()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0 ||
        bind(Handle(listener.Descriptor()), found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
        listen(Handle(listener.Descriptor()), backlog) != 0)
        listener.Close();
    freeaddrinfo(found);
    return listener;
}

Socket Connect(const std::string& host, uint16_t port, int timeoutMs) {
    if (!StartWinsock()) return Socket();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Socket();
    SOCKET handle = INVALID_SOCKET;
    // Each resolved address is tried in turn until one connects. The time-out applies to each
    // attempt, so a host with several addresses can take a multiple of it.
    for (addrinfo* each = found; each && handle == INVALID_SOCKET; each = each->ai_next)
        handle = ConnectOne(*each, timeoutMs);
    freeaddrinfo(found);
    return Socket(DescriptorOf(handle));
}

}  // namespace platform
