// The PC's side of the relay against a scripted relay on 127.0.0.1: the relay thread and its
// retry schedule, one session's messages both ways, the pipes into the real pad server, the
// limits, and TLS with a certificate the test makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "phonepad/Relay.h"
#include "platform/System.h"
#include "tests/phonepad/PadFixture.h"
#include "tests/phonepad/ScriptedRelay.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace {

using relaytest::RelayHost;
using relaytest::ScriptedRelay;

std::string Id(int64_t id) {
    return std::to_string(id);
}

// What the relay sends for a phone's text, and what it must get back for a text to a phone.
std::string FromPhone(int64_t id, const std::string& text) {
    return "{\"m\":" + Id(id) + ",\"d\":" + util::JsonQuote(text) + "}";
}
std::string ToPhone(int64_t id, const std::string& text) {
    return FromPhone(id, text);
}

// A hello of exactly size bytes (padded with white space inside the object).
std::string HelloOfSize(const std::string& name, size_t size) {
    std::string hello = "{\"hello\":\"" + name + "\"";
    hello.append(size - hello.size() - 1, ' ');
    return hello + "}";
}

// A pad server on loopback (no relay thread) and one relay session run on a thread of the test.
class RelaySessionTest : public padtest::PadServer {
protected:
    void StartSession(const std::string& url = "") {
        setenv("TESSARON_RELAY", (url.empty() ? relay_.Url() : url).c_str(), 1);
        const std::string room = phonepad::RelayRoom(phonepad::RoomKey());
        session_ = std::async(std::launch::async, [room] { return phonepad::RelaySession(room); });
        host_ = relay_.NextHost();
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override {
        if (host_) host_->Close();
        if (session_.valid()) {
            EXPECT_EQ(session_.get(), phonepad::RelayEnd::Ended);
        }
        unsetenv("TESSARON_RELAY");
    }
    // Opens a relayed phone; true when the pad server's greeting came back through the relay.
    bool OpenPhone(int64_t id) {
        host_->Send("{\"o\":" + Id(id) + "}");
        return host_->NextText().starts_with("{\"m\":" + Id(id) + ",\"d\":\"{\\\"mac\\\":");
    }
    // Sends a phone's text and returns the next message the relay gets.
    std::string Say(int64_t id, const std::string& text) {
        host_->Send(FromPhone(id, text));
        return host_->NextText();
    }
    static std::string SlotAnswer(int64_t id, int slot, const std::string& name) {
        return ToPhone(id, "{\"slot\":" + std::to_string(slot) + ",\"name\":\"" + name + "\"}");
    }

    ScriptedRelay relay_{{}};
    std::unique_ptr<RelayHost> host_;
    std::future<phonepad::RelayEnd> session_;
};

TEST_F(RelaySessionTest, PhoneOpensSpeaksAndCloses) {
    StartSession();
    ASSERT_TRUE(OpenPhone(7));
    EXPECT_EQ(Say(7, "{\"hello\":\"Ann\",\"id\":\"p7\"}"), SlotAnswer(7, 0, "Ann"));
    host_->Send(FromPhone(7, "256"));
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(0) == 256; }));

    // The relay's close ends the pipe: the slot waits for the phone, and the relay is not told
    // back (the next thing it gets is the greeting of another phone).
    host_->Send("{\"c\":7}");
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Ann (reconnecting…)"; }));
    ASSERT_TRUE(OpenPhone(8));
    EXPECT_EQ(Say(8, "{\"hello\":\"Bo\",\"id\":\"p8\"}"), SlotAnswer(8, 1, "Bo"));
}

TEST_F(RelaySessionTest, SecondOpenOfAnIdReplacesItsPipeSilently) {
    StartSession();
    ASSERT_TRUE(OpenPhone(7));
    EXPECT_EQ(Say(7, "{\"hello\":\"Ann\",\"id\":\"p7\"}"), SlotAnswer(7, 0, "Ann"));
    // The old pipe's end sends no close: the relay's next message is the new pipe's greeting.
    ASSERT_TRUE(OpenPhone(7));
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Ann (reconnecting…)"; }));
    EXPECT_EQ(Say(7, "{\"hello\":\"Ann\",\"id\":\"p7\"}"), SlotAnswer(7, 0, "Ann"));
}

TEST_F(RelaySessionTest, TextsUpTo1024BytesReachThePipeOthersAreDropped) {
    StartSession();
    ASSERT_TRUE(OpenPhone(7));
    // Each delivered hello renames the slot, so the answer tells which one got through.
    for (size_t size : {125u, 126u, 1024u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Say(7, HelloOfSize("N" + std::to_string(size), size)),
                  SlotAnswer(7, 0, "N" + std::to_string(size)));
    }
    const std::string dropped[] = {
        FromPhone(7, HelloOfSize("Long", 1025)),
        FromPhone(99, "{\"hello\":\"Nobody\"}"),  // no pipe for this id
        "{\"m\":\"7\",\"d\":\"{\\\"hello\\\":\\\"Str\\\"}\"}",
        "{\"m\":7,\"d\":5}",
        "{\"m\":7,\"d\":\"{\\\"hello\\\":\\\"Cut\\\"}\"",  // not JSON
        "[7]",
        "{\"x\":7}",
    };
    for (const std::string& message : dropped) host_->Send(message);
    EXPECT_EQ(Say(7, "{\"hello\":\"Last\"}"), SlotAnswer(7, 0, "Last"));
}

TEST_F(RelaySessionTest, FragmentsJoinAndAMessageOver65536BytesEndsTheSession) {
    StartSession();
    host_->Send("{\"o\"", false);
    host_->SendFrame(util::wsop::Continuation, ":", false);
    host_->SendFrame(util::wsop::Continuation, "7}");
    EXPECT_TRUE(host_->NextText().starts_with("{\"m\":7,\"d\":\"{\\\"mac\\\":"));

    host_->Send(std::string(65536, ' '));  // at the cap: read, found to be no message, ignored
    ASSERT_TRUE(OpenPhone(8));
    host_->Send(std::string(40000, ' '), false);
    host_->SendFrame(util::wsop::Continuation, std::string(25537, ' '));
    EXPECT_TRUE(host_->EndedByPc());
    EXPECT_EQ(session_.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(RelaySessionTest, KickedRelayedPhoneGetsTheKickedTextThenAClose) {
    StartSession();
    ASSERT_TRUE(OpenPhone(7));
    EXPECT_EQ(Say(7, "{\"hello\":\"Ann\"}"), SlotAnswer(7, 0, "Ann"));
    phonepad::Disconnect(0);
    EXPECT_EQ(host_->NextText(), ToPhone(7, "{\"kicked\":\"\"}"));
    EXPECT_EQ(host_->NextText(), "{\"c\":7}");
}

TEST_F(RelaySessionTest, SessionEndLeavesRelayedPhonesSlotsReserved) {
    StartSession();
    ASSERT_TRUE(OpenPhone(7));
    ASSERT_TRUE(OpenPhone(8));
    EXPECT_EQ(Say(7, "{\"hello\":\"Ann\",\"id\":\"a\"}"), SlotAnswer(7, 0, "Ann"));
    EXPECT_EQ(Say(8, "{\"hello\":\"Bo\",\"id\":\"b\"}"), SlotAnswer(8, 1, "Bo"));
    host_->Close();
    ASSERT_EQ(session_.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(testsupport::WaitUntil([] {
        return phonepad::SlotLabel(0) == "Ann (reconnecting…)" &&
               phonepad::SlotLabel(1) == "Bo (reconnecting…)";
    }));
    EXPECT_TRUE(phonepad::SlotTaken(0));
    EXPECT_TRUE(phonepad::SlotTaken(1));
}

TEST_F(RelaySessionTest, KeepAliveEveryIntervalWhileIdle) {
    phonepad::testing::SetKeepAliveInterval(100);
    StartSession();
    EXPECT_EQ(host_->NextText(1000), "{}");
    EXPECT_EQ(host_->NextText(1000), "{}");
}

TEST_F(RelaySessionTest, RelayRefusingTheUpgradeIsAFailedAttempt) {
    ScriptedRelay refusing({"200", "404"});
    setenv("TESSARON_RELAY", refusing.Url().c_str(), 1);
    EXPECT_EQ(phonepad::RelaySession("room"), phonepad::RelayEnd::Failed);
    EXPECT_EQ(phonepad::RelaySession("room"), phonepad::RelayEnd::Failed);
    setenv("TESSARON_RELAY", "ftp://127.0.0.1/relay/host?room=", 1);
    EXPECT_EQ(phonepad::RelaySession("room"), phonepad::RelayEnd::Failed);
    EXPECT_EQ(refusing.Heads().size(), 2u);
}

TEST_F(RelaySessionTest, ThePcProvesItsRoomWithTheHashOfASecretKeptPrivately) {
    StartSession();
    host_->Close();
    EXPECT_EQ(session_.get(), phonepad::RelayEnd::Ended);
    const std::string secret = testsupport::ReadBytes(phonepad::RelaySecretPath());
    ASSERT_GE(secret.size(), 32u);
#ifndef _WIN32
    // On Windows the storage folder in the user's own profile is what keeps others out.
    struct stat info {};
    ASSERT_EQ(stat(phonepad::RelaySecretPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    const std::string keyLine =
        "\r\nTessaron-Host-Key: " + util::Sha256Hex(secret.data(), static_cast<int>(secret.size())) + "\r\n";
    ASSERT_EQ(relay_.Heads().size(), 1u);
    EXPECT_NE(relay_.Heads()[0].find(keyLine), std::string::npos) << relay_.Heads()[0];
    EXPECT_EQ(relay_.Heads()[0].find(secret), std::string::npos);
    // The same key on every session, so the PC gets its room back after a network change.
    StartSession();
    ASSERT_EQ(relay_.Heads().size(), 2u);
    EXPECT_NE(relay_.Heads()[1].find(keyLine), std::string::npos);
}

// The relay's close status sets how the PC comes back: a refusal waits as after a failure, the
// relay going away is followed at once, any other end soon.
TEST_F(RelaySessionTest, TheRelaysCloseStatusSetsHowThePcComesBack) {
    ScriptedRelay relay({});
    setenv("TESSARON_RELAY", relay.Url().c_str(), 1);
    const struct {
        uint16_t code;
        phonepad::RelayEnd end;
    } cases[] = {
        {4005, phonepad::RelayEnd::Failed},    {4006, phonepad::RelayEnd::Failed},
        {4000, phonepad::RelayEnd::Ended},     {1000, phonepad::RelayEnd::Ended},
        {1001, phonepad::RelayEnd::GoingAway},
    };
    for (const auto& c : cases) {
        auto session = std::async(std::launch::async, [] { return phonepad::RelaySession("room"); });
        auto host = relay.NextHost();
        ASSERT_NE(host, nullptr);
        host->SendFrame(util::wsop::Close, util::WebSocketClosePayload(c.code));
        EXPECT_EQ(session.get(), c.end) << c.code;
    }
}

#ifdef SCRIPTED_RELAY_TLS
// The relay's certificate is checked against the trust store and the host name before any
// request leaves the PC.
TEST_F(RelaySessionTest, TlsNeedsATrustedCertificateForTheHostName) {
    const std::string dir = testsupport::MakeTempDir();
    const relaytest::Certificates certificates =
        relaytest::MakeCertificates(dir, {{"localhost"}, {"relay.example"}});
    ScriptedRelay secure({}, "101", &certificates.servers[0]);
    ScriptedRelay otherName({}, "101", &certificates.servers[1]);
    struct Refusal {
        const char* why;
        const char* caFile;  // for SSL_CERT_FILE; null: the system's store
        ScriptedRelay& server;
        std::string url;
    };
    const Refusal refusals[] = {
        {"issuer not trusted", nullptr, secure, secure.Url("wss", "localhost")},
        {"issued for another name", certificates.caFile.c_str(), otherName,
         otherName.Url("wss", "localhost")},
        {"issued for a name, asked for an address", certificates.caFile.c_str(), secure,
         secure.Url("wss", "127.0.0.1")},
    };
    for (const Refusal& each : refusals) {
        SCOPED_TRACE(each.why);
        if (each.caFile)
            setenv("SSL_CERT_FILE", each.caFile, 1);
        else
            unsetenv("SSL_CERT_FILE");
        setenv("TESSARON_RELAY", each.url.c_str(), 1);
        auto session = std::async(std::launch::async, [] { return phonepad::RelaySession("room"); });
        // A session that was let in is ended, so a failure shows as one and not as a hang.
        if (session.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the relay was reached";
            if (auto host = each.server.NextHost()) host->Close();
        }
        EXPECT_EQ(session.get(), phonepad::RelayEnd::Failed);
    }
    EXPECT_GE(secure.Connections() + otherName.Connections(), 3);
    EXPECT_TRUE(secure.Heads().empty());
    EXPECT_TRUE(otherName.Heads().empty());

    // Trusted, and for the name asked for: the session runs, messages cross both ways.
    setenv("SSL_CERT_FILE", certificates.caFile.c_str(), 1);
    const std::string room = phonepad::RelayRoom(phonepad::RoomKey());
    setenv("TESSARON_RELAY", secure.Url("https", "localhost").c_str(), 1);
    auto session = std::async(std::launch::async, [room] { return phonepad::RelaySession(room); });
    auto host = secure.NextHost();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->Head().starts_with("GET /relay/host?room=" + room + " HTTP/1.1\r\n"));
    host->Send("{\"o\":5}");
    EXPECT_TRUE(host->NextText().starts_with("{\"m\":5,\"d\":\"{\\\"mac\\\":"));
    host->Send(FromPhone(5, "{\"hello\":\"Tls\"}"));
    EXPECT_EQ(host->NextText(), SlotAnswer(5, 0, "Tls"));
    host->Close();
    EXPECT_EQ(session.get(), phonepad::RelayEnd::Ended);
    unsetenv("SSL_CERT_FILE");
    testsupport::RemoveTree(dir);
}
#endif

// The relay thread, as the pad server starts it. Each test runs in a process of its own, where
// this is the server's first start.
TEST(RelayThread, StartOpensASessionInTheKeysRoom) {
    padtest::PreparePage();
    unsetenv("TESSARON_NO_RELAY");
    ScriptedRelay relay({});
    setenv("TESSARON_RELAY", relay.Url().c_str(), 1);
    ASSERT_TRUE(phonepad::Start());
    auto host = relay.NextHost();
    ASSERT_NE(host, nullptr);

    const std::string key = phonepad::RoomKey();
    const std::string room = phonepad::RelayRoom(key);
    EXPECT_EQ(room.size(), 64u);
    EXPECT_EQ(room.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(host->Head().find(key), std::string::npos);
    EXPECT_TRUE(host->Head().starts_with("GET /relay/host?room=" + room + " HTTP/1.1\r\n"));
    EXPECT_NE(host->Head().find("\r\nHost: 127.0.0.1:" + std::to_string(relay.Port()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(host->Head().find("\r\nUser-Agent: Tessaron (" + std::string(platform::kSystemName) + ")\r\n"),
              std::string::npos);

    host->Send("{\"o\":1}");
    EXPECT_TRUE(host->NextText().starts_with("{\"m\":1,\"d\":\"{\\\"mac\\\":"));
    host->Send(FromPhone(1, "{\"hello\":\"Far\"}"));
    EXPECT_EQ(host->NextText(), ToPhone(1, "{\"slot\":0,\"name\":\"Far\"}"));
}

TEST(RelayThread, NoRelaySettingMakesNoConnection) {
    padtest::PreparePage();  // sets TESSARON_NO_RELAY
    ScriptedRelay relay({});
    setenv("TESSARON_RELAY", relay.Url().c_str(), 1);
    ASSERT_TRUE(phonepad::Start());
    padtest::Phone phone;
    ASSERT_TRUE(phone.Join());
    EXPECT_EQ(phone.Hello("{\"hello\":\"Near\"}"), "{\"slot\":0,\"name\":\"Near\"}");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(relay.Connections(), 0);
}

TEST(RelayThread, RetriesDoubleUpToAMinuteAndComeBackSoonAfterASession) {
    padtest::PreparePage();
    unsetenv("TESSARON_NO_RELAY");
    // Seven refusals, an established session, then refusals again.
    ScriptedRelay relay({"200", "200", "200", "200", "200", "200", "200", "101"}, "200");
    setenv("TESSARON_RELAY", relay.Url().c_str(), 1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> waits;
    phonepad::testing::SetRelayWait([&](int milliseconds) {
        std::lock_guard<std::mutex> hold(lock);
        waits.push_back(milliseconds);
        changed.notify_all();
        return waits.size() < 10;
    });
    ASSERT_TRUE(phonepad::Start());
    auto host = relay.NextHost();
    ASSERT_NE(host, nullptr);
    host->Close();
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return waits.size() == 10; }));
    EXPECT_EQ(waits, (std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 2000, 4000, 8000}));
    EXPECT_EQ(relay.Heads().size(), 10u);
}

}  // namespace
