// The rooms without sockets: who hears what, ids, the limits, and rooms freed when empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/relay/Rooms.h"

namespace {

using relay::CloseReason;
using relay::Rooms;

struct FakePeer : relay::Peer {
    std::vector<std::string> sent;
    std::optional<CloseReason> closed;
    void Send(std::string text) override { sent.push_back(std::move(text)); }
    void Close(CloseReason reason) override { closed = reason; }
    std::string Last() const { return sent.empty() ? "" : sent.back(); }
};

const std::string kRoom(64, 'a');
const std::string kOther = std::string(63, 'b') + "0";

class RoomsTest : public ::testing::Test {
protected:
    std::vector<std::string> log;
    relay::Limits limits;
    std::unique_ptr<Rooms> rooms;
    void SetUp() override { Make(); }
    void Make() {
        rooms = std::make_unique<Rooms>(limits, [this](const std::string& line) { log.push_back(line); });
    }
};

TEST_F(RoomsTest, HostAndPhonesExchangeTheThreeMessagesBothWays) {
    FakePeer host, ann, bob;
    ASSERT_EQ(rooms->AddHost(kRoom, &host, 0), Rooms::Joined::Ok);
    ASSERT_EQ(rooms->AddPhone(kRoom, &ann, 0), Rooms::Joined::Ok);
    ASSERT_EQ(rooms->AddPhone(kRoom, &bob, 0), Rooms::Joined::Ok);
    ASSERT_EQ(host.sent, (std::vector<std::string>{"{\"o\":1}", "{\"o\":2}"}));

    // A phone's text arrives wrapped, quoted as a JSON string.
    rooms->Text(&ann, "{\"hello\":\"A\\\"n\"}", 0);
    EXPECT_EQ(host.Last(), "{\"m\":1,\"d\":\"{\\\"hello\\\":\\\"A\\\\\\\"n\\\"}\"}");
    // The PC's message for a phone arrives unwrapped, to that phone only.
    rooms->Text(&host, "{\"m\":2,\"d\":\"{\\\"slot\\\":1}\"}", 0);
    EXPECT_EQ(bob.sent, std::vector<std::string>{"{\"slot\":1}"});
    EXPECT_TRUE(ann.sent.empty());

    // A phone leaving is a close for the PC; the PC closing a phone sends nothing back.
    rooms->Left(&ann);
    EXPECT_EQ(host.Last(), "{\"c\":1}");
    const size_t before = host.sent.size();
    rooms->Text(&host, "{\"c\":2}", 0);
    EXPECT_EQ(bob.closed, CloseReason::Normal);
    EXPECT_EQ(host.sent.size(), before);

    // The PC leaving closes the phones it served, and the empty room is gone.
    FakePeer carl;
    rooms->AddPhone(kRoom, &carl, 0);
    rooms->Left(&host);
    EXPECT_EQ(carl.closed, CloseReason::HostLeft);
    EXPECT_EQ(rooms->RoomCount(), 0u);
    EXPECT_EQ(rooms->PeerCount(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"room aaaaaaaa opened", "room aaaaaaaa closed"}));
}

TEST_F(RoomsTest, APhoneWaitsForThePcAndItsFirstTextsFollowTheOpen) {
    FakePeer host, ann, late;
    rooms->AddPhone(kRoom, &ann, 1000);
    rooms->Text(&ann, "{\"hello\":\"Ann\"}", 1000);
    rooms->Text(&ann, "0", 1000);
    rooms->Tick(1000 + limits.hostWaitMs - 1);
    EXPECT_FALSE(ann.closed);
    rooms->AddHost(kRoom, &host, 2000);
    EXPECT_EQ(host.sent,
              (std::vector<std::string>{"{\"o\":1}", "{\"m\":1,\"d\":\"{\\\"hello\\\":\\\"Ann\\\"}\"}",
                                        "{\"m\":1,\"d\":\"0\"}"}));
    rooms->Tick(1000 + limits.hostWaitMs * 2);
    EXPECT_FALSE(ann.closed) << "a phone with a PC does not time out";

    // Alone in a room, a phone is told so once the wait is over, and the room goes.
    rooms->AddPhone(kOther, &late, 5000);
    rooms->Tick(5000 + limits.hostWaitMs);
    EXPECT_EQ(late.closed, CloseReason::NoHost);
    EXPECT_EQ(rooms->RoomCount(), 1u);
}

TEST_F(RoomsTest, ASecondPcReplacesTheFirstAndItsPhones) {
    FakePeer first, second, ann;
    rooms->AddHost(kRoom, &first, 0);
    rooms->AddPhone(kRoom, &ann, 0);
    ASSERT_EQ(rooms->AddHost(kRoom, &second, 0), Rooms::Joined::Ok);
    EXPECT_EQ(first.closed, CloseReason::Replaced);
    EXPECT_EQ(ann.closed, CloseReason::HostLeft);
    EXPECT_TRUE(second.sent.empty());
    EXPECT_EQ(rooms->RoomCount(), 1u);
    EXPECT_EQ(log.size(), 1u) << "the room stays open across the change";

    // The newcomer gets the next phone, with an id never used before; the old PC hears nothing.
    FakePeer bob;
    rooms->AddPhone(kRoom, &bob, 0);
    EXPECT_EQ(second.sent, std::vector<std::string>{"{\"o\":2}"});
    rooms->Text(&first, "{\"m\":2,\"d\":\"x\"}", 0);
    EXPECT_TRUE(bob.sent.empty());
}

TEST_F(RoomsTest, APcReachesOnlyThePhonesOfItsOwnRoom) {
    FakePeer host, otherHost, ann;
    rooms->AddHost(kRoom, &host, 0);
    rooms->AddHost(kOther, &otherHost, 0);
    rooms->AddPhone(kOther, &ann, 0);
    rooms->Text(&host, "{\"m\":1,\"d\":\"hi\"}", 0);
    rooms->Text(&host, "{\"c\":1}", 0);
    EXPECT_TRUE(ann.sent.empty());
    EXPECT_FALSE(ann.closed);
}

TEST_F(RoomsTest, PcMessagesThatFitNoRuleAreIgnored) {
    FakePeer host, ann;
    rooms->AddHost(kRoom, &host, 0);
    rooms->AddPhone(kRoom, &ann, 0);
    const std::string tooLong(limits.maxText + 1, 'x');
    for (const char* text : {"{}", "not json", "[1]", "{\"m\":1}", "{\"m\":\"1\",\"d\":\"x\"}",
                             "{\"m\":1.5,\"d\":\"x\"}", "{\"m\":1e300,\"d\":\"x\"}", "{\"m\":-1,\"d\":\"x\"}",
                             "{\"c\":\"1\"}", "{\"o\":1}", "{\"m\":99,\"d\":\"x\"}"}) {
        rooms->Text(&host, text, 0);
    }
    rooms->Text(&host, "{\"m\":1,\"d\":\"" + tooLong + "\"}", 0);
    EXPECT_TRUE(ann.sent.empty());
    EXPECT_FALSE(ann.closed);
    EXPECT_FALSE(host.closed);
    rooms->Text(&host, "{\"m\":1,\"d\":\"" + tooLong.substr(1) + "\"}", 0);
    EXPECT_EQ(ann.sent.size(), 1u) << "exactly the limit still passes";
}

TEST_F(RoomsTest, LimitsRefuseOrCloseWithTheirReason) {
    limits.maxRooms = 2;
    Make();
    FakePeer host, phones[9], third;
    rooms->AddHost(kRoom, &host, 0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(rooms->AddPhone(kRoom, &phones[i], 0), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddPhone(kRoom, &phones[8], 0), Rooms::Joined::RoomFull);
    EXPECT_EQ(host.sent.size(), 8u) << "the refused phone is never announced";

    rooms->AddPhone(kOther, &third, 0);
    FakePeer extra;
    EXPECT_EQ(rooms->AddHost(std::string(64, 'c'), &extra, 0), Rooms::Joined::TooManyRooms);
    EXPECT_EQ(rooms->AddHost("ABC", &extra, 0), Rooms::Joined::BadRoom);

    // A text over the size limit, and a phone over its rate, are closed; the PC hears the close.
    rooms->Text(&phones[0], std::string(limits.maxText + 1, 'x'), 0);
    EXPECT_EQ(phones[0].closed, CloseReason::TooLarge);
    EXPECT_EQ(host.Last(), "{\"c\":1}");
    int accepted = 0;
    while (!phones[1].closed && accepted < 1000) rooms->Text(&phones[1], "1", 5000), ++accepted;
    EXPECT_EQ(phones[1].closed, CloseReason::TooFast);
    EXPECT_EQ(accepted, static_cast<int>(limits.phoneBurst) + 1);
    // At the allowed rate a phone goes on for ever.
    for (int ms = 0; ms < 60000; ms += 1000 / 30) rooms->Text(&phones[2], "1", 10000 + ms);
    EXPECT_FALSE(phones[2].closed);
}

std::string RoomNumber(int n) {
    char name[65];
    std::snprintf(name, sizeof name, "%064x", n);
    return name;
}

TEST_F(RoomsTest, ARoomBelongsToThePcWithItsKeyWhileOpenAndADayAfter) {
    const std::string key(64, '1'), otherKey(64, '2');
    FakePeer pc, ann, thief, back;
    ASSERT_EQ(rooms->AddHost(kRoom, &pc, 0, "198.51.100.1", key), Rooms::Joined::Ok);
    ASSERT_EQ(rooms->AddPhone(kRoom, &ann, 0, "198.51.100.9"), Rooms::Joined::Ok);
    // Someone who read the room's name in a phone's page: without the key, or with a key of its own.
    for (const std::string& wrong : {std::string(), otherKey, key.substr(0, 63) + "0"}) {
        EXPECT_EQ(rooms->AddHost(kRoom, &thief, 0, "203.0.113.5", wrong), Rooms::Joined::NotThisPc);
    }
    EXPECT_FALSE(pc.closed);
    EXPECT_FALSE(ann.closed);
    EXPECT_EQ(log.back(), "room aaaaaaaa refused a PC without its key, from 203.0.113.5");
    // The PC itself, back from another network, takes over as it always did.
    EXPECT_EQ(rooms->AddHost(kRoom, &back, 1000, "192.0.2.7", key), Rooms::Joined::Ok);
    EXPECT_EQ(pc.closed, CloseReason::Replaced);
    EXPECT_EQ(ann.closed, CloseReason::HostLeft);

    // Closed, the room stays the PC's for a day, whoever opens it first.
    rooms->Left(&back);
    EXPECT_EQ(rooms->RoomCount(), 0u);
    FakePeer early, phone, late;
    ASSERT_EQ(rooms->AddPhone(kRoom, &phone, 2000, "203.0.113.5"), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddHost(kRoom, &early, 2000, "203.0.113.5", otherKey), Rooms::Joined::NotThisPc);
    rooms->Left(&phone);
    const int64_t dayLater = 2000 + limits.hostKeyKeptMs;
    rooms->Tick(dayLater - 1);
    EXPECT_EQ(rooms->AddHost(kRoom, &early, dayLater - 1, "203.0.113.5", otherKey), Rooms::Joined::NotThisPc);
    rooms->Tick(dayLater);
    EXPECT_EQ(rooms->RememberedCount(), 0u);
    EXPECT_EQ(rooms->AddHost(kRoom, &late, dayLater, "203.0.113.5", otherKey), Rooms::Joined::Ok);
}

TEST_F(RoomsTest, ARoomOfAPcWithoutAKeyGoesToTheFirstPcWithOne) {
    const std::string key(64, '3');
    FakePeer old, updated, another;
    ASSERT_EQ(rooms->AddHost(kRoom, &old, 0), Rooms::Joined::Ok);  // a program from before host keys
    EXPECT_EQ(rooms->AddHost(kRoom, &updated, 0, "", key), Rooms::Joined::Ok);
    EXPECT_EQ(old.closed, CloseReason::Replaced);
    EXPECT_EQ(rooms->AddHost(kRoom, &another, 0), Rooms::Joined::NotThisPc);
}

TEST_F(RoomsTest, RememberedRoomsAreBounded) {
    limits.rememberedRooms = 2;
    Make();
    FakePeer pcs[3], again;
    for (int i = 0; i < 3; ++i) {
        rooms->AddHost(RoomNumber(i), &pcs[i], i, "198.51.100.1", std::string(64, '4'));
        rooms->Left(&pcs[i]);
    }
    EXPECT_EQ(rooms->RememberedCount(), 2u);
    // The oldest went first.
    EXPECT_EQ(rooms->AddHost(RoomNumber(0), &again, 10, "203.0.113.5", std::string(64, '5')),
              Rooms::Joined::Ok);
}

TEST_F(RoomsTest, OneAddressCannotFillTheRelay) {
    limits.roomsPerAddress = 3;
    limits.connectionsPerAddress = 5;
    Make();
    const std::string flooder = "203.0.113.5";
    FakePeer phones[6];
    // Phones in rooms of their own, as 10,000 from one address once held every room there was.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rooms->AddPhone(RoomNumber(i), &phones[i], 0, flooder), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddPhone(RoomNumber(3), &phones[3], 0, flooder), Rooms::Joined::TooManyHere);
    FakePeer pcOfFlooder;
    EXPECT_EQ(rooms->AddHost(RoomNumber(3), &pcOfFlooder, 0, flooder), Rooms::Joined::TooManyHere);
    // Rooms already open cost only a connection, until the address holds its share of those.
    EXPECT_EQ(rooms->AddPhone(RoomNumber(0), &phones[3], 0, flooder), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddHost(RoomNumber(1), &phones[4], 0, flooder), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddPhone(RoomNumber(2), &phones[5], 0, flooder), Rooms::Joined::TooManyHere);
    EXPECT_EQ(rooms->PeerCount(), 5u);
    // Everyone else is untouched.
    FakePeer pc, phone;
    EXPECT_EQ(rooms->AddHost(RoomNumber(7), &pc, 0, "198.51.100.1"), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddPhone(RoomNumber(2), &phone, 0, "198.51.100.2"), Rooms::Joined::Ok);
    // Leaving gives the address its share back (its openings come back with time).
    rooms->Left(&phones[0]);
    rooms->Left(&phones[3]);
    EXPECT_EQ(rooms->AddPhone(RoomNumber(8), &phones[5], 60000, flooder), Rooms::Joined::Ok);
}

TEST_F(RoomsTest, OpeningAndClosingRoomsFastCannotWashTheRememberedKeysOut) {
    limits.roomsPerAddress = 2;
    limits.roomOpensPerMinute = 6;  // one every 10 s
    Make();
    auto openAndClose = [this](int n, int64_t nowMs) {
        FakePeer pc;
        const Rooms::Joined joined =
            rooms->AddHost(RoomNumber(n), &pc, nowMs, "203.0.113.5", std::string(64, '6'));
        rooms->Left(&pc);
        return joined;
    };
    EXPECT_EQ(openAndClose(1, 0), Rooms::Joined::Ok);
    EXPECT_EQ(openAndClose(2, 0), Rooms::Joined::Ok);
    EXPECT_EQ(openAndClose(3, 9000), Rooms::Joined::TooManyHere);
    EXPECT_EQ(openAndClose(3, 10000), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->RememberedCount(), 3u);
    // Rooms open already cost nothing.
    FakePeer phone, pc;
    ASSERT_EQ(rooms->AddPhone(RoomNumber(9), &phone, 10000, "198.51.100.1"), Rooms::Joined::Ok);
    EXPECT_EQ(rooms->AddHost(RoomNumber(9), &pc, 10000, "203.0.113.5"), Rooms::Joined::Ok);
}

TEST(RoomNames, OnlySixtyFourLowerCaseHexCharacters) {
    const std::string good(64, 'f');
    EXPECT_TRUE(relay::ValidRoomName(good));
    EXPECT_TRUE(relay::ValidRoomName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(64, 'A'), std::string(63, 'a') + "g",
                                   std::string(63, 'a') + "%", std::string(63, 'a') + std::string(1, '\0')}) {
        EXPECT_FALSE(relay::ValidRoomName(bad)) << bad;
    }
}

}  // namespace
