#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "phonepad/Client.h"
#include "phonepad/PadButtons.h"
#include "tests/phonepad/PadFixture.h"

namespace {

using padtest::PadServer;
using padtest::Phone;

const std::string kReconnecting = " (reconnecting\u2026)";

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(PadMessages, NamesAreCleaned) {
    const struct {
        std::string raw, name;
    } cases[] = {
        {"  Ann  ", "Ann"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {"     ", "Player"},
        {"\x01\x02\x1f\x7f", "Player"},
        {"", "Player"},
        {"A\"n\\n\tx", "Annx"},                            // skipped bytes do not count
        {Repeat("\xc3\xa9", 17), Repeat("\xc3\xa9", 16)},  // 16 two-byte characters
        {"ab\xf0\x9f\x98", "ab\xf0\x9f\x98"},              // a character cut at the end
        {"\x80x", "\x80x"},                                // a stray byte is one character
    };
    for (const auto& each : cases) EXPECT_EQ(phonepad::CleanName(each.raw), each.name) << each.raw;
}

TEST(PadMessages, ButtonTextForms) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"5", true, 5},   {" 17", true, 17},           {"3\n", true, 3},  {"+4", true, 4},
        {"-1", true, -1}, {"12abc", true, 12},         {"abc", false, 0}, {"", false, 0},
        {"-", false, 0},  {"\t\n 32768", true, 32768},
    };
    for (const auto& each : cases) {
        int64_t value = 0;
        EXPECT_EQ(phonepad::ParseButtonMessage(each.text, value), each.ok) << each.text;
        if (each.ok) {
            EXPECT_EQ(value, each.value) << each.text;
        }
    }
}

// The pad page types the mask bits in its markup and script; they must be the program's.
TEST(PadPage, SendsTheButtonBitsTheProgramReads) {
#ifdef _WIN32
    GTEST_SKIP() << "the page is checked by the Linux build";
#else
    std::ifstream file(PAD_PAGE_PATH);
    ASSERT_TRUE(file.is_open()) << PAD_PAGE_PATH;
    std::stringstream read;
    read << file.rdbuf();
    const std::string page = read.str();
    using namespace phonepad::buttons;
    for (const PageButton& button : kPageButtons) {
        std::smatch match;
        const std::regex element("id=\"" + std::string(button.id) + "\" data-bit=\"(\\d+)\"");
        ASSERT_TRUE(std::regex_search(page, match, element)) << button.id;
        EXPECT_EQ(std::stoul(match[1]), button.bit) << button.id;
    }
    // The four corners of the pad press two directions at once.
    std::set<uint32_t> corners;
    const std::regex corner("class=\"btn corner\" data-bit=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), corner); it != std::sregex_iterator(); ++it)
        corners.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
    EXPECT_EQ(corners, (std::set<uint32_t>{kUp | kLeft, kUp | kRight, kDown | kLeft, kDown | kRight}));
    std::smatch leave;
    ASSERT_TRUE(std::regex_search(page, leave, std::regex("LEAVE_BIT = (\\d+)")));
    EXPECT_EQ(std::stoul(leave[1]), kLeave);
#endif
}

TEST_F(PadServer, PhonesTakeFreeSlotsAndKeepOffGamepadPorts) {
    Phone first, second;
    ASSERT_TRUE(first.Join() && second.Join());
    EXPECT_EQ(first.Hello("{\"hello\":\"Ann\",\"id\":\"a\"}"), "{\"slot\":0,\"name\":\"Ann\"}");
    EXPECT_EQ(second.Hello("{\"hello\":\"Bob\",\"id\":\"b\"}"), "{\"slot\":1,\"name\":\"Bob\"}");
    // A second hello renames in place.
    EXPECT_EQ(first.Hello("{\"hello\":\" Anna \",\"id\":\"zzz\"}"), "{\"slot\":0,\"name\":\"Anna\"}");
    EXPECT_EQ(phonepad::SlotLabel(0), "Anna");
    EXPECT_EQ(phonepad::SlotLabel(1), "Bob");
    EXPECT_EQ(phonepad::SlotLabel(2), "");
    EXPECT_EQ(phonepad::SlotLabel(4), "");
    EXPECT_TRUE(phonepad::SlotTaken(1));
    EXPECT_FALSE(phonepad::SlotTaken(2));
    EXPECT_FALSE(phonepad::SlotTaken(-1));

    padtest::ClearSlots();
    phonepad::SetGamepadPorts(1);
    Phone third;
    ASSERT_TRUE(third.Join());
    EXPECT_EQ(third.Hello("{\"hello\":\"Cy\"}"), "{\"slot\":1,\"name\":\"Cy\"}");
}

TEST_F(PadServer, DroppedPhoneReclaimsItsSlotById) {
    Phone ann;
    ASSERT_TRUE(ann.Join());
    ASSERT_EQ(ann.Hello("{\"hello\":\"Ann\",\"id\":7}"), "{\"slot\":0,\"name\":\"Ann\"}");
    ann.Close();
    ASSERT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Ann" + kReconnecting; }));
    EXPECT_TRUE(phonepad::SlotTaken(0));

    // Reserved: another phone gets the next slot, and one without an id never reclaims.
    Phone bob;
    ASSERT_TRUE(bob.Join());
    EXPECT_EQ(bob.Hello("{\"hello\":\"Bob\"}"), "{\"slot\":1,\"name\":\"Bob\"}");
    bob.Close();
    ASSERT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(1) == "Bob" + kReconnecting; }));
    Phone bobAgain;
    ASSERT_TRUE(bobAgain.Join());
    EXPECT_EQ(bobAgain.Hello("{\"hello\":\"Bob\"}"), "{\"slot\":2,\"name\":\"Bob\"}");

    // Within 10 s, the same id (a number here, a string now) gets slot 0 back.
    phonepad::testing::AdvanceClock(9000);
    Phone annAgain;
    ASSERT_TRUE(annAgain.Join());
    EXPECT_EQ(annAgain.Hello("{\"hello\":\"Ann\",\"id\":\"7\"}"), "{\"slot\":0,\"name\":\"Ann\"}");

    // After 10 s the slot is free for others, yet its id still comes first while nobody took it.
    annAgain.Close();
    ASSERT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Ann" + kReconnecting; }));
    phonepad::testing::AdvanceClock(10001);
    EXPECT_EQ(phonepad::SlotLabel(0), "");
    EXPECT_FALSE(phonepad::SlotTaken(0));
    Phone annLate;
    ASSERT_TRUE(annLate.Join());
    EXPECT_EQ(annLate.Hello("{\"hello\":\"Ann\",\"id\":7}"), "{\"slot\":0,\"name\":\"Ann\"}");
}

TEST_F(PadServer, SecondConnectionOfOnePhoneDisplacesTheFirstSilently) {
    const std::string longId(50, 'i');
    Phone old, fresh;
    ASSERT_TRUE(old.Join() && fresh.Join());
    ASSERT_EQ(old.Hello("{\"hello\":\"Ann\",\"id\":\"" + longId + "\"}"), "{\"slot\":0,\"name\":\"Ann\"}");
    // Ids are cut to 40 bytes, so a longer id with the same start is the same phone.
    EXPECT_EQ(fresh.Hello("{\"hello\":\"Ann\",\"id\":\"" + std::string(40, 'i') + "x\"}"),
              "{\"slot\":0,\"name\":\"Ann\"}");
    EXPECT_EQ(old.NextText(1000), "");  // no message, just the end
    EXPECT_TRUE(old.ClosedByServer());
    EXPECT_EQ(phonepad::SlotLabel(0), "Ann");  // the old teardown leaves the new holder alone
}

TEST_F(PadServer, FullTableOffersSlotsAndKickTakesOne) {
    Phone phones[4];
    const char* names[] = {"Ann", "Bob", "Cy", "Di"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(phones[i].Join());
        ASSERT_EQ(phones[i].Hello("{\"hello\":\"" + std::string(names[i]) + "\"}"),
                  "{\"slot\":" + std::to_string(i) + ",\"name\":\"" + names[i] + "\"}");
    }
    Phone eve;
    ASSERT_TRUE(eve.Join());
    const std::string full =
        "{\"full\":[{\"slot\":0,\"name\":\"Ann\"},{\"slot\":1,\"name\":\"Bob\"},{\"slot\":2,\"name\":\"Cy\"},"
        "{\"slot\":3,\"name\":\"Di\"}]}";
    EXPECT_EQ(eve.Hello("{\"hello\":\"Eve\"}"), full);
    EXPECT_EQ(eve.Hello("{\"hello\":\"Eve\",\"kick\":4}"), full);
    EXPECT_EQ(eve.Hello("{\"hello\":\"Eve\",\"kick\":-1}"), full);
    EXPECT_EQ(eve.Hello("{\"hello\":\"Eve\",\"kick\":2.7}"), "{\"slot\":2,\"name\":\"Eve\"}");
    EXPECT_EQ(phones[2].NextText(), "{\"kicked\":\"Eve\"}");
    EXPECT_TRUE(phones[2].ClosedByServer());
    EXPECT_EQ(phonepad::SlotLabel(2), "Eve");

    // With a gamepad on port 2 that port is neither listed nor taken.
    phonepad::SetGamepadPorts(1u << 2);
    Phone fay;
    ASSERT_TRUE(fay.Join());
    const std::string withoutTwo =
        "{\"full\":[{\"slot\":0,\"name\":\"Ann\"},{\"slot\":1,\"name\":\"Bob\"},{\"slot\":3,\"name\":\"Di\"}]"
        "}";
    EXPECT_EQ(fay.Hello("{\"hello\":\"Fay\"}"), withoutTwo);
    EXPECT_EQ(fay.Hello("{\"hello\":\"Fay\",\"kick\":2}"), withoutTwo);
}

TEST_F(PadServer, ByeAndDisconnect) {
    Phone ann, bob, loner;
    ASSERT_TRUE(ann.Join() && bob.Join() && loner.Join());
    ASSERT_EQ(ann.Hello("{\"hello\":\"Ann\",\"id\":\"a\"}"), "{\"slot\":0,\"name\":\"Ann\"}");
    ASSERT_EQ(bob.Hello("{\"hello\":\"Bob\",\"id\":\"b\"}"), "{\"slot\":1,\"name\":\"Bob\"}");

    // Bye from a phone without a slot changes nothing; "bye" wins over "hello".
    loner.SendText("{\"bye\":1,\"hello\":\"L\"}");
    ASSERT_TRUE(loner.Sync());
    EXPECT_EQ(phonepad::SlotLabel(0), "Ann");
    EXPECT_EQ(phonepad::SlotLabel(1), "Bob");
    // A null bye is no bye.
    loner.SendText("{\"bye\":null}");
    ASSERT_TRUE(loner.Sync());

    // Bye frees the slot fully: its id no longer reclaims it, the connection stays.
    ann.SendText("{\"bye\":true}");
    ASSERT_TRUE(ann.Sync());
    EXPECT_FALSE(phonepad::SlotTaken(0));
    EXPECT_EQ(phonepad::SlotLabel(0), "");

    // Disconnect of a held slot: the phone is told and sent away.
    phonepad::Disconnect(1);
    EXPECT_FALSE(phonepad::SlotTaken(1));
    EXPECT_EQ(bob.NextText(), "{\"kicked\":\"\"}");
    EXPECT_TRUE(bob.ClosedByServer());

    // Disconnect of a reserved slot frees it at once.
    EXPECT_EQ(ann.Hello("{\"hello\":\"Ann\",\"id\":\"a\"}"), "{\"slot\":0,\"name\":\"Ann\"}");
    ann.Close();
    ASSERT_TRUE(testsupport::WaitUntil([] { return phonepad::SlotLabel(0) == "Ann" + kReconnecting; }));
    phonepad::Disconnect(0);
    EXPECT_FALSE(phonepad::SlotTaken(0));
    EXPECT_EQ(phonepad::SlotLabel(0), "");
}

TEST_F(PadServer, ButtonsReachSlotsAndMenus) {
    Phone ann, bob, loner;
    ASSERT_TRUE(ann.Join() && bob.Join() && loner.Join());
    ASSERT_EQ(ann.Hello("{\"hello\":\"Ann\"}"), "{\"slot\":0,\"name\":\"Ann\"}");
    ASSERT_EQ(bob.Hello("{\"hello\":\"Bob\"}"), "{\"slot\":1,\"name\":\"Bob\"}");

    // Presses between two reads are kept; held buttons count until the phone falls silent.
    ann.SendText(" 1");
    ann.SendText("2\n");
    bob.SendText("abc");
    loner.SendText("64");  // no slot: no buttons
    ASSERT_TRUE(ann.Sync() && bob.Sync() && loner.Sync());
    EXPECT_EQ(phonepad::SlotButtons(0), 3u);
    EXPECT_EQ(phonepad::SlotButtons(0), 2u);
    EXPECT_EQ(phonepad::SlotButtons(1), 0u);
    EXPECT_EQ(phonepad::Buttons(), 3u);
    EXPECT_EQ(phonepad::Buttons(), 2u);
    EXPECT_EQ(phonepad::SlotButtons(9), 0u);
    EXPECT_EQ(phonepad::SlotButtons(-1), 0u);
    phonepad::testing::AdvanceClock(1000);
    EXPECT_EQ(phonepad::SlotButtons(0), 0u);
    EXPECT_EQ(phonepad::Buttons(), 0u);

    // The leave bit of a quick press is seen once; only the low 16 bits count.
    bob.SendText("32768");
    bob.SendText("0");
    ASSERT_TRUE(bob.Sync());
    EXPECT_EQ(phonepad::SlotButtons(1), phonepad::kLeaveBit);
    EXPECT_EQ(phonepad::SlotButtons(1), 0u);
    bob.SendText("65537");
    ASSERT_TRUE(bob.Sync());
    EXPECT_EQ(phonepad::SlotButtons(1), 1u);
}

}  // namespace
