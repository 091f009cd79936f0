// WebSocket upgrades handed from the HTTP server to the program: the server reads the upgrade
// request's head under its own limits, asks the program whether to take it, and gives it the
// connection to accept (websocket::stream::async_accept with the request).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "server/common/HttpMessage.h"

namespace server {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
// Holds the connection's place under the server's caps for as long as it is kept.
using ConnectionSlot = std::shared_ptr<void>;

struct WebSocketHook {
    // On an I/O thread (it must not block), from an upgrade request's head: nothing takes the
    // connection, an answer refuses it (sent, then the connection closes).
    std::function<std::optional<HttpResponse>(const HttpRequest& head)> check;
    // The taken connection, over plain TCP or TLS as the server is, and the client's address
    // (HttpRequest::peer).
    std::function<void(PlainStream, UpgradeRequest, ConnectionSlot, const std::string& peer)> plain;
    std::function<void(TlsStream, UpgradeRequest, ConnectionSlot, const std::string& peer)> tls;
};

}  // namespace server
