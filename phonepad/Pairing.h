// How a phone finds this PC: the address on the local network, the pairing URL the QR code
// holds (the room key rides in the fragment, so it never appears in an HTTP request), the QR
// image itself, and the message shown when there is no URL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phonepad {

// One network adapter as the address choice sees it.
struct AdapterRecord {
    enum class Kind { Ethernet, Wireless, Other };
    std::string name;
    bool up = false;
    bool hasGateway = false;
    Kind kind = Kind::Other;
    std::vector<uint32_t> addresses;  // IPv4, host order (192.168.1.20 is 0xC0A80114)
};

// The adapters of this machine with their IPv4 addresses, in the system's order.
std::vector<AdapterRecord> ReadAdapters();
// The address phones should use: the last address of a wireless adapter if there is one,
// else the first of an Ethernet adapter; only adapters that are up and have a gateway, never
// link-local addresses. Empty when none qualifies.
std::string ChooseAddress(const std::vector<AdapterRecord>& adapters);
// "http://ADDRESS:PORT/#KEY", or empty when the server is not running or no address qualifies.
std::string PairingUrl();
// What the screen shows instead of the instructions when the URL is empty.
std::string NoPairingMessage();

// One pixel per module, RGBA row by row, with a light border of 2 modules on every side.
struct QrImage {
    int size = 0;  // pixels per side; 0 when the text could not be encoded
    std::vector<uint8_t> rgba;
};
QrImage MakeQrImage(const std::string& text);

}  // namespace phonepad
