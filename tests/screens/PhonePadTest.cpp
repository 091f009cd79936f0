// The phone-joystick screen drawn for real, with the real pad server on 127.0.0.1 and phones
// played by a small WebSocket client: the help page and its way to the QR code, the slots with
// a controller and phones in them, disconnecting, the status line, the QR texture following the
// pairing address, a server that cannot start; and pictures at two window sizes, compared with
// references that were made once from this renderer and checked by eye against the screen's
// geometry. The pairing address and the animation's clock are fixed, so the pictures do not
// depend on this machine's network or on time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phonepad/Server.h"
#include "phonepad/Slots.h"
#include "screens/PhonePad.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebSocketClient.h"
#include "tests/ui/GlWindow.h"
#include "ui/Renderer.h"

namespace {

using testsupport::ListensOnLoopbackOnly;

constexpr int kTolerance = 8;
const std::string kUrl = "http://192.168.1.20:8732/#k7mq2x9pwa";
const std::string kReconnecting = " (reconnecting\xE2\x80\xA6)";

// The key the server took at its start: the storage folder of a later test in the same process
// holds another one.
std::string& ServerKey() {
    static std::string key;
    return key;
}

struct Phone : testsupport::WebSocketClient {
    // Joins and says hello; the slot it got, or -1.
    int Join(const std::string& name) {
        if (!Open(phonepad::ListenPort(), "/ws?k=" + ServerKey())) return -1;
        if (!NextText().starts_with("{\"mac\":")) return -1;
        SendText("{\"hello\":\"" + name + "\",\"id\":\"" + name + "-id\"}");
        const std::string answer = NextText();
        int slot = -1;
        return sscanf(answer.c_str(), "{\"slot\":%d", &slot) == 1 ? slot : -1;
    }
};

class PhonePadScreenTest : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
        SetCatalog({MakeGame("bloom", "Brick Bloom")}, catalog::Status::Online);
        PhonePadLinks& links = CurrentScreens().phonePad.links;
        links.pairingUrl = [this] { return url; };
        links.ticks = [] { return uint32_t(1250); };
        links.gamepadName = [this](int slot) { return slot == gamepadSlot ? gamepad : std::string(); };
    }
    void TearDown() override {
        phonepad::SetGamepadPorts(0);
        for (int slot = 0; slot < phonepad::kSlotCount; ++slot) phonepad::Disconnect(slot);
        ScreensFixture::TearDown();
    }

    // Starts the server on loopback through the program's own setting.
    static void StartServer() {
        setenv("TESSARON_PAD_PAGE", TESSARON_ASSETS "/pad.html", 1);
        setenv("TESSARON_PAD_LISTEN", "127.0.0.1", 1);
        setenv("TESSARON_NO_RELAY", "1", 1);  // no relay on the internet from tests
        const bool wasRunning = phonepad::Running();
        ASSERT_TRUE(phonepad::Start());
        if (!wasRunning) ServerKey() = phonepad::RoomKey();
        ASSERT_TRUE(ListensOnLoopbackOnly(phonepad::ListenPort()));
    }
    // A controller in P1 and Ann's phone in P2.
    void GamepadAndPhone(Phone& ann) {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        gamepadSlot = 0;
        phonepad::SetGamepadPorts(1);
        ASSERT_EQ(ann.Join("Ann"), 1);
    }

    Picture Draw(int width = 1024, int height = 576) {
        BeginFrame(width, height);
        DrawScreen();
        return window.Read();
    }
    std::vector<int32_t> ControlIds() const {
        std::vector<int32_t> ids;
        for (const FocusEntry& entry : Ui().controls) ids.push_back(entry.id);
        return ids;
    }
    // Each picture at the design size and at full HD, where everything scales by 1.875.
    void ExpectPictures(const std::string& name) {
        Draw();  // the focus settles on a control of the page in the first frame
        for (auto [width, height] : {std::pair{1024, 576}, std::pair{1920, 1080}}) {
            SCOPED_TRACE(width);
            ASSERT_TRUE(window.Open(width, height));
            ExpectMatchesFixture(
                Draw(width, height),
                "screens/" + name + "_" + std::to_string(width) + "x" + std::to_string(height) + ".png",
                kTolerance);
        }
        ASSERT_TRUE(window.Open(1024, 576));
    }

    GlWindow window;
    std::string url = kUrl;
    int gamepadSlot = -1;
    std::string gamepad = "Xbox Wireless Controller";
};

// First in the file: once a server runs in this process it cannot be stopped.
TEST_F(PhonePadScreenTest, AServerThatCannotStartIsSaidAndTriedAgainAtTheNextOpening) {
    if (phonepad::Running()) GTEST_SKIP() << "the server already runs in this process";
    setenv("TESSARON_PAD_PAGE", (storage_.Home() + "/missing.html").c_str(), 1);
    setenv("TESSARON_PAD_LISTEN", "127.0.0.1", 1);
    url.clear();  // what the pad server answers while it is not running
    OpenTopBarItem(2);
    EXPECT_FALSE(phonepad::Running());
    ASSERT_EQ(Ui().mode, UiMode::PhonePad);
    Draw();
    EXPECT_EQ(ControlIds(), std::vector<int32_t>{kPhoneClose});
    EXPECT_EQ(Ui().focus, kPhoneClose);
    EXPECT_EQ(PhoneStatusText(url), "");

    CloseOverlay();
    setenv("TESSARON_PAD_PAGE", TESSARON_ASSETS "/pad.html", 1);
    OpenTopBarItem(2);
    EXPECT_TRUE(phonepad::Running());
    EXPECT_TRUE(ListensOnLoopbackOnly(phonepad::ListenPort()));
}

TEST_F(PhonePadScreenTest, TheHelpComesOnceAndLeadsToTheCode) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    OpenPhonePad();
    ASSERT_EQ(Ui().mode, UiMode::PhonePad);
    Draw();
    EXPECT_EQ(ControlIds(), (std::vector<int32_t>{kPhoneShowQr, kPhoneCancel}));
    EXPECT_EQ(Ui().focus, kPhoneShowQr);  // the focus opened on no control of the page
    // "Show the QR code" ends at x 832, "Cancel" 14 units to its left.
    const FocusEntry show = Ui().controls[0], cancel = Ui().controls[1];
    EXPECT_FLOAT_EQ(show.x + show.w, 832);
    EXPECT_FLOAT_EQ(cancel.x + cancel.w, show.x - 14);
    EXPECT_EQ(CurrentScreens().phonePad.qrTexture.name, 0u);  // no code until it is asked for

    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::PhonePad);
    EXPECT_EQ(Ui().focus, kPhoneClose);
    Draw();
    EXPECT_EQ(ControlIds(), std::vector<int32_t>{kPhoneClose});
    EXPECT_NE(CurrentScreens().phonePad.qrTexture.name, 0u);

    // Closed and opened again in the same run: straight to the code.
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    OpenTopBarItem(2);
    Draw();
    EXPECT_EQ(ControlIds(), std::vector<int32_t>{kPhoneClose});
}

TEST_F(PhonePadScreenTest, CancelAndBackCloseEitherPage) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    for (bool helpSeen : {false, true}) {
        for (NavAction way : {NavAction::Confirm, NavAction::Back}) {
            SCOPED_TRACE(testing::Message()
                         << "help seen " << helpSeen << ", back " << (way == NavAction::Back));
            CurrentScreens().phonePad.helpSeen = helpSeen;
            OpenPhonePad();
            Draw();
            if (way == NavAction::Confirm) Ui().focus = helpSeen ? kPhoneClose : kPhoneCancel;
            Navigate(way);
            EXPECT_EQ(Ui().mode, UiMode::Catalog);
            EXPECT_EQ(CurrentScreens().phonePad.helpSeen, helpSeen);
        }
    }
}

TEST_F(PhonePadScreenTest, SlotsShowTheControllerAndThePhoneWithItsButton) {
    Phone ann;
    ASSERT_NO_FATAL_FAILURE(GamepadAndPhone(ann));
    CurrentScreens().phonePad.helpSeen = true;
    OpenPhonePad();
    Draw();
    EXPECT_EQ(PhoneSlotView(0).text, gamepad);
    EXPECT_FALSE(PhoneSlotView(0).phone);
    EXPECT_EQ(PhoneSlotView(1).text, "Ann");
    EXPECT_TRUE(PhoneSlotView(1).phone);
    EXPECT_EQ(PhoneSlotView(2).text, "");
    // Only the phone can be sent away; the controller does not count as a phone.
    EXPECT_EQ(ControlIds(), (std::vector<int32_t>{kPhoneDisconnectFirst + 1, kPhoneClose}));
    const FocusEntry button = Ui().controls[0];
    EXPECT_EQ((std::vector<float>{button.x, button.y, button.w, button.h}),
              (std::vector<float>{192 + 327 + 267, 336 + 7, 32, 30}));
    EXPECT_EQ(PhoneStatusText(url), "\xE2\x9C\x93 1 phone connected");

    // A dropped phone keeps its slot for a while: still listed, still counted, still removable.
    phonepad::testing::DropConnection(1);
    ASSERT_TRUE(testsupport::WaitUntil([] { return PhoneSlotView(1).text == "Ann" + kReconnecting; }));
    Draw();
    EXPECT_EQ(ControlIds(), (std::vector<int32_t>{kPhoneDisconnectFirst + 1, kPhoneClose}));
    EXPECT_EQ(PhoneStatusText(url), "\xE2\x9C\x93 1 phone connected");

    Phone bob, cy;
    ASSERT_EQ(bob.Join("Bob"), 2);
    ASSERT_EQ(cy.Join("Cy"), 3);
    EXPECT_EQ(PhoneStatusText(url), "\xE2\x9C\x93 3 phones connected");
}

TEST_F(PhonePadScreenTest, DisconnectingTheFocusedPhoneSendsItAwayAndTheFocusFallsToClose) {
    Phone ann;
    ASSERT_NO_FATAL_FAILURE(GamepadAndPhone(ann));
    CurrentScreens().phonePad.helpSeen = true;
    OpenPhonePad();
    Draw();
    Navigate(NavAction::Up);  // from "Close" up to the only other control
    ASSERT_EQ(Ui().focus, kPhoneDisconnectFirst + 1);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::PhonePad);
    EXPECT_FALSE(phonepad::SlotTaken(1));
    EXPECT_EQ(ann.NextText(), "{\"kicked\":\"\"}");
    EXPECT_EQ(Ui().focus, kPhoneDisconnectFirst + 1);  // until the next frame
    Draw();
    EXPECT_EQ(Ui().focus, kPhoneClose);
    EXPECT_EQ(ControlIds(), std::vector<int32_t>{kPhoneClose});
    EXPECT_EQ(PhoneStatusText(url), "Waiting for a phone\xE2\x80\xA6");
}

// The code is remade when the address changes and only then; without an address the box stays
// empty, and the code is back in the same frame as the address.
TEST_F(PhonePadScreenTest, TheCodeFollowsThePairingAddress) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    CurrentScreens().phonePad.helpSeen = true;
    OpenPhonePad();
    const PhonePadScreen& screen = CurrentScreens().phonePad;
    Draw();
    const uint32_t first = screen.qrTexture.name;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(screen.qrTexture.width, 33);  // 29 modules for this address and the 2-module border
    const uint64_t generation = TextureGeneration();
    Draw();
    EXPECT_EQ(screen.qrTexture.name, first);
    EXPECT_EQ(TextureGeneration(), generation);

    url.clear();
    Draw();
    EXPECT_EQ(screen.qrTexture.name, 0u);
    EXPECT_EQ(PhoneStatusText(url), "");
    url = "http://10.0.0.7:8733/#k7mq2x9pwa";
    Draw();
    EXPECT_NE(screen.qrTexture.name, 0u);
    EXPECT_EQ(screen.qrUrl, url);
}

// Opened without a network the help is skipped and the message stands in for the
// instructions. The pictures: the white box is empty, no status.
TEST_F(PhonePadScreenTest, PictureWithoutNetwork) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    url.clear();
    OpenPhonePad();
    Draw();
    EXPECT_EQ(ControlIds(), std::vector<int32_t>{kPhoneClose});
    EXPECT_FALSE(CurrentScreens().phonePad.helpSeen);
    ExpectPictures("phone_no_network");
}

TEST_F(PhonePadScreenTest, PictureOfTheHelpPage) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    OpenPhonePad();
    ExpectPictures("phone_help");
}

TEST_F(PhonePadScreenTest, PictureWithAControllerAndAPhone) {
    Phone ann;
    ASSERT_NO_FATAL_FAILURE(GamepadAndPhone(ann));
    CurrentScreens().phonePad.helpSeen = true;
    OpenPhonePad();
    ExpectPictures("phone_slots");
}

}  // namespace
