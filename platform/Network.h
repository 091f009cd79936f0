// The machine's network adapters with their IPv4 addresses, as pairing chooses among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
    enum class Kind { Ethernet, Wireless, Other };
    std::string name;
    bool up = false;
    bool hasGateway = false;
    Kind kind = Kind::Other;
    std::vector<uint32_t> addresses;  // IPv4, host order (192.168.1.20 is 0xC0A80114)
};

// In the system's order; empty when the list cannot be read.
std::vector<NetworkAdapter> ListNetworkAdapters();

}  // namespace platform
