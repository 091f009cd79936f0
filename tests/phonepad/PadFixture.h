// The one pad server a test process runs (it cannot be stopped), started on loopback with a
// small pad page in a temporary storage folder, and the slot table emptied before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "phonepad/Server.h"
#include "phonepad/Slots.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebSocketClient.h"

namespace padtest {

inline const std::string kPage = "<!doctype html><title>pad</title>";

// Storage and page stay for the whole process: the server keeps using them.
inline testsupport::TempStorage& Storage() {
    static auto* storage = new testsupport::TempStorage();
    return *storage;
}

inline void PreparePage() {
    Storage();
    static const std::string dir = testsupport::MakeTempDir();
    testsupport::WriteBytes(dir + "/pad.html", kPage);
    setenv("TESSARON_PAD_PAGE", (dir + "/pad.html").c_str(), 1);
    // No test reaches a relay on the internet; relay tests clear this before starting.
    setenv("TESSARON_NO_RELAY", "1", 1);
    phonepad::testing::SetListenAddress("127.0.0.1");
}

inline void EnsureStarted() {
    PreparePage();
    ASSERT_TRUE(phonepad::Start());
}

inline void ClearSlots() {
    phonepad::SetGamepadPorts(0);
    for (int slot = 0; slot < phonepad::kSlotCount; ++slot) phonepad::Disconnect(slot);
    for (int slot = 0; slot < phonepad::kSlotCount; ++slot) phonepad::SlotButtons(slot);
    phonepad::Buttons();
}

inline std::string WsTarget() {
    return "/ws?k=" + phonepad::RoomKey();
}

// A phone connected and greeted with its mac message.
struct Phone : testsupport::WebSocketClient {
    bool Join() { return Open(phonepad::ListenPort(), WsTarget()) && NextText().starts_with("{\"mac\":"); }
    // Sends a hello and returns the answer.
    std::string Hello(const std::string& helloJson) {
        SendText(helloJson);
        return NextText();
    }
};

class PadServer : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureStarted();
        ClearSlots();
    }
    uint16_t Port() const { return phonepad::ListenPort(); }
};

}  // namespace padtest
