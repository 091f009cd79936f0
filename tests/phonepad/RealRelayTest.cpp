// The program's pad server and relay thread against the real relay program on 127.0.0.1, with
// phones joining through the relay's phone endpoint: slots and buttons, texts across the
// WebSocket length boundaries both ways, leaving and being kicked, and the relay going away and
// coming back. Each test runs in a process of its own, where this is the pad server's first start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "phonepad/Relay.h"
#include "tests/phonepad/PadFixture.h"
#include "tests/server/relay/RelayFixture.h"
#include "tests/support/HostProgram.h"

namespace {

// The relay program on a fixed loopback port, so that it can be stopped and started again
// where the PC keeps looking for it.
class RelayProgram {
public:
    RelayProgram()
        : port_(testsupport::FreeLoopbackPort()), log_(testsupport::MakeTempDir() + "/relay.log") {}

    bool Start() {
        if (!program_.Start({RELAY_PROGRAM, "--port", std::to_string(port_)}, log_)) return false;
        return testsupport::WaitUntil([this] {
                   testsupport::WebSocketClient probe;
                   return probe.Connect(port_) || program_.Ended();
               }) &&
               !program_.Ended();
    }
    void Stop(testsupport::HostProgram::Ending how) { program_.Stop(how); }
    uint16_t Port() const { return port_; }
    std::string Log() const { return testsupport::ReadBytes(log_); }

private:
    uint16_t port_;
    std::string log_;
    testsupport::HostProgram program_;
};

// The relay thread's pauses, recorded instead of waited (a short real pause keeps a relay that
// is down from being hammered). A test can hold the thread in a pause, so that phones are in
// the room before the PC; the thread ends once the test is over.
struct RelayWaits {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> asked;
    bool held = false;
    bool blocked = false;
    bool over = false;

    bool Wait(int milliseconds) {
        {
            std::unique_lock<std::mutex> hold(lock);
            asked.push_back(milliseconds);
            blocked = true;
            changed.notify_all();
            changed.wait(hold, [this] { return !held || over; });
            blocked = false;
            if (over) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
    std::vector<int> Asked() {
        std::lock_guard<std::mutex> hold(lock);
        return asked;
    }
    // Holds the thread in its next pause; true once it is there.
    bool Hold() {
        std::unique_lock<std::mutex> hold(lock);
        held = true;
        return changed.wait_for(hold, std::chrono::seconds(30), [this] { return blocked; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock);
        held = false;
        changed.notify_all();
    }
    void End() {
        std::lock_guard<std::mutex> hold(lock);
        over = true;
        changed.notify_all();
    }
};

RelayWaits& Waits() {
    static auto* waits = new RelayWaits();  // the relay thread may still ask at exit
    return *waits;
}

// Polls until done() holds; false when it still does not after ms. For changes that must come
// promptly: the pad server's own 30 s silence time-out would end a forgotten pipe much later.
bool Within(int ms, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Room() {
    return phonepad::RelayRoom(phonepad::RoomKey());
}

std::string SlotAnswer(int slot, const std::string& name) {
    return "{\"slot\":" + std::to_string(slot) + ",\"name\":\"" + name + "\"}";
}

// A hello of exactly size bytes (padded with white space inside the object).
std::string HelloOfSize(const std::string& name, size_t size) {
    std::string hello = "{\"hello\":\"" + name + "\"";
    hello.append(size - hello.size() - 1, ' ');
    return hello + "}";
}

// A phone on the relay's phone endpoint, greeted by the PC's pad server through the relay.
struct RelayedPhone : testsupport::WebSocketClient {
    bool Join(uint16_t relayPort) {
        return Open(relayPort, relaytest::PhoneTarget(Room())) && NextText(5000).starts_with("{\"mac\":");
    }
    std::string Hello(const std::string& helloJson) {
        SendText(helloJson);
        return NextText(5000);
    }
};

class RealRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.Start()) << relay_.Log();
        padtest::PreparePage();
        unsetenv("TESSARON_NO_RELAY");
        setenv("TESSARON_RELAY",
               ("http://127.0.0.1:" + std::to_string(relay_.Port()) + "/relay/host?room=").c_str(), 1);
        phonepad::testing::SetRelayWait([](int milliseconds) { return Waits().Wait(milliseconds); });
        ASSERT_TRUE(phonepad::Start());
        padtest::ClearSlots();
    }
    void TearDown() override {
        Waits().End();
        if (HasFailure()) std::printf("relay log:\n%s", relay_.Log().c_str());
    }

    // A phone joined through the relay and placed in the slot it expects.
    std::unique_ptr<RelayedPhone> JoinInSlot(int slot, const std::string& name, const std::string& id) {
        auto phone = std::make_unique<RelayedPhone>();
        EXPECT_TRUE(phone->Join(relay_.Port())) << name;
        EXPECT_EQ(phone->Hello("{\"hello\":\"" + name + "\",\"id\":\"" + id + "\"}"), SlotAnswer(slot, name));
        return phone;
    }

    RelayProgram relay_;
};

TEST_F(RealRelay, RelayedPhoneTakesASlotAndItsButtonsArrive) {
    auto ann = JoinInSlot(0, "Ann", "a");
    auto bo = JoinInSlot(1, "Bo", "b");
    EXPECT_TRUE(phonepad::SlotTaken(0));
    EXPECT_TRUE(phonepad::SlotTaken(1));
    ann->SendText("256");
    bo->SendText("3");
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(0) == 256; }));
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(1) == 3; }));
    EXPECT_EQ(phonepad::SlotLabel(0), "Ann");
}

// Anyone can read the room's name in a phone's page; only this PC holds the secret behind its
// host key, so another "PC" in the room is refused and the phones stay with this one.
TEST_F(RealRelay, AnotherPcInTheRoomIsRefusedAndThePhonesStay) {
    auto ann = JoinInSlot(0, "Ann", "a");
    for (const std::string& keyLine :
         {std::string(), "Tessaron-Host-Key: " + std::string(64, '0') + "\r\n"}) {
        testsupport::WebSocketClient intruder;
        ASSERT_TRUE(intruder.Open(relay_.Port(), relaytest::HostTarget(Room()), keyLine));
        EXPECT_EQ(relaytest::CloseCodeOf(intruder), 4005);
    }
    ann->SendText("256");
    EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(0) == 256; }));
    EXPECT_FALSE(ann->ClosedByServer(300));
    EXPECT_NE(relay_.Log().find("refused a PC without its key"), std::string::npos);
}

// 125 bytes fit a frame's short length, 126 need the extended one: on every hop (phone to
// relay, relay to PC, pipe into the pad server and back) the text must still arrive whole.
TEST_F(RealRelay, TextsOf125And126BytesArriveWholeBothWays) {
    auto phone = JoinInSlot(0, "Ann", "a");
    for (size_t size : {125u, 126u, 1024u}) {
        SCOPED_TRACE(size);
        const std::string name = "N" + std::to_string(size);
        EXPECT_EQ(phone->Hello(HelloOfSize(name, size)), SlotAnswer(0, name));
    }

    // Back to a phone: the list a phone gets when every slot is taken grows with the names in
    // it, 94 bytes plus the names.
    std::vector<std::unique_ptr<RelayedPhone>> holders;
    holders.push_back(std::move(phone));
    EXPECT_EQ(holders[0]->Hello("{\"hello\":\"Anna-Lee\"}"), SlotAnswer(0, "Anna-Lee"));
    holders.push_back(JoinInSlot(1, "Bo-Marie", "b"));
    holders.push_back(JoinInSlot(2, "Cy-Ellen", "c"));
    holders.push_back(JoinInSlot(3, "Di-Anne", "d"));
    RelayedPhone late;
    ASSERT_TRUE(late.Join(relay_.Port()));
    const std::string full125 =
        "{\"full\":[{\"slot\":0,\"name\":\"Anna-Lee\"},{\"slot\":1,\"name\":\"Bo-Marie\"},"
        "{\"slot\":2,\"name\":\"Cy-Ellen\"},{\"slot\":3,\"name\":\"Di-Anne\"}]}";
    ASSERT_EQ(full125.size(), 125u);
    EXPECT_EQ(late.Hello("{\"hello\":\"Late\"}"), full125);
    EXPECT_EQ(holders[3]->Hello("{\"hello\":\"Di-Annes\"}"), SlotAnswer(3, "Di-Annes"));
    const std::string full126 =
        "{\"full\":[{\"slot\":0,\"name\":\"Anna-Lee\"},{\"slot\":1,\"name\":\"Bo-Marie\"},"
        "{\"slot\":2,\"name\":\"Cy-Ellen\"},{\"slot\":3,\"name\":\"Di-Annes\"}]}";
    ASSERT_EQ(full126.size(), 126u);
    EXPECT_EQ(late.Hello("{\"hello\":\"Late\"}"), full126);
}

TEST_F(RealRelay, PhoneLeavingKeepsItsSlotForItsReturn) {
    auto ann = JoinInSlot(0, "Ann", "a");
    auto bo = JoinInSlot(1, "Bo", "b");
    ann->Close();
    EXPECT_TRUE(Within(5000, [] { return phonepad::SlotLabel(0) == "Ann (reconnecting…)"; }));
    EXPECT_TRUE(phonepad::SlotTaken(0));
    EXPECT_EQ(phonepad::SlotLabel(1), "Bo");

    // Another phone does not get the reserved slot; Ann coming back with her id does.
    auto cy = JoinInSlot(2, "Cy", "c");
    ann = JoinInSlot(0, "Ann", "a");
    EXPECT_EQ(phonepad::SlotLabel(0), "Ann");
}

TEST_F(RealRelay, KickedRelayedPhoneGetsTheKickedTextThenAClose) {
    struct Case {
        const char* how;
        bool byPhone;  // a fifth phone takes the slot, else the user frees it at the PC
        const char* kickedText;
    };
    const Case cases[] = {
        {"freed at the PC", false, "{\"kicked\":\"\"}"},
        {"taken by a phone", true, "{\"kicked\":\"Eve\"}"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.how);
        padtest::ClearSlots();
        std::vector<std::unique_ptr<RelayedPhone>> phones;
        const char* names[] = {"Ann", "Bo", "Cy", "Di"};
        for (int slot = 0; slot < phonepad::kSlotCount; ++slot)
            phones.push_back(JoinInSlot(slot, names[slot], std::string(each.how) + names[slot]));
        RelayedPhone eve;
        if (each.byPhone) {
            ASSERT_TRUE(eve.Join(relay_.Port()));
            EXPECT_EQ(eve.Hello("{\"hello\":\"Eve\",\"kick\":1}"), SlotAnswer(1, "Eve"));
        } else {
            phonepad::Disconnect(1);
        }
        EXPECT_EQ(phones[1]->NextText(5000), each.kickedText);
        EXPECT_EQ(relaytest::CloseCodeOf(*phones[1]), 1000);
        // The phone answers the close, as browsers do; then the relay hangs up.
        phones[1]->SendFrame(util::wsop::Close, std::string("\x03\xe8", 2));
        EXPECT_TRUE(phones[1]->ClosedByServer());
        // The others play on.
        phones[2]->SendText("16");
        EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(2) == 16; }));
    }
}

// The relay going away ends the PC's session: its relayed phones keep their slots while the PC
// looks for the relay again, and when it is back they play on where they were. A clean stop
// tells the PC and the phones so (1001, "going away"), and the PC tries again at once; after a
// killed process it tries again soon. Then, while the relay is down, the pause doubles.
TEST_F(RealRelay, RelayStoppingReservesTheSlotsAndThePcComesBack) {
    auto ann = JoinInSlot(0, "Ann", "a");
    auto bo = JoinInSlot(1, "Bo", "b");
    using Ending = testsupport::HostProgram::Ending;
    const struct {
        Ending how;
        std::vector<int> waits;
    } cases[] = {
        {Ending::Term, {0, 2000, 4000}},
        {Ending::Kill, {2000, 4000, 8000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how == Ending::Term ? "SIGTERM" : "SIGKILL");
        const size_t waitsBefore = Waits().Asked().size();
        const auto stopping = std::chrono::steady_clock::now();
        std::thread stopper([&] { relay_.Stop(c.how); });
        if (c.how == Ending::Term) {
            // The phones answer the close, as browsers do, and the relay ends without waiting
            // out its time for them.
            for (RelayedPhone* phone : {ann.get(), bo.get()}) {
                EXPECT_EQ(relaytest::CloseCodeOf(*phone), 1001);
                phone->SendFrame(util::wsop::Close, util::WebSocketClosePayload(1001));
            }
        }
        EXPECT_TRUE(ann->ClosedByServer(5000));
        EXPECT_TRUE(bo->ClosedByServer(5000));
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
        EXPECT_TRUE(Within(5000, [] {
            return phonepad::SlotLabel(0) == "Ann (reconnecting…)" &&
                   phonepad::SlotLabel(1) == "Bo (reconnecting…)";
        }));
        EXPECT_TRUE(phonepad::SlotTaken(0));
        EXPECT_TRUE(phonepad::SlotTaken(1));

        ASSERT_TRUE(testsupport::WaitUntil([&] { return Waits().Asked().size() >= waitsBefore + 3; }));
        const std::vector<int> asked = Waits().Asked();
        EXPECT_EQ(std::vector<int>(asked.begin() + waitsBefore, asked.begin() + waitsBefore + 3), c.waits);

        // The phones come back first and say hello at once; the relay keeps their texts until
        // the PC arrives, and the PC must take each open before that phone's hello.
        ASSERT_TRUE(Waits().Hold());
        ASSERT_TRUE(relay_.Start()) << relay_.Log();
        ann = std::make_unique<RelayedPhone>();
        bo = std::make_unique<RelayedPhone>();
        ASSERT_TRUE(ann->Open(relay_.Port(), relaytest::PhoneTarget(Room())));
        ASSERT_TRUE(bo->Open(relay_.Port(), relaytest::PhoneTarget(Room())));
        ann->SendText("{\"hello\":\"Ann\",\"id\":\"a\"}");
        bo->SendText("{\"hello\":\"Bo\",\"id\":\"b\"}");
        ASSERT_TRUE(ann->Sync());
        ASSERT_TRUE(bo->Sync());
        Waits().Release();
        EXPECT_TRUE(ann->NextText(5000).starts_with("{\"mac\":"));
        EXPECT_EQ(ann->NextText(5000), SlotAnswer(0, "Ann"));
        EXPECT_TRUE(bo->NextText(5000).starts_with("{\"mac\":"));
        EXPECT_EQ(bo->NextText(5000), SlotAnswer(1, "Bo"));
        bo->SendText("512");
        EXPECT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotButtons(1) == 512; }));
    }
}

}  // namespace
