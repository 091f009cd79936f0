// Adapters on Linux: getifaddrs for the IPv4 addresses; whether a link is up, wireless or
// Ethernet from /sys/class/net; gateways from the kernel's routing table.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Network.h"

namespace platform {

namespace {

// Only whether the path can be stat'ed counts, so a file and a folder of that name both pass.
bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A missing or unreadable file leaves the line empty, so an absent operstate counts as down and an
// absent type as not Ethernet.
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
        // The kernel writes the gateway column in hex, and all zeros marks a route with no
        // gateway, so such routes are skipped; a field that does not parse also reads as zero.
        if (std::strtoul(gateway.c_str(), nullptr, 16) != 0) result.insert(name);
    }
    return result;
}

NetworkAdapter::Kind KindOf(const std::string& name) {
    const std::string dir = "/sys/class/net/" + name;
    // The wireless markers are checked first because a Wi-Fi interface also reports type 1.
    if (PathExists(dir + "/wireless") || PathExists(dir + "/phy80211")) return NetworkAdapter::Kind::Wireless;
    if (FirstLine(dir + "/type") == "1") return NetworkAdapter::Kind::Ethernet;
    return NetworkAdapter::Kind::Other;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return adapters;
    // The routing table is read once, before the loop, rather than once for each interface.
    const std::set<std::string> withGateway = InterfacesWithGateway();
    for (ifaddrs* each = list; each; each = each->ifa_next) {
        // getifaddrs lists each interface once for every address of every family, so only entries
        // with an IPv4 address are kept.
        if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET || !each->ifa_name) continue;
        const std::string name = each->ifa_name;
        NetworkAdapter* adapter = nullptr;
        // A second IPv4 address on a known interface joins that record instead of making a new
        // one.
        for (auto& known : adapters)
            if (known.name == name) adapter = &known;
        if (!adapter) {
            NetworkAdapter record;
            record.name = name;
            record.up = FirstLine("/sys/class/net/" + name + "/operstate") == "up";
            record.hasGateway = withGateway.count(name) > 0;
            record.kind = KindOf(name);
            adapters.push_back(std::move(record));
            // The pointer is only used within this iteration, before the next push_back could move
            // the records.
            adapter = &adapters.back();
        }
        adapter->addresses.push_back(
            ntohl(reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return adapters;
}

}  // namespace platform
