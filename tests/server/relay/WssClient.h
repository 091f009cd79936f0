// A blocking wss client over Boost.Beast that checks the server's certificate, and a
// self-signed certificate for 127.0.0.1 made with the openssl tool.
#pragma once

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <memory>
#include <string>

namespace relaytest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A self-signed certificate for 127.0.0.1, valid for a day.
inline bool MakeCertificate(const std::string& dir) {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
    // The tool's output is discarded, so a failure shows only as false; std::system returns zero
    // only when the shell command exited with status zero.
    return std::system(command.c_str()) == 0;
}

// Open must succeed before Send or Read. Members are destroyed in reverse order, so the stream
// goes before the TLS context and the I/O context it was built on.
class WssClient {
public:
    // trustedCertificate empty: the system's trust store only.
    explicit WssClient(const std::string& trustedCertificate) : tls_(asio::ssl::context::tls_client) {
        // With verify_peer, the TLS handshake in Open fails when the server's chain does not lead
        // to a trusted certificate.
        tls_.set_verify_mode(asio::ssl::verify_peer);
        if (trustedCertificate.empty()) {
            tls_.set_default_verify_paths();
        } else {
            tls_.load_verify_file(trustedCertificate);
        }
        // Made last, after the context has its verify settings, because the stream draws on the
        // context when it is created.
        ws_ = std::make_unique<websocket::stream<beast::ssl_stream<tcp::socket>>>(io_, tls_);
    }
    bool Open(uint16_t port, const std::string& target) {
        beast::error_code error;
        beast::get_lowest_layer(*ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                              error);
        if (error) return false;
        // Set after the TCP connect and before the TLS handshake, so a certificate for another
        // name or address fails the handshake.
        ws_->next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        ws_->next_layer().handshake(asio::ssl::stream_base::client, error);
        if (error) return false;
        ws_->handshake("127.0.0.1", target, error);
        // A failure at any of the three steps returns false, without saying which step failed.
        return !error;
    }
    // This write overload throws on failure instead of reporting it.
    void Send(const std::string& text) { ws_->write(asio::buffer(text)); }
    std::string Read() {
        beast::flat_buffer buffer;
        beast::error_code error;
        ws_->read(buffer, error);
        // A failed read and an empty message both give an empty string.
        return error ? "" : beast::buffers_to_string(buffer.data());
    }

private:
    asio::io_context io_;
    asio::ssl::context tls_;
    std::unique_ptr<websocket::stream<beast::ssl_stream<tcp::socket>>> ws_;
};

}  // namespace relaytest
