// The PC side of the pad page's browser test: runs the pad server on loopback with the real
// page and answers one line per command read from standard input, so the browser script can
// watch the slot table while it plays the phone.
//   url | label N | held N | pressed N | disconnect N | drop N | compare ACTUAL FIXTURE TOLERANCE
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "phonepad/Server.h"
#include "phonepad/Slots.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

// Pixels where a channel differs by more than the tolerance; a missing or differently sized
// reference is reported as such.
std::string Compare(const std::string& actualPath, const std::string& fixturePath, int tolerance) {
    int w = 0, h = 0, rw = 0, rh = 0, channels = 0;
    stbi_uc* actual = stbi_load(actualPath.c_str(), &w, &h, &channels, 4);
    if (!actual) return "unreadable " + actualPath;
    stbi_uc* reference = stbi_load(fixturePath.c_str(), &rw, &rh, &channels, 4);
    std::string result;
    if (!reference) {
        result = "missing reference " + fixturePath;
    } else if (rw != w || rh != h) {
        result = "size " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(rw) +
                 "x" + std::to_string(rh);
    } else {
        size_t off = 0;
        int worst = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; i += 4) {
            bool pixelOff = false;
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(int(actual[i + c]) - int(reference[i + c]));
                worst = std::max(worst, diff);
                pixelOff |= diff > tolerance;
            }
            off += pixelOff;
        }
        result = off == 0 ? "ok" : std::to_string(off) + " pixels off (worst " + std::to_string(worst) + ")";
    }
    stbi_image_free(actual);
    if (reference) stbi_image_free(reference);
    return result;
}

}  // namespace

int main() {
    phonepad::testing::SetListenAddress("127.0.0.1");
    // No relay on the internet from here; a test that runs its own relay names it.
    if (!std::getenv("TESSARON_RELAY")) setenv("TESSARON_NO_RELAY", "1", 1);
    if (!phonepad::Start()) {
        std::cout << "no server" << std::endl;
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int slot = 0;
        words >> command;
        if (command == "url") {
            std::cout << "http://127.0.0.1:" << phonepad::ListenPort() << "/#" << phonepad::RoomKey()
                      << std::endl;
            continue;
        }
        if (command == "compare") {
            std::string actual, fixture;
            int tolerance = 0;
            words >> actual >> fixture >> tolerance;
            std::cout << Compare(actual, fixture, tolerance) << std::endl;
            continue;
        }
        words >> slot;
        if (command == "label") {
            std::cout << phonepad::SlotLabel(slot) << std::endl;
        } else if (command == "held") {
            phonepad::SlotButtons(slot);  // what was pressed before; only what is held stays
            std::cout << phonepad::SlotButtons(slot) << std::endl;
        } else if (command == "pressed") {
            std::cout << phonepad::SlotButtons(slot) << std::endl;
        } else if (command == "disconnect") {
            phonepad::Disconnect(slot);
            std::cout << "ok" << std::endl;
        } else if (command == "drop") {
            phonepad::testing::DropConnection(slot);
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
