#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

using platform::Socket;

namespace {

// A listener on 127.0.0.1 with one client connected to it and the accepted end.
struct Connected {
    Socket listener = platform::Listen("127.0.0.1", 0, 8);
    Socket client;
    Socket server;

    Connected() {
        client = platform::Connect("127.0.0.1", listener.LocalAddress().port, 2000);
        server = listener.Accept();
    }
};

constexpr auto kHang = std::chrono::seconds(10);  // only guards against a hang

}  // namespace

TEST(Socket, ConnectedPairCarriesBytesBothWaysAndKnowsItsAddresses) {
    Connected pair;
    ASSERT_TRUE(pair.listener.Valid());
    ASSERT_TRUE(pair.client.Valid());
    ASSERT_TRUE(pair.server.Valid());
    EXPECT_TRUE(pair.client.SetNoDelay(true));

    EXPECT_TRUE(pair.client.SendAll("hello"));
    char got[5];
    ASSERT_TRUE(pair.server.ReceiveAll(got, sizeof got));
    EXPECT_EQ(std::string(got, 5), "hello");
    EXPECT_TRUE(pair.server.SendAll(std::string(3, 'x')));
    ASSERT_TRUE(pair.client.ReceiveAll(got, 3));

    platform::SocketAddress listening = pair.listener.LocalAddress();
    EXPECT_EQ(listening.host, "127.0.0.1");
    EXPECT_NE(listening.port, 0);
    EXPECT_EQ(pair.client.PeerAddress().port, listening.port);
    EXPECT_EQ(pair.server.PeerAddress().port, pair.client.LocalAddress().port);
    EXPECT_EQ(pair.server.PeerAddress().host, "127.0.0.1");

    // The peer closing its side reads as 0, and a short read as a failure.
    pair.client.SendAll("ab");
    pair.client.Close();
    EXPECT_FALSE(pair.server.ReceiveAll(got, 3));
    EXPECT_EQ(pair.server.Receive(got, 1), 0);
}

TEST(Socket, ConnectResolvesNamesAndFailsOnAClosedPort) {
    Socket listener = platform::Listen("127.0.0.1", 0, 8);
    uint16_t port = listener.LocalAddress().port;
    // "localhost" may resolve to ::1 first, where nothing listens; the next address is tried.
    EXPECT_TRUE(platform::Connect("localhost", port, 2000).Valid());
    listener.Close();
    EXPECT_FALSE(platform::Connect("127.0.0.1", port, 2000).Valid());
    EXPECT_FALSE(platform::Connect("", port, 2000).Valid());
    EXPECT_FALSE(platform::Listen("not an address", 0, 8).Valid());
}

TEST(Socket, ABoundPortIsRefusedToASecondListener) {
    struct Case {
        const char* first;
        const char* second;
    };
    for (const Case& c :
         {Case{"127.0.0.1", "127.0.0.1"}, Case{"0.0.0.0", "127.0.0.1"}, Case{"127.0.0.1", "0.0.0.0"}}) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        Socket holder = platform::Listen(c.first, 0, 8);
        ASSERT_TRUE(holder.Valid());
        EXPECT_FALSE(platform::Listen(c.second, holder.LocalAddress().port, 8).Valid());
    }
}

TEST(Socket, AServerRestartedAfterClosingConnectionsGetsItsPortBack) {
    Socket listener = platform::Listen("127.0.0.1", 0, 8);
    ASSERT_TRUE(listener.Valid());
    const uint16_t port = listener.LocalAddress().port;
    Socket client = platform::Connect("127.0.0.1", port, 2000);
    Socket served = listener.Accept();
    ASSERT_TRUE(served.Valid());
    // The server closes first, so its side of the connection waits in TIME_WAIT.
    served.Close();
    char byte;
    EXPECT_EQ(client.Receive(&byte, 1), 0);
    client.Close();
    listener.Close();
    EXPECT_TRUE(platform::Listen("127.0.0.1", port, 8).Valid());
}

TEST(Socket, ConnectGivesUpAfterItsTimeOutWhenNoOneAnswers) {
    // A listener that never accepts, with a backlog of 0: once its queue is full the system
    // drops further connection requests unanswered, so a connect can only time out.
    Socket listener = platform::Listen("127.0.0.1", 0, 0);
    uint16_t port = listener.LocalAddress().port;
    std::vector<Socket> queued;
    bool timedOut = false;
    for (int attempt = 0; attempt < 16 && !timedOut; ++attempt) {
        Socket client = platform::Connect("127.0.0.1", port, 200);
        if (client.Valid())
            queued.push_back(std::move(client));
        else
            timedOut = true;
    }
    EXPECT_TRUE(timedOut);
}

TEST(Socket, ReceiveEndsOnItsTimeOut) {
    Connected pair;
    ASSERT_TRUE(pair.server.SetReceiveTimeout(50));
    char byte;
    EXPECT_EQ(pair.server.Receive(&byte, 1), -1);
    // The connection is still usable afterwards.
    pair.client.SendAll("z");
    EXPECT_EQ(pair.server.Receive(&byte, 1), 1);
}

TEST(Socket, ShutdownWakesABlockedAcceptAndABlockedReceive) {
    Connected pair;
    auto accepted = std::async(std::launch::async, [&] { return pair.listener.Accept().Valid(); });
    auto received = std::async(std::launch::async, [&] {
        char byte;
        return pair.server.Receive(&byte, 1);
    });
    // Give both a moment to block; the shutdowns must wake them whenever they come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.listener.Shutdown();
    pair.server.Shutdown();
    ASSERT_EQ(accepted.wait_for(kHang), std::future_status::ready);
    ASSERT_EQ(received.wait_for(kHang), std::future_status::ready);
    EXPECT_FALSE(accepted.get());
    EXPECT_LE(received.get(), 0);
}

TEST(Socket, SendingToAGonePeerFailsWithoutASignal) {
    Connected pair;
    char unread[16] = {};
    pair.client.SendAll(unread, sizeof unread);
    pair.server.Close();  // closing with unread bytes resets the connection
    std::string chunk(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) failed = !pair.client.SendAll(chunk);
    EXPECT_TRUE(failed);
}

TEST(Socket, SendEndsOnItsTimeOutWhenThePeerStopsReading) {
    Connected pair;
    ASSERT_TRUE(pair.client.SetSendTimeout(100));
    // Far more than the socket buffers on both ends hold.
    std::string chunk(1 << 20, 'x');
    bool failed = false;
    for (int i = 0; i < 256 && !failed; ++i) failed = !pair.client.SendAll(chunk);
    EXPECT_TRUE(failed);
}
