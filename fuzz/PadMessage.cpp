// Phone messages as the pad server hands them to the slot table: the input is split at line
// ends into the text frames of one connection, which then closes. Sends go to a closed socket.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "phonepad/Client.h"
#include "phonepad/Slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t connections = 0;
    auto client = std::make_shared<phonepad::Client>();
    client->connectionNumber = ++connections;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const size_t end = input.find('\n');
        phonepad::HandleText(client, input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    for (int slot = 0; slot < 4; ++slot) phonepad::SlotButtons(slot);
    phonepad::Buttons();
    phonepad::ConnectionClosed(client);
    return 0;
}
