// The rooms without sockets: who hears what, ids, the limits, and rooms freed when empty.
#include <gtest/gtest.h>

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
