/*
 * Tests the phone pad server through real loopback sockets. The first test calls only PreparePage
 * and checks the room key, the phonepad.json state file, Resume, Start and the choice of port. The
 * PadServer fixture tests start the shared server once and empty the slots before each case. They
 * send raw HTTP heads and WebSocket frames through the test clients and compare the answers byte
 * for byte. The cases cover routes, head size limits, upgrade rules, frame limits, pings, idle
 * timeouts and the connection cap. phonepad::testing hooks shorten timeouts and report the
 * connection count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "phonepad/Client.h"
#include "tests/phonepad/PadFixture.h"
#include "util/Files.h"

namespace {

using padtest::PadServer;
using padtest::Phone;

// Reads the state file as raw bytes so tests can compare its exact text.
std::string StateFile() {
    return testsupport::ReadBytes(util::DataDir() + "/phonepad.json");
}

// Runs in a process of its own (each test does), so this is the server's first start.
TEST(PadServerStart, KeyStateFileAndFirstFreePort) {
    // PreparePage sets the page and listen address but starts nothing, so RoomKey below works from
    // the file alone.
    padtest::PreparePage();
    const std::string path = util::DataDir() + "/phonepad.json";

    // A stored key that is too short is replaced and the new one is stored, off.
    testsupport::WriteBytes(path, "{\"key\":\"abc\",\"on\":true}");
    // "abc" is rejected. The replacement must be ten characters from the listed alphabet, and the
    // file is rewritten with the new key and on set to false.
    const std::string key = phonepad::RoomKey();
    ASSERT_EQ(key.size(), 10u);
    EXPECT_EQ(key.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos);
    EXPECT_EQ(StateFile(), "{\"key\":\"" + key + "\",\"on\":false}");
    // A second call returns the stored key rather than drawing a new one.
    EXPECT_EQ(phonepad::RoomKey(), key);
    testsupport::WriteBytes(path, "{\"key\":123456789,\"on\":false}");
    // A numeric key in the file is taken as its digits.
    EXPECT_EQ(phonepad::RoomKey(), "123456789");

    // Off in the file: Resume starts nothing.
    phonepad::Resume();
    EXPECT_FALSE(phonepad::Running());

    // An empty page is a failed start.
    const std::string emptyPage = testsupport::MakeTempDir() + "/empty.html";
    testsupport::WriteBytes(emptyPage, "");
    const std::string page = getenv("TESSARON_PAD_PAGE");
    setenv("TESSARON_PAD_PAGE", emptyPage.c_str(), 1);
    EXPECT_FALSE(phonepad::Start());
    EXPECT_FALSE(phonepad::Running());
    // A failed start reports port 0.
    EXPECT_EQ(phonepad::ListenPort(), 0);
    setenv("TESSARON_PAD_PAGE", page.c_str(), 1);

    // Two ports held by another program: the server takes the next free one.
    std::vector<platform::Socket> held;
    // Takes the first two ports from 8732 up that can be listened on. The loop's ++port also runs
    // after the second push, so port ends one past the second held port. For example, if 8732 and
    // 8733 are free, port ends at 8734.
    uint16_t port = 8732;
    for (; port <= 8741 && held.size() < 2; ++port) {
        platform::Socket socket = platform::Listen("127.0.0.1", port, 1);
        if (socket.Valid()) held.push_back(std::move(socket));
    }
    ASSERT_EQ(held.size(), 2u) << "ports 8732 to 8741 are busy on this machine";
    // Probes from there for the first port a listen succeeds on. The test expects the server to
    // take this port, skipping the two held ones.
    uint16_t expected = port;
    while (expected <= 8741 && !platform::Listen("127.0.0.1", expected, 1).Valid()) ++expected;
    ASSERT_LE(expected, 8741);

    testsupport::WriteBytes(path, "{\"key\":\"roomkey123\",\"on\":true}");
    phonepad::Resume();
    ASSERT_TRUE(phonepad::Running());
    EXPECT_EQ(phonepad::ListenPort(), expected);
    EXPECT_EQ(StateFile(), "{\"key\":\"roomkey123\",\"on\":true}");
    // Start on a server that is already running still succeeds and keeps its port.
    EXPECT_TRUE(phonepad::Start());
    EXPECT_EQ(phonepad::ListenPort(), expected);

    // The state file lost or changed while the server runs: the key stays the one the server
    // checks, so the QR code keeps pairing, and the file is left alone.
    util::RemoveFile(path);
    // With the file gone, RoomKey still answers the running key and does not write the file back.
    EXPECT_EQ(phonepad::RoomKey(), "roomkey123");
    EXPECT_FALSE(testsupport::Exists(path));
    testsupport::WriteBytes(path, "{\"key\":\"otherkey99\",\"on\":true}");
    EXPECT_EQ(phonepad::RoomKey(), "roomkey123");
}

TEST_F(PadServer, RoutesAnswerExactly) {
    const std::string pageHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Content-Length: " +
        std::to_string(padtest::kPage.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string manifest =
        "{\"name\":\"Tessaron Joystick\",\"short_name\":\"TSN Pad\",\"display\":\"fullscreen\","
        "\"orientation\":\"landscape\",\"background_color\":\"#0c0b16\",\"theme_color\":\"#0c0b16\"}";
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* request;
        std::string answer;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", pageHead + padtest::kPage},
        {"GET /index.html?from=qr HTTP/1.1\r\n\r\n", pageHead + padtest::kPage},
        {"POST /index.html HTTP/1.0\r\n\r\n", pageHead + padtest::kPage},  // the method is not examined
        {"GET\r\n\r\n", pageHead + padtest::kPage},                        // no space: the target is "/"
        {"GET /manifest.json HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/manifest+json\r\nCache-Control: no-store\r\n"
         "Content-Length: " +
             std::to_string(manifest.size()) + "\r\nConnection: close\r\n\r\n" + manifest},
        {"GET /INDEX.HTML HTTP/1.1\r\n\r\n", notFound},
        {"GET /pad.html HTTP/1.1\r\n\r\n", notFound},
        {"GET /ws/ HTTP/1.1\r\n\r\n", notFound},
        // Without a second space the target runs to the end of the head, line ends included.
        {"GET /manifest.json\r\n\r\n", notFound},
    };
    for (const Case& each : cases)
        EXPECT_EQ(testsupport::HttpExchange(Port(), each.request), each.answer) << each.request;
}

TEST_F(PadServer, IncompleteHeadsAreClosedWithoutAnswer) {
    // The head has no empty line after it, so it is never complete and the server closes without
    // an answer.
    EXPECT_EQ(testsupport::HttpExchange(Port(), "GET / HTTP/1.1\r\nHost: x\r\n"), "");
    // A head of more than 8200 bytes with no line end is dropped the same way.
    EXPECT_EQ(testsupport::HttpExchange(Port(), "GET /" + std::string(8200, 'a')), "");
    // Exactly at the limit the head is still read.
    const std::string head = "GET /nothing HTTP/1.1\r\nX: ";
    // The head is 26 bytes, the filler 8162 and the end 4, so the request is exactly 8192 bytes
    // and still gets a 404.
    const std::string full = head + std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
    EXPECT_TRUE(testsupport::HttpExchange(Port(), full).starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(PadServer, UpgradeNeedsKeyHeaderAndRoomKey) {
    const std::string key = phonepad::RoomKey();
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string target;
        std::string keyLines;
        bool upgraded;
    };
    const Case cases[] = {
        {"/ws?k=" + key, "", true},
        {"/ws?x=1&k=" + key + "&y", "", true},
        {"/ws?k=" + key, "SEC-WEBSOCKET-KEY:   dGhlIHNhbXBsZSBub25jZQ==  \r\n", true},
        {"/ws?k=" + key, "X-Other: 1\r\nSec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==\r\n", true},
        {"/ws", "", false},
        {"/ws?k=" + key + "x", "", false},
        {"/ws?kk=" + key, "", false},
        {"/ws?k=" + key.substr(1), "", false},
        {"/ws?K=" + key, "", false},
        {"/ws?k=" + key, "Sec-WebSocket-Key : dGhlIHNhbXBsZSBub25jZQ==\r\n", false},  // ":" not at 17
        {"/ws?k=" + key, "Sec-WebSocket-Key:   \r\n", false},
        {"/ws?k=" + key, "Sec-WebSocket-Keys: dGhlIHNhbXBsZSBub25jZQ==\r\n", false},
    };
    for (const Case& each : cases) {
        testsupport::WebSocketClient client;
        ASSERT_TRUE(client.Connect(Port()));
        const bool upgraded = client.Handshake(each.target, each.keyLines);
        // Only cases that send the fixed key and expect an upgrade have a known accept value to
        // check. The others check only what Handshake returned.
        if (!each.keyLines.empty() && each.upgraded) {
            // The fixed key of the RFC's example, with its known accept value.
            EXPECT_TRUE(client.AnswerHead().starts_with("HTTP/1.1 101 Switching Protocols\r\n"))
                << each.target << " " << each.keyLines;
            EXPECT_NE(client.AnswerHead().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(upgraded, each.upgraded) << each.target << " " << each.keyLines;
        }
        if (each.upgraded) {
            // rfind with position 0 can match only at the start, so this is a prefix test on the
            // answer head.
            EXPECT_EQ(client.AnswerHead().rfind("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                "Connection: Upgrade\r\nSec-WebSocket-Accept: ",
                                                0),
                      0u);
            // The expected greeting uses the machine name with quotes and backslashes dropped, or
            // "PC" when nothing is left.
            std::string pcName;
            for (char c : util::MachineName())
                if (c != '"' && c != '\\') pcName += c;
            EXPECT_EQ(client.NextText(), "{\"mac\":\"" + (pcName.empty() ? "PC" : pcName) + "\"}");
        } else {
            EXPECT_EQ(client.AnswerHead(), forbidden) << each.target << " " << each.keyLines;
        }
    }
}

TEST_F(PadServer, FrameLimitsEndTheConnection) {
    // Shapes a phone must not send: each ends the connection without a close frame.
    auto masked = [](uint8_t second, const std::string& lengthBytes) {
        // 0x81 is a final text frame. The second byte carries the mask bit and length code, and
        // the bytes that follow are the extended length and a zero mask. 0x80|127 announces an
        // 8-byte length, here 5.
        return std::string(1, '\x81') + static_cast<char>(second) + lengthBytes + std::string("\0\0\0\0", 4);
    };
    struct Case {
        const char* what;
        std::string frame;
    };
    // 1025 bytes is one over the 1024 accepted in the fine list below.
    const Case fatal[] = {
        {"1025 bytes", util::EncodeMaskedWebSocketFrame(util::wsop::Text, std::string(1025, '1'))},
        {"64-bit length", masked(0x80 | 127, std::string("\0\0\0\0\0\0\0\x05", 8)) + "12345"},
        {"unmasked", util::EncodeWebSocketFrame(util::wsop::Text, "1")},
        {"close", util::EncodeMaskedWebSocketFrame(util::wsop::Close, "")},
    };
    for (const Case& each : fatal) {
        Phone phone;
        ASSERT_TRUE(phone.Join());
        phone.SendRaw(each.frame);
        EXPECT_TRUE(phone.ClosedByServer()) << each.what;
    }

    // Shapes that are fine: the connection stays and answers a ping afterwards.
    const Case fine[] = {
        {"1024 bytes", util::EncodeMaskedWebSocketFrame(util::wsop::Text, std::string(1024, '1'))},
        {"empty text", util::EncodeMaskedWebSocketFrame(util::wsop::Text, "")},
        {"binary", util::EncodeMaskedWebSocketFrame(util::wsop::Binary, "xyz")},
        {"unknown opcode", util::EncodeMaskedWebSocketFrame(0x3, "xyz")},
        {"not final", util::EncodeMaskedWebSocketFrame(util::wsop::Text, "1", false)},
        {"garbage text", util::EncodeMaskedWebSocketFrame(util::wsop::Text, "{not json")},
    };
    for (const Case& each : fine) {
        Phone phone;
        ASSERT_TRUE(phone.Join());
        phone.SendRaw(each.frame);
        EXPECT_TRUE(phone.Sync()) << each.what;
    }
}

TEST_F(PadServer, LongPingGetsItsFirst125BytesBack) {
    Phone phone;
    ASSERT_TRUE(phone.Join());
    std::string payload;
    // The payload is 200 bytes of a..z repeating. The pong must carry the first 125, the WebSocket
    // limit for a control frame payload.
    for (int i = 0; i < 200; ++i) payload += static_cast<char>('a' + i % 26);
    phone.SendFrame(util::wsop::Ping, payload);
    util::WebSocketFrame pong;
    ASSERT_TRUE(phone.Receive(pong));
    EXPECT_EQ(pong.opcode, util::wsop::Pong);
    EXPECT_TRUE(pong.fin);
    EXPECT_EQ(pong.payload, payload.substr(0, 125));
}

TEST_F(PadServer, SilentPhoneIsClosedAndReleasesItsSlot) {
    // The 300 ms timeout is set only around Join. The test expects this phone to be closed anyway,
    // while 30000 keeps later connections from timing out quickly.
    phonepad::testing::SetIdleTimeout(300);
    Phone phone;
    ASSERT_TRUE(phone.Join());
    phonepad::testing::SetIdleTimeout(30000);
    EXPECT_EQ(phone.Hello("{\"hello\":\"Quiet\",\"id\":\"q\"}"), "{\"slot\":0,\"name\":\"Quiet\"}");
    EXPECT_TRUE(phone.ClosedByServer(5000));
    // The closed phone's slot keeps its name with a reconnecting suffix, read by polling until it
    // appears.
    EXPECT_TRUE(
        testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Quiet (reconnecting\u2026)"; }));
}

TEST_F(PadServer, ConnectionsBeyond32AreClosedAtOnce) {
    // Earlier tests in the process may leave connections open, so the cap is counted from this
    // starting value.
    const int before = phonepad::testing::OpenConnections();
    std::vector<std::unique_ptr<testsupport::WebSocketClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<testsupport::WebSocketClient>());
        ASSERT_TRUE(idle.back()->Connect(Port()));
        // The server counts a connection once it has accepted it.
        if (i < 32 - before) {
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return phonepad::testing::OpenConnections() == before + i + 1; }));
        }
    }
    for (size_t i = static_cast<size_t>(32 - before); i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->ClosedByServer(1000)) << i;
    EXPECT_EQ(phonepad::testing::OpenConnections(), 32);
    // Destroying the clients drops their connections. Once the count is back to before, a new
    // phone must still be able to join.
    idle.clear();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return phonepad::testing::OpenConnections() == before; }));
    Phone phone;
    EXPECT_TRUE(phone.Join());
}

}  // namespace
