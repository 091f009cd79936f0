/*
 * Decides which address a request is counted under. Every address is turned into 16 bytes, with
 * IPv4 as IPv4-mapped IPv6, so one prefix comparison serves both families. TrustedProxies stores
 * its ranges in that form. ClientAddress walks the proxy header from its end, using Trusts to step
 * past proxies and CanonicalAddress to bring each entry to one text form.
 */
#include "server/common/ClientAddress.h"

#include <boost/asio/ip/address.hpp>

namespace server {
namespace {

// The address as 16 bytes (IPv4 as IPv4-mapped IPv6); false when it is not an address.
bool AddressBytes(const std::string& text, std::array<uint8_t, 16>& bytes) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(text, error);
    if (error) return false;
    if (address.is_v4()) {
        bytes = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
    } else {
        bytes = address.to_v6().to_bytes();
    }
    return true;
}

// Ten zero bytes followed by two 0xff bytes mark an IPv4-mapped address, ::ffff:a.b.c.d.
bool IsMapped(const std::array<uint8_t, 16>& bytes) {
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

TrustedProxies::TrustedProxies() {
    Parse("127.0.0.1,::1");
}

std::string TrustedProxies::Parse(const std::string& list) {
    std::vector<Range> ranges;
    size_t start = 0;
    // A start past the end ends the loop. Empty items, as in "a,,b" or after a trailing comma, are
    // skipped, and an empty list leaves no range, so nothing is trusted.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item =
            Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (item.empty()) continue;
        Range range;
        std::string address = item;
        int bits = -1;
        if (size_t slash = item.find('/'); slash != std::string::npos) {
            address = item.substr(0, slash);
            std::string length = item.substr(slash + 1);
            // Allowing at most three digits keeps stoi from overflowing; a larger length such as
            // /999 then fails the family check below.
            if (length.empty() || length.size() > 3 ||
                length.find_first_not_of("0123456789") != std::string::npos)
                return "not an address or range: " + item;
            bits = std::stoi(length);
        }
        if (!AddressBytes(address, range.bytes)) return "not an address or range: " + item;
        // The family is read from the text: without a colon, the length counts IPv4 bits.
        const bool v4 = address.find(':') == std::string::npos;
        if (bits < 0) bits = v4 ? 32 : 128;
        if (bits > (v4 ? 32 : 128)) return "not an address or range: " + item;
        range.bits = v4 ? bits + 96 : bits;
        ranges.push_back(range);
    }
    ranges_ = std::move(ranges);
    return "";
}

bool TrustedProxies::Trusts(const std::string& address) const {
    std::array<uint8_t, 16> bytes;
    if (!AddressBytes(address, bytes)) return false;
    for (const Range& range : ranges_) {
        bool inside = true;
        // Whole bytes are compared first, then the leading bits of a partial one. For an IPv6 /20,
        // bytes 0 and 1 are compared fully and byte 2 with take 4, where mask 0xff00 >> 4 = 0xff0
        // is cut to 0xf0.
        for (int bit = 0; bit < range.bits && inside; bit += 8) {
            const int take = range.bits - bit >= 8 ? 8 : range.bits - bit;
            const uint8_t mask = static_cast<uint8_t>(0xff00 >> take);
            inside = (bytes[bit / 8] & mask) == (range.bytes[bit / 8] & mask);
        }
        if (inside) return true;
    }
    return false;
}

std::string CanonicalAddress(const std::string& text) {
    std::array<uint8_t, 16> bytes;
    if (!AddressBytes(Trim(text), bytes)) return "";
    boost::asio::ip::address_v6 v6(bytes);
    if (IsMapped(bytes)) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    return v6.to_string();
}

std::string ClientAddress(const std::string& peer, const std::string* header, const TrustedProxies& trusted) {
    // The header is read only when the connection itself comes from a trusted proxy.
    if (!header || !trusted.Trusts(peer)) return peer;
    // Each proxy appends the address it saw: the client is the last one not a trusted proxy.
    std::string rest = *header;
    std::string last;
    while (!rest.empty()) {
        size_t comma = rest.rfind(',');
        std::string item = comma == std::string::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string::npos ? "" : rest.substr(0, comma);
        std::string address = CanonicalAddress(item);
        if (address.empty()) return last.empty() ? peer : last;
        last = address;
        if (!trusted.Trusts(address)) return address;
    }
    return last.empty() ? peer : last;
}

}  // namespace server
