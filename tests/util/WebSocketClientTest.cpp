// The outgoing WebSocket: addresses, the upgrade and its checks, and how incoming frames come
// out as pieces of a fixed buffer, against a scripted server on 127.0.0.1.
#include "util/WebSocketClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"

namespace {

using testsupport::HttpRequest;
using testsupport::LoopbackServer;
using testsupport::Script;
using util::WebSocketClient;

TEST(WebSocketAddress, SplitsTheFourSchemes) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        uint16_t port;
        const char* target;
    };
    // The scheme sets the secure flag and the default port, and scheme case is ignored. Brackets
    // are stripped from an IPv6 host, a bare query gets a leading slash, and a fragment is
    // dropped.
    const Case good[] = {
        {"https://relay.tessaron.games/relay/host?room=ab", true, "relay.tessaron.games", 443,
         "/relay/host?room=ab"},
        {"ws://127.0.0.1:8080?room=x", false, "127.0.0.1", 8080, "/?room=x"},
        {"WSS://[::1]:9/x#frag", true, "::1", 9, "/x"},
        {"http://h", false, "h", 80, "/"},
    };
    for (const Case& each : good) {
        SCOPED_TRACE(each.url);
        util::WebSocketAddress address;
        ASSERT_TRUE(util::ParseWebSocketAddress(each.url, address));
        EXPECT_EQ(address.secure, each.secure);
        EXPECT_EQ(address.host, each.host);
        EXPECT_EQ(address.port, each.port);
        EXPECT_EQ(address.target, each.target);
    }
    // Refused: other schemes, no scheme, an empty host, port 0 or above 65535, an empty or
    // non-digit port, user info, and an unclosed bracket.
    for (const char* bad :
         {"ftp://h/", "relay.tessaron.games/x", "http://", "http://:80/", "http://h:0/", "http://h:65536/",
          "http://h:8x/", "http://h:/", "http://user@h/", "http://[::1/x"}) {
        util::WebSocketAddress address;
        EXPECT_FALSE(util::ParseWebSocketAddress(bad, address)) << bad;
    }
}

// With no accept value given, the right one is computed from the client's key, so tests pass a
// value only to make it wrong.
std::string Upgrade(const HttpRequest& request, const std::string& accept = "") {
    const auto key = request.headers.find("sec-websocket-key");
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
           (accept.empty() && key != request.headers.end() ? util::WebSocketAccept(key->second) : accept) +
           "\r\n\r\n";
}

std::string Frame(uint8_t opcode, const std::string& payload, bool fin = true) {
    return util::EncodeWebSocketFrame(opcode, payload, fin);
}

TEST(WebSocketClient, UpgradeIsCheckedAndRefusalsAreNamed) {
    struct Case {
        const char* name;
        std::function<std::string(const HttpRequest&)> answer;
        const char* failure;
    };
    const Case cases[] = {
        {"right accept value", [](const HttpRequest& r) { return Upgrade(r); }, ""},
        {"wrong accept value",
         [](const HttpRequest& r) { return Upgrade(r, util::WebSocketAccept("other")); }, "no upgrade"},
        {"status 200",
         [](const HttpRequest&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
         "no upgrade"},
        {"no upgrade header",
         [](const HttpRequest& r) {
             std::string head = Upgrade(r);
             // 20 is the length of the header line being cut, so the rest of the answer stays
             // intact.
             return head.erase(head.find("Upgrade: websocket\r\n"), 20);
         },
         "no upgrade"},
        {"closed without answer", [](const HttpRequest&) { return std::string(); }, "no connection"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        LoopbackServer server([&](const HttpRequest& request) { return Script{each.answer(request)}; });
        WebSocketClient client;
        // Open gives an empty string on success and a short failure name otherwise.
        EXPECT_EQ(client.Open(server.Url("/relay/host?room=r1"), "Tessaron (Linux)", 3000), each.failure);
        ASSERT_EQ(server.Requests().size(), 1u);
        const HttpRequest request = server.Requests()[0];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/relay/host?room=r1");
        EXPECT_EQ(request.headers.at("user-agent"), "Tessaron (Linux)");
        EXPECT_EQ(request.headers.at("host"), server.Url("").substr(7));
        EXPECT_EQ(request.headers.at("sec-websocket-version"), "13");
        // The key must be base64 of 16 bytes.
        EXPECT_EQ(util::Base64Decode(request.headers.at("sec-websocket-key")).size(), 16u);
    }
    WebSocketClient client;
    EXPECT_EQ(client.Open("ftp://127.0.0.1/", "Tessaron (Linux)", 1000), "bad address");
    // A free port with nothing listening yields no connection instead of a hang.
    EXPECT_EQ(
        client.Open("ws://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/", "T", 1000),
        "no connection");
}

// Frames that arrive with the answer come out as pieces of at most the buffer's size, each
// marked as the end of a text message, a part of one, or binary.
TEST(WebSocketClient, FramesComeOutAsPiecesOfTheBuffer) {
    // All frames follow the upgrade answer at once, so Receive must split data that is already
    // buffered.
    const std::string frames = Frame(util::wsop::Text, "0123456789") + Frame(util::wsop::Text, "ab", false) +
                               Frame(util::wsop::Ping, "p") + Frame(util::wsop::Continuation, "cd") +
                               Frame(util::wsop::Binary, "xyz") + Frame(util::wsop::Text, "") +
                               Frame(util::wsop::Close, util::WebSocketClosePayload(1000));
    LoopbackServer server([&](const HttpRequest& request) { return Script{Upgrade(request) + frames}; });
    WebSocketClient client;
    ASSERT_EQ(client.Open(server.Url("/"), "T", 3000), "");
    using Piece = WebSocketClient::Piece;
    struct Expected {
        Piece piece;
        std::string bytes;
    };
    // With a 4-byte buffer, the 10-byte text comes out as two fragments and an end piece. The ping
    // between ab and cd is not shown, and the empty text frame is still a piece. After the close
    // frame, Receive keeps answering Closed.
    const std::vector<Expected> expected = {
        {Piece::TextFragment, "0123"},
        {Piece::TextFragment, "4567"},
        {Piece::Text, "89"},
        {Piece::TextFragment, "ab"},
        {Piece::Text, "cd"},
        {Piece::Binary, "xyz"},
        {Piece::Text, ""},
        {Piece::Closed, ""},
        {Piece::Closed, ""},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        char buffer[4];
        // length starts at 99 so that a length Receive never set would show up.
        size_t length = 99;
        EXPECT_EQ(client.Receive(buffer, sizeof buffer, length), expected[i].piece);
        EXPECT_EQ(std::string(buffer, length), expected[i].bytes);
    }
}

TEST(WebSocketClient, MaskedOrOversizedServerFramesFail) {
    const uint8_t mask[4] = {1, 2, 3, 4};
    const std::string cases[] = {
        util::EncodeWebSocketFrame(util::wsop::Text, "hi", true, mask),
        Frame(util::wsop::Text, std::string(101, 'x')),
    };
    for (const std::string& frame : cases) {
        LoopbackServer server([&](const HttpRequest& request) { return Script{Upgrade(request) + frame}; });
        // The 100-byte limit makes the 101-byte frame too large; the first case fails because the
        // server masked its frame.
        WebSocketClient client(100);
        ASSERT_EQ(client.Open(server.Url("/"), "T", 3000), "");
        char buffer[256];
        size_t length = 0;
        EXPECT_EQ(client.Receive(buffer, sizeof buffer, length), WebSocketClient::Piece::Failed);
    }
}

}  // namespace
