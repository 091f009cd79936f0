// Which address a request comes from: the connection's own, or behind a reverse proxy the one
// its header names, believed only when the connection comes from a proxy we were told to trust.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace server {

class TrustedProxies {
public:
    // Loopback only: 127.0.0.1 and ::1.
    TrustedProxies();
    // Replaces the list with a comma-separated one of addresses and CIDR ranges ("10.0.0.0/8").
    // Empty on success, else what is wrong (the list is then unchanged).
    std::string Parse(const std::string& list);
    bool Trusts(const std::string& address) const;

private:
    struct Range {
        std::array<uint8_t, 16> bytes{};
        int bits = 0;
    };
    std::vector<Range> ranges_;
};

// The address as text in one form: IPv4-mapped IPv6 addresses as IPv4; empty when it is none.
std::string CanonicalAddress(const std::string& text);

// The client's address for a request that came over a connection from peer. header is the value
// of the real-address header (nullptr when absent or not configured). As a proxy appends, the list
// is read from its end, past the trusted proxies; anything that is not an address leaves peer.
std::string ClientAddress(const std::string& peer, const std::string* header, const TrustedProxies& trusted);

}  // namespace server
