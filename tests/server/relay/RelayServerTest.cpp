// The relay over real sockets on 127.0.0.1: PCs and phones meeting, the limits as a client on
// the network meets them, and rooms freed once everyone has gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/server/relay/RelayFixture.h"

namespace {

using relaytest::CloseCodeOf;
using relaytest::HostTarget;
using relaytest::PhoneTarget;
using relaytest::Room;
using testsupport::WebSocketClient;

// Each test gets a fresh relay in SetUp with default limits; a test that needs other limits, queue
// size or a real-IP header calls Start again, and that replaces the running relay.
class RelayServerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    // Writes a small pad page into a new temp directory, so the /pad/ requests further down have a
    // known body to find, then builds the options and launches the relay.
    void Start(relay::Limits limits = {}, size_t maxQueuedBytes = 256 * 1024, std::string realIpHeader = "") {
        dir = testsupport::MakeTempDir();
        testsupport::WriteBytes(dir + "/pad.html", "<!doctype html><title>pad</title>");
        relay::ServerOptions options;
        options.padPage = dir + "/pad.html";
        options.limits = limits;
        options.maxQueuedBytes = maxQueuedBytes;
        options.realIpHeader = realIpHeader;
        // The old relay is destroyed before the new one is built, so the two never run at the same
        // time.
        relayProcess.reset();
        relayProcess = std::make_unique<relaytest::RelayProcess>(options);
    }
    void TearDown() override {
        relayProcess.reset();
        testsupport::RemoveTree(dir);
    }
    uint16_t Port() const { return relayProcess->Port(); }
    // Closes reach the server after the client call has returned, so both counts are polled until
    // they reach zero. The result is false if WaitUntil gives up first.
    bool RoomsBackToZero() {
        return testsupport::WaitUntil([&] {
            return relayProcess->Server().RoomCount() == 0 && relayProcess->Server().ConnectionCount() == 0;
        });
    }

    std::string dir;
    std::unique_ptr<relaytest::RelayProcess> relayProcess;
};

// Phones get ids in the order they join: ann 1, bob 2. The PC hears {"o":id} for each one and
// {"c":id} when one goes.
TEST_F(RelayServerTest, PcAndPhonesMeetAndTalkBothWays) {
    const std::string room = Room('1');
    WebSocketClient host, ann, bob;
    ASSERT_TRUE(host.Open(Port(), HostTarget(room)));
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(host.NextText(), "{\"o\":1}");
    ASSERT_TRUE(bob.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(host.NextText(), "{\"o\":2}");

    ann.SendText("{\"hello\":\"Ann\",\"id\":\"x1\"}");
    // A phone's raw text reaches the PC quoted as a JSON string in "d", with the sender's id in
    // "m".
    EXPECT_EQ(host.NextText(), "{\"m\":1,\"d\":\"{\\\"hello\\\":\\\"Ann\\\",\\\"id\\\":\\\"x1\\\"}\"}");
    // The reverse direction: "m":2 picks bob, and "d" is unquoted, so bob gets the bare object.
    host.SendText("{\"m\":2,\"d\":\"{\\\"slot\\\":1,\\\"name\\\":\\\"Bob\\\"}\"}");
    EXPECT_EQ(bob.NextText(), "{\"slot\":1,\"name\":\"Bob\"}");
    host.SendText("{}");  // the PC's keep-alive is not passed on

    // A kick: the PC's last text for the phone, then its close, arrive in that order.
    host.SendText("{\"m\":1,\"d\":\"{\\\"kicked\\\":\\\"Bob\\\"}\"}");
    // {"c":1} asks the relay to close phone 1. The check below shows the kick text queued just
    // before it is delivered before the close.
    host.SendText("{\"c\":1}");
    EXPECT_EQ(ann.NextText(), "{\"kicked\":\"Bob\"}");
    EXPECT_EQ(CloseCodeOf(ann), 1000);

    // A phone that leaves is a close for the PC.
    bob.SendFrame(util::wsop::Close, util::WebSocketClosePayload(1000));
    // Bob's own close frame reaches the PC as {"c":2}.
    EXPECT_EQ(host.NextText(), "{\"c\":2}");
    bob.Close();

    // The PC leaving sends its phones away with their own reason.
    WebSocketClient carl;
    ASSERT_TRUE(carl.Open(Port(), PhoneTarget(room)));
    // Carl gets id 3 even though id 2 is free again, so ids are not reused.
    EXPECT_EQ(host.NextText(), "{\"o\":3}");
    host.Close();
    // 4001 is the code a phone gets when its PC goes.
    EXPECT_EQ(CloseCodeOf(carl), 4001);
    ann.Close();
    carl.Close();
    EXPECT_TRUE(RoomsBackToZero());
}

// The first PC is closed with 4000 and its phone with 4001. Phone ids carry on across the change:
// bob becomes 2, not 1.
TEST_F(RelayServerTest, ASecondPcReplacesTheFirst) {
    const std::string room = Room('2');
    WebSocketClient first, second, ann, bob;
    ASSERT_TRUE(first.Open(Port(), HostTarget(room)));
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(first.NextText(), "{\"o\":1}");
    ASSERT_TRUE(second.Open(Port(), HostTarget(room)));
    EXPECT_EQ(CloseCodeOf(first), 4000);
    EXPECT_EQ(CloseCodeOf(ann), 4001);
    ASSERT_TRUE(bob.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(second.NextText(), "{\"o\":2}");
    bob.SendText("3");
    EXPECT_EQ(second.NextText(), "{\"m\":2,\"d\":\"3\"}");
}

// hostWaitMs is set to 1500 so that the lonely phone below is closed well within the 8000 passed
// to CloseCodeOf.
TEST_F(RelayServerTest, APhoneWaitsForItsPcThenIsToldItIsNotThere) {
    relay::Limits limits;
    limits.hostWaitMs = 1500;
    Start(limits);
    const std::string room = Room('3');
    WebSocketClient ann, host, lonely;
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    ann.SendText("{\"hello\":\"Ann\"}");
    // Sync runs before the PC connects, so the hello is sent while the room has no PC. The
    // expectations below show it is held and delivered right after {"o":1}.
    ASSERT_TRUE(ann.Sync());
    ASSERT_TRUE(host.Open(Port(), HostTarget(room)));
    EXPECT_EQ(host.NextText(), "{\"o\":1}");
    EXPECT_EQ(host.NextText(), "{\"m\":1,\"d\":\"{\\\"hello\\\":\\\"Ann\\\"}\"}");

    ASSERT_TRUE(lonely.Open(Port(), PhoneTarget(Room('4'))));
    // No PC ever opens room 4, so when the wait ends the phone is closed with 4002.
    EXPECT_EQ(CloseCodeOf(lonely, 8000), 4002);
    // Ann already has a PC, so the wait does not apply to her.
    EXPECT_FALSE(ann.ClosedByServer(500));
}

TEST_F(RelayServerTest, RequestsOutsideTheEndpointsAreRefused) {
    const std::string upgrade =
        " HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string plain = " HTTP/1.1\r\nHost: relay\r\n\r\n";
    struct Case {
        std::string request;
        std::string status;
    };
    // The cases are a 63-character room, upper case, 65 characters, a percent-encoded tail, no
    // room at all, an unknown path, and a host target without the upgrade headers. Then come the
    // pad page with and without its slash, a path climbing out of /pad, a POST, and a 9000-byte
    // request line.
    const std::vector<Case> cases = {
        {"GET /relay/host?room=" + std::string(63, 'a') + upgrade, "400"},
        {"GET /relay/phone?room=" + std::string(64, 'A') + upgrade, "400"},
        {"GET /relay/phone?room=" + std::string(64, 'a') + "0" + upgrade, "400"},
        {"GET /relay/phone?room=" + std::string(60, 'a') + "%2e%2e" + upgrade, "400"},
        {"GET /relay/phone" + upgrade, "404"},
        {"GET /relay/other?room=" + Room('a') + upgrade, "404"},
        {"GET /relay/host?room=" + Room('a') + plain, "404"},
        {"GET /pad/" + plain, "200"},
        {"GET /pad" + plain, "301"},
        {"GET /pad/../etc/passwd" + plain, "404"},
        {"POST /pad/" + plain, "405"},
        {"GET /" + std::string(9000, 'x') + plain, "431"},  // a head over the limit
    };
    for (const Case& c : cases) {
        const std::string answer = testsupport::HttpExchange(Port(), c.request);
        if (c.status.empty()) {
            EXPECT_EQ(answer, "") << c.request.substr(0, 60);
        } else {
            // "HTTP/1.1 " is 9 characters and the status adds 3, which makes the 12 compared here.
            EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request.substr(0, 60);
        }
    }
    // The body served is the page Start wrote, so /pad/ really reads that file.
    EXPECT_NE(testsupport::HttpExchange(Port(), "GET /pad/" + plain).find("<title>pad</title>"),
              std::string::npos);
    // None of the refused requests leaves a room or a connection behind.
    EXPECT_TRUE(RoomsBackToZero());
}

TEST_F(RelayServerTest, OversizedTextsCloseThePhoneAndThePcHearsOfIt) {
    const std::string room = Room('5');
    WebSocketClient host, ann, bob;
    ASSERT_TRUE(host.Open(Port(), HostTarget(room)));
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    ASSERT_TRUE(bob.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(host.NextText(), "{\"o\":1}");
    EXPECT_EQ(host.NextText(), "{\"o\":2}");
    ann.SendText(std::string(1024, 'x'));
    // 1024 characters pass and arrive wrapped. The limit counts the phone's own text, not the
    // longer message the PC receives.
    EXPECT_EQ(host.NextText(), "{\"m\":1,\"d\":\"" + std::string(1024, 'x') + "\"}");
    ann.SendText(std::string(1025, 'x'));
    // One character more closes the phone with 1009, and the PC hears of it as a normal leave.
    EXPECT_EQ(CloseCodeOf(ann), 1009);
    EXPECT_EQ(host.NextText(), "{\"c\":1}");
    // A frame claiming a huge length is refused before its payload arrives.
    bob.SendRaw(std::string("\x81\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 14));
    EXPECT_EQ(CloseCodeOf(bob), 1009);
    bob.Close();
    EXPECT_EQ(host.NextText(), "{\"c\":2}");
}

// A room holds 8 phones. The ninth is closed with 4003 after its upgrade succeeded.
TEST_F(RelayServerTest, TheNinthPhoneOfARoomIsRefused) {
    const std::string room = Room('6');
    WebSocketClient host;
    ASSERT_TRUE(host.Open(Port(), HostTarget(room)));
    std::vector<std::unique_ptr<WebSocketClient>> phones;
    for (int i = 0; i < 9; ++i) {
        phones.push_back(std::make_unique<WebSocketClient>());
        ASSERT_TRUE(phones.back()->Open(Port(), PhoneTarget(room)));
    }
    EXPECT_EQ(CloseCodeOf(*phones[8]), 4003);
    // Only ids 1 to 8 are announced, so the refused phone used up no id.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(host.NextText(), "{\"o\":" + std::to_string(i) + "}");
    phones[7]->SendText("8");
    EXPECT_EQ(host.NextText(), "{\"m\":8,\"d\":\"8\"}") << "the refused phone took nobody's place";
}

TEST_F(RelayServerTest, APhoneFloodingMessagesIsClosed) {
    const std::string room = Room('7');
    WebSocketClient host, ann;
    ASSERT_TRUE(host.Open(Port(), HostTarget(room)));
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    std::string burst;
    // All 400 frames go out in one write, faster than any phone rate allows, and the relay closes
    // the phone with 1008.
    for (int i = 0; i < 400; ++i) burst += util::EncodeMaskedWebSocketFrame(util::wsop::Text, "1");
    ann.SendRaw(burst);
    EXPECT_EQ(CloseCodeOf(ann), 1008);
}

TEST_F(RelayServerTest, ASlowReaderIsCutOffWithoutStallingOtherRooms) {
    relay::Limits limits;
    // The PC's own rate limit is lifted so that the queue limit of 64 KiB, not the rate, is what
    // trips.
    limits.hostRate = limits.hostBurst = 1e9;
    Start(limits, 64 * 1024);
    WebSocketClient host, slow, otherHost, otherPhone;
    ASSERT_TRUE(host.Open(Port(), HostTarget(Room('8'))));
    ASSERT_TRUE(slow.Open(Port(), PhoneTarget(Room('8'))));  // never reads
    ASSERT_EQ(host.NextText(), "{\"o\":1}");
    ASSERT_TRUE(otherHost.Open(Port(), HostTarget(Room('9'))));
    ASSERT_TRUE(otherPhone.Open(Port(), PhoneTarget(Room('9'))));
    // The other room's phone is announced as 2 after the slow phone's 1, so phone ids count across
    // rooms.
    ASSERT_EQ(otherHost.NextText(), "{\"o\":2}");

    const std::string message = "{\"m\":1,\"d\":\"" + std::string(1000, 'z') + "\"}";
    bool cut = false;
    for (int round = 0; round < 400 && !cut; ++round) {
        std::string many;
        // Each round queues about 100 KB for a phone that never reads. Rounds repeat because
        // socket buffers absorb some of it before the relay's own queue fills.
        for (int i = 0; i < 100; ++i) many += util::EncodeMaskedWebSocketFrame(util::wsop::Text, message);
        host.SendRaw(many);
        // The other room answers at once all along.
        otherPhone.SendText(std::to_string(round));
        // The other room answers within the same round every time, so one full queue does not hold
        // up the rest of the relay.
        ASSERT_EQ(otherHost.NextText(), "{\"m\":2,\"d\":\"" + std::to_string(round) + "\"}");
        util::WebSocketFrame frame;
        // A short receive, so the loop does not block when nothing has come back yet.
        if (host.Receive(frame, 1)) cut = frame.payload == "{\"c\":1}";
    }
    // If the {"c":1} was not seen inside the loop, it must be the PC's next text.
    EXPECT_TRUE(cut || host.NextText() == "{\"c\":1}") << "the slow phone is cut off and the PC told";

    host.Close();
    slow.Close();
    otherHost.Close();
    otherPhone.Close();
    EXPECT_TRUE(RoomsBackToZero());
}

// With maxRooms 3, a fourth room's PC is closed with 4004. Once one room is freed, room d can
// open.
TEST_F(RelayServerTest, TheCapOnRoomsHoldsAndFreedRoomsCountAgain) {
    relay::Limits limits;
    limits.maxRooms = 3;
    Start(limits);
    std::vector<std::unique_ptr<WebSocketClient>> hosts;
    for (char c : std::string("abc")) {
        hosts.push_back(std::make_unique<WebSocketClient>());
        ASSERT_TRUE(hosts.back()->Open(Port(), HostTarget(Room(c))));
    }
    WebSocketClient extra;
    ASSERT_TRUE(extra.Open(Port(), HostTarget(Room('d'))));
    EXPECT_EQ(CloseCodeOf(extra), 4004);
    hosts[0]->Close();
    // The server handles the close asynchronously, so the count is polled before retrying.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return relayProcess->Server().RoomCount() == 2; }));
    WebSocketClient again;
    ASSERT_TRUE(again.Open(Port(), HostTarget(Room('d'))));
    EXPECT_FALSE(again.ClosedByServer(300));
}

TEST_F(RelayServerTest, APcWithoutTheRoomsHostKeyIsRefusedWithACodeOfItsOwn) {
    const std::string room = Room('5');
    // The key header holds 64 lower-case hex characters. The thief's key differs, and it is
    // refused with 4005 while the room's PC stays connected.
    const std::string keyLine = "Tessaron-Host-Key: " + std::string(64, 'e') + "\r\n";
    WebSocketClient pc, ann, thief, back;
    ASSERT_TRUE(pc.Open(Port(), HostTarget(room), keyLine));
    ASSERT_TRUE(ann.Open(Port(), PhoneTarget(room)));
    EXPECT_EQ(pc.NextText(), "{\"o\":1}");
    ASSERT_TRUE(thief.Open(Port(), HostTarget(room), "Tessaron-Host-Key: " + std::string(64, 'f') + "\r\n"));
    EXPECT_EQ(CloseCodeOf(thief), 4005);
    // The PC and its phone go on as if nothing happened; the thief heard nothing of them.
    ann.SendText("1");
    EXPECT_EQ(pc.NextText(), "{\"m\":1,\"d\":\"1\"}");
    // The PC itself, on a new connection, still takes its room over.
    ASSERT_TRUE(back.Open(Port(), HostTarget(room), keyLine));
    // The same key on a new connection takes over as any second PC does: 4000 for the old PC, 4001
    // for its phone.
    EXPECT_EQ(CloseCodeOf(pc), 4000);
    EXPECT_EQ(CloseCodeOf(ann), 4001);

    // A key that is not a SHA-256 text is refused before the upgrade.
    const std::string answer = testsupport::HttpExchange(
        Port(), "GET " + HostTarget(room) +
                    " HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Tessaron-Host-Key: EEEE\r\n\r\n");
    // rfind from position 0 is a starts-with check: the 400 comes before any upgrade.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
}

TEST_F(RelayServerTest, BehindAProxyEachClientAddressHasItsOwnShare) {
    relay::Limits limits;
    limits.connectionsPerAddress = 2;
    // With X-Real-IP set, the address in that header counts against connectionsPerAddress, not the
    // proxy's socket address.
    Start(limits, 256 * 1024, "X-Real-IP");
    const std::string flooder = "X-Real-IP: 203.0.113.5\r\n";
    WebSocketClient first, second, third, other;
    ASSERT_TRUE(first.Open(Port(), PhoneTarget(Room('6')), flooder));
    ASSERT_TRUE(second.Open(Port(), PhoneTarget(Room('7')), flooder));
    ASSERT_TRUE(third.Open(Port(), PhoneTarget(Room('8')), flooder));
    // The third connection from the same header address goes over the share of 2 and is closed
    // with 4006.
    EXPECT_EQ(CloseCodeOf(third), 4006);
    // A different address in the header still gets in, and into the very room the third was
    // refused.
    ASSERT_TRUE(other.Open(Port(), PhoneTarget(Room('8')), "X-Real-IP: 203.0.113.6\r\n"));
    EXPECT_FALSE(other.ClosedByServer(300));
}

TEST(RelayAddresses, AnIpv6ClientCountsByItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.5", "203.0.113.5"},
        {"::ffff:203.0.113.5", "203.0.113.5"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"not an address", ""},
    };
    // IPv4 addresses, including IPv4-mapped IPv6, count as themselves. IPv6 addresses are grouped
    // by their first 64 bits, and text that is not an address maps to an empty share.
    for (const auto& [address, share] : cases) EXPECT_EQ(relay::AddressShare(address), share) << address;
}

}  // namespace
