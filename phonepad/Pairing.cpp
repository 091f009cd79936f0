#include "phonepad/Pairing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <qrcodegen/qrcodegen.hpp>
#include <set>
#include <sstream>

#include "phonepad/Server.h"
#include "util/Files.h"

namespace phonepad {

namespace {

constexpr int kQrBorder = 2;

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Interfaces with a route through a non-zero gateway.
std::set<std::string> InterfacesWithGateway() {
    std::set<std::string> result;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        if (!(fields >> name >> destination >> gateway)) continue;
        if (std::strtoul(gateway.c_str(), nullptr, 16) != 0) result.insert(name);
    }
    return result;
}

AdapterRecord::Kind KindOf(const std::string& name) {
    const std::string dir = "/sys/class/net/" + name;
    if (PathExists(dir + "/wireless") || PathExists(dir + "/phy80211")) return AdapterRecord::Kind::Wireless;
    if (FirstLine(dir + "/type") == "1") return AdapterRecord::Kind::Ethernet;
    return AdapterRecord::Kind::Other;
}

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
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return adapters;
    const std::set<std::string> withGateway = InterfacesWithGateway();
    for (ifaddrs* each = list; each; each = each->ifa_next) {
        if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET || !each->ifa_name) continue;
        const std::string name = each->ifa_name;
        AdapterRecord* adapter = nullptr;
        for (auto& known : adapters)
            if (known.name == name) adapter = &known;
        if (!adapter) {
            AdapterRecord record;
            record.name = name;
            record.up = FirstLine("/sys/class/net/" + name + "/operstate") == "up";
            record.hasGateway = withGateway.count(name) > 0;
            record.kind = KindOf(name);
            adapters.push_back(std::move(record));
            adapter = &adapters.back();
        }
        adapter->addresses.push_back(
            ntohl(reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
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
        image.size = modules + 2 * kQrBorder;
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
