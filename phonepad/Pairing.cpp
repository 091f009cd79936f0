/*
 * Turns this machine's adapters into the address phones should reach, then builds the pairing URL
 * from that address, the server's port and the room key. It also renders any text as a QR pixel
 * image. PairingUrl reads the adapters fresh on each call and returns nothing until the server
 * runs.
 */
#include "phonepad/Pairing.h"

#include <cstdio>
#include <exception>
#include <qrcodegen/qrcodegen.hpp>

#include "phonepad/Server.h"
#include "platform/Network.h"
#include "util/Files.h"

namespace phonepad {

namespace {

constexpr int kQrBorder = 2;

std::string FormatAddress(uint32_t address) {
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24),
             static_cast<int>((address >> 16) & 255), static_cast<int>((address >> 8) & 255),
             static_cast<int>(address & 255));
    return text;
}

}  // namespace

std::vector<AdapterRecord> ReadAdapters() {
    std::vector<AdapterRecord> adapters;
    for (platform::NetworkAdapter& each : platform::ListNetworkAdapters()) {
        AdapterRecord record;
        record.name = std::move(each.name);
        record.up = each.up;
        record.hasGateway = each.hasGateway;
        record.kind = each.kind == platform::NetworkAdapter::Kind::Wireless   ? AdapterRecord::Kind::Wireless
                      : each.kind == platform::NetworkAdapter::Kind::Ethernet ? AdapterRecord::Kind::Ethernet
                                                                              : AdapterRecord::Kind::Other;
        record.addresses = std::move(each.addresses);
        adapters.push_back(std::move(record));
    }
    return adapters;
}

std::string ChooseAddress(const std::vector<AdapterRecord>& adapters) {
    std::string chosen;
    for (const AdapterRecord& adapter : adapters) {
        if (!adapter.up || !adapter.hasGateway || adapter.kind == AdapterRecord::Kind::Other) continue;
        for (uint32_t address : adapter.addresses) {
            if ((address >> 16) == 0xA9FE) continue;  // 169.254.x.x: link-local, unreachable for phones
            if (chosen.empty() || adapter.kind == AdapterRecord::Kind::Wireless)
                chosen = FormatAddress(address);
        }
    }
    return chosen;
}

std::string PairingUrl() {
    // This is checked first, so no adapter scan happens while the server is down.
    if (!Running()) return {};
    const std::string address = ChooseAddress(ReadAdapters());
    if (address.empty()) return {};
    return "http://" + address + ":" + std::to_string(ListenPort()) + "/#" + RoomKey();
}

std::string NoPairingMessage() {
    if (Running())
        return "This PC is not on a local network. Connect it to the Wi-Fi of your phone and try again.";
    return "The joystick server could not start: ports 8732 to 8741 are in use.";
}

QrImage MakeQrImage(const std::string& text) {
    QrImage image;
    try {
        const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int modules = code.getSize();
        // A 21-module code becomes 25 pixels per side, with the two-module border on each side.
        image.size = modules + 2 * kQrBorder;
        // Every byte starts at 255, white and opaque; dark modules then clear only RGB, leaving
        // alpha at 255.
        image.rgba.assign(static_cast<size_t>(image.size) * image.size * 4, 255);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x) {
                if (!code.getModule(x, y)) continue;
                uint8_t* pixel =
                    &image.rgba[(static_cast<size_t>(y + kQrBorder) * image.size + x + kQrBorder) * 4];
                pixel[0] = pixel[1] = pixel[2] = 0;
            }
    } catch (const std::exception&) {
        // Too long for any QR version: no image rather than an exception on the UI thread.
        image = QrImage{};
    }
    return image;
}

}  // namespace phonepad
