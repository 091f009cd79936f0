// An outgoing TCP connection, plain or through TLS. With TLS the server's certificate chain is
// checked against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR name another, as
// OpenSSL has it) and must be issued for the host name that was asked for. One thread may
// receive while others send; Shutdown from any thread wakes a blocked receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct ClientStreamState;

class ClientStream {
public:
    // Connects and, with tls, completes the TLS handshake, each within timeoutMs. Null on any
    // failure; failure (when given) then says which: "no connection", "tls failed" or
    // "certificate refused".
    static std::unique_ptr<ClientStream> Open(const std::string& host, uint16_t port, bool tls, int timeoutMs,
                                              std::string* failure = nullptr);
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // Bytes received (at least 1); 0 when the peer closed; -1 on an error, the receive time-out
    // or after Shutdown.
    long Receive(void* buffer, size_t length);
    // Sends everything, or false as soon as sending fails or stalls past the send time-out.
    bool SendAll(const void* data, size_t length);
    bool SendAll(const std::string& data) { return SendAll(data.data(), data.size()); }

    // 0 means wait for ever (the default for both).
    void SetReceiveTimeout(int milliseconds);
    void SetSendTimeout(int milliseconds);

    // Ends both directions; blocked calls return at once and later ones fail.
    void Shutdown();

private:
    explicit ClientStream(std::unique_ptr<ClientStreamState> state);
    std::unique_ptr<ClientStreamState> state_;
};

}  // namespace platform
