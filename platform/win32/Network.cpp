// Adapters on Windows: IP Helper's GetAdaptersAddresses, IPv4 only, with gateways.
#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/Network.h"
#include "platform/win32/Wide.h"

namespace platform {

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    // Gateways are asked for so hasGateway can be filled; the DNS server, multicast and anycast
    // lists are skipped because nothing below reads them, which keeps the result smaller.
    const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_ANYCAST;
    // The first call tries 32 KB. On ERROR_BUFFER_OVERFLOW it writes the size it needs into size,
    // and the one retry uses at least 64 KB; if that also fails, the list comes back empty.
    ULONG size = 32768;
    std::vector<unsigned char> buffer(size);
    ULONG result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        if (size < 65536) size = 65536;
        buffer.assign(size, 0);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other result, including having no adapters, gives an empty list.
    if (result != NO_ERROR) return adapters;
    for (auto* each = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); each; each = each->Next) {
        NetworkAdapter adapter;
        adapter.name = each->FriendlyName ? Narrow(each->FriendlyName) : std::string(each->AdapterName);
        adapter.up = each->OperStatus == IfOperStatusUp;
        adapter.hasGateway = each->FirstGatewayAddress != nullptr;
        adapter.kind = each->IfType == IF_TYPE_IEEE80211         ? NetworkAdapter::Kind::Wireless
                       : each->IfType == IF_TYPE_ETHERNET_CSMACD ? NetworkAdapter::Kind::Ethernet
                                                                 : NetworkAdapter::Kind::Other;
        for (auto* unicast = each->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET) continue;
            adapter.addresses.push_back(
                ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace platform
