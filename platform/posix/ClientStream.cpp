// Outgoing connections over POSIX sockets, with OpenSSL for TLS. The descriptor is
// non-blocking and waits are made with poll, so that a receiving thread does not hold the TLS
// object while it waits and a sending thread can use it meanwhile.
#include "platform/ClientStream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "platform/Socket.h"

namespace platform {

// Shared by the thread that receives and any that send. A null ssl means a plain stream. The
// socket is declared first, so it is destroyed last and its descriptor outlives the TLS objects
// that point at it.
struct ClientStreamState {
    Socket socket;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::mutex tlsLock;  // one OpenSSL connection object must not be used by two threads at once
    // Both time-outs are read again before every wait, so a change from another thread counts at
    // the next wait. 0 means no limit.
    std::atomic<int> receiveTimeoutMs{0};
    std::atomic<int> sendTimeoutMs{0};
    // Checked at the top of every receive or send round. A wait that Shutdown woke therefore ends
    // with a failure instead of reading the shut socket.
    std::atomic<bool> shut{false};

    // The connection object is freed before the context it was made from.
    ~ClientStreamState() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

namespace {

// OpenSSL writes with write(), which raises SIGPIPE when the peer has gone; the program must
// not die of that. The signal is held back on this thread while OpenSSL runs and a SIGPIPE
// it raised is taken away unseen.
class HeldSigpipe {
public:
    // Blocks SIGPIPE on this thread only and keeps the old mask. It also notes whether a SIGPIPE
    // was already pending, so that the destructor swallows only one raised while the guard was
    // held.
    HeldSigpipe() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &previous_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    // A SIGPIPE that was already pending before is left alone. It is delivered once the old mask
    // is back.
    ~HeldSigpipe() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                // With a zero time-out, sigtimedwait takes the pending signal without ever
                // blocking.
                const timespec now{};
                sigtimedwait(&only, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HeldSigpipe(const HeldSigpipe&) = delete;
    HeldSigpipe& operator=(const HeldSigpipe&) = delete;

private:
    sigset_t previous_;
    bool pendingBefore_ = false;
};

// True when the descriptor became ready for events within timeoutMs (0: no limit).
bool WaitReady(int descriptor, short events, int timeoutMs) {
    // For one descriptor, poll returns 1 also on an error or hang-up (a shut socket). The caller's
    // next read or write then reports it. A retry after EINTR starts the full time-out again.
    pollfd watch{descriptor, events, 0};
    int ready;
    do {
        ready = poll(&watch, 1, timeoutMs > 0 ? timeoutMs : -1);
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
}

// Parses the host as a numeric IPv4 or IPv6 address. The 16 bytes fit either form.
bool IsAddressLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Sets up the TLS object for host and runs the handshake within timeoutMs. Empty on success.
std::string StartTls(ClientStreamState& state, const std::string& host, int timeoutMs) {
    // Each stream gets its own context, so it frees it with the connection.
    state.context = SSL_CTX_new(TLS_client_method());
    if (!state.context) return "tls failed";
    SSL_CTX_set_min_proto_version(state.context, TLS1_2_VERSION);
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name; read per
    // connection so a changed store counts at the next attempt.
    if (SSL_CTX_set_default_verify_paths(state.context) != 1) return "tls failed";
    // With no callback, a chain that does not verify fails the handshake. SSL_get_verify_result
    // then tells that case apart.
    SSL_CTX_set_verify(state.context, SSL_VERIFY_PEER, nullptr);
    // SSL_write may then return after part of the buffer. SendAll's loop advances past the sent
    // bytes and tries again.
    SSL_CTX_set_mode(state.context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    state.ssl = SSL_new(state.context);
    if (!state.ssl || SSL_set_fd(state.ssl, state.socket.Descriptor()) != 1) return "tls failed";
    if (IsAddressLiteral(host)) {
        // An address is matched against the certificate's IP entries and is never sent as SNI.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state.ssl), host.c_str()) != 1) return "tls failed";
    } else {
        // For example, "*.example.com" can match a single label, but "w*.example.com" never
        // matches.
        SSL_set_hostflags(state.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sets the name the certificate must carry. The second sends it as SNI, so
        // the server can pick that certificate.
        if (SSL_set1_host(state.ssl, host.c_str()) != 1 ||
            SSL_set_tlsext_host_name(state.ssl, host.c_str()) != 1)
            return "tls failed";
    }
    using Clock = std::chrono::steady_clock;
    // One deadline for all rounds of the handshake. With timeoutMs 0 it is ignored.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HeldSigpipe held;
    for (;;) {
        // Empties this thread's error queue, so SSL_get_error judges this call alone.
        ERR_clear_error();
        const int result = SSL_connect(state.ssl);
        if (result == 1) return "";
        const int error = SSL_get_error(state.ssl, result);
        // Any error other than a wait ends the handshake. A failed chain or name check shows in
        // the verify result.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return SSL_get_verify_result(state.ssl) != X509_V_OK ? "certificate refused" : "tls failed";
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Example: timeoutMs 5000 with 5100 ms gone gives left -100, so the handshake fails.
        if (timeoutMs > 0 && left <= 0) return "tls failed";
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        // Waits only for the remaining time, in the direction the handshake asked for.
        if (!WaitReady(state.socket.Descriptor(), events, timeoutMs > 0 ? static_cast<int>(left) : 0))
            return "tls failed";
    }
}

}  // namespace

ClientStream::ClientStream(std::unique_ptr<ClientStreamState> state) : state_(std::move(state)) {}

// Defined here, where ClientStreamState is complete, as unique_ptr's deleter requires.
ClientStream::~ClientStream() = default;

std::unique_ptr<ClientStream> ClientStream::Open(const std::string& host, uint16_t port, bool tls,
                                                 int timeoutMs, std::string* failure) {
    // Returns nullptr, which converts to the empty unique_ptr that Open returns.
    auto fail = [failure](const char* text) {
        if (failure) *failure = text;
        return nullptr;
    };
    auto state = std::make_unique<ClientStreamState>();
    state->socket = Connect(host, port, timeoutMs);
    if (!state->socket.Valid()) return fail("no connection");
    // Small writes leave at once instead of waiting to be batched. A failure here is ignored.
    state->socket.SetNoDelay(true);
    const int descriptor = state->socket.Descriptor();
    const int flags = fcntl(descriptor, F_GETFL);
    // The handshake and every later read or write are non-blocking from here on. On failure,
    // destroying state closes the socket.
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) return fail("no connection");
    if (tls) {
        const std::string problem = StartTls(*state, host, timeoutMs);
        if (!problem.empty()) {
            if (failure) *failure = problem;
            return nullptr;
        }
    }
    // Emptied on success, so that no earlier text stays in the caller's string.
    if (failure) failure->clear();
    return std::unique_ptr<ClientStream>(new ClientStream(std::move(state)));
}

long ClientStream::Receive(void* buffer, size_t length) {
    ClientStreamState& state = *state_;
    const int descriptor = state.socket.Descriptor();
    // A zero length returns -1, since 0 is reserved for a closed peer.
    if (length == 0) return -1;
    for (;;) {
        if (state.shut.load()) return -1;
        short wanted = POLLIN;
        if (state.ssl) {
            // The lock covers only SSL_read. It is released before WaitReady, so a sender can
            // write while this thread waits.
            std::unique_lock<std::mutex> hold(state.tlsLock);
            HeldSigpipe held;
            ERR_clear_error();
            // SSL_read takes an int, so longer buffers are read at most INT_MAX at a time.
            const int got = SSL_read(state.ssl, buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
            if (got > 0) return got;
            const int error = SSL_get_error(state.ssl, got);
            // Only an orderly TLS close returns 0. A connection cut without one gives -1.
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            // TLS can need to write before it can read again, so the wait is for writability.
            if (error == SSL_ERROR_WANT_WRITE)
                wanted = POLLOUT;
            else if (error != SSL_ERROR_WANT_READ)
                return -1;
        } else {
            const ssize_t got = recv(descriptor, buffer, length, MSG_DONTWAIT);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
        // Each wait gets the whole receive time-out. A wake that brings only part of a TLS record
        // waits again from the start.
        if (!WaitReady(descriptor, wanted, state.receiveTimeoutMs.load())) return -1;
    }
}

bool ClientStream::SendAll(const void* data, size_t length) {
    ClientStreamState& state = *state_;
    const int descriptor = state.socket.Descriptor();
    const auto* bytes = static_cast<const char*>(data);
    // A zero length returns true without touching the socket.
    while (length > 0) {
        if (state.shut.load()) return false;
        short wanted = POLLOUT;
        if (state.ssl) {
            // The lock is taken again for each write. The continue after progress releases it and
            // checks shut again, so a receiver can get in between pieces.
            std::unique_lock<std::mutex> hold(state.tlsLock);
            HeldSigpipe held;
            ERR_clear_error();
            const int sent = SSL_write(state.ssl, bytes, static_cast<int>(std::min<size_t>(length, INT_MAX)));
            if (sent > 0) {
                bytes += sent;
                length -= static_cast<size_t>(sent);
                continue;
            }
            const int error = SSL_get_error(state.ssl, sent);
            if (error == SSL_ERROR_WANT_READ)
                wanted = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                return false;
        } else {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the plain path needs no
            // HeldSigpipe.
            const ssize_t sent = send(descriptor, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes += sent;
                length -= static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // A zero return counts as failure, so the loop cannot spin without progress. errno is
            // not read in that case.
            if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        }
        // A stall longer than the send time-out gives false, with the unsent rest dropped.
        if (!WaitReady(descriptor, wanted, state.sendTimeoutMs.load())) return false;
    }
    return true;
}

void ClientStream::SetReceiveTimeout(int milliseconds) {
    // Negative values become 0, that is, no limit. For example, -5 gives 0.
    state_->receiveTimeoutMs = std::max(0, milliseconds);
}

void ClientStream::SetSendTimeout(int milliseconds) {
    state_->sendTimeoutMs = std::max(0, milliseconds);
}

// shut is set before the socket is shut down, so a loop woken by the shutdown already sees it. No
// TLS close message is sent.
void ClientStream::Shutdown() {
    state_->shut = true;
    state_->socket.Shutdown(Socket::Side::Both);
}

}  // namespace platform
