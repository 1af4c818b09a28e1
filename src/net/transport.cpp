// What the host and the joiner share that is not about sockets: addresses.
#include <utility>  // before Asio: its coroutine support needs std::exchange

#include "transport.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <iterator>

namespace net {

// Splits the text into host and port, then checks both. A failure leaves `host` untouched, but
// `port` may already hold the default, so neither is to be used after false.
bool ParseAddress(std::string_view text, std::string& host, std::uint16_t& port) {
    std::string_view h = text;
    std::string_view p;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        h = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            p = rest.substr(1);
            if (p.empty()) return false;
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) {
            p = {};  // a bare IPv6 address
        } else {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
            // A colon with nothing after it is refused rather than read as the default port.
            if (p.empty()) return false;
        }
    }
    if (h.empty() || h.size() > 253) return false;
    port = kDefaultPort;
    if (!p.empty()) {
        unsigned value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Tested after each digit, so `value` stays below 655360 and cannot overflow however
            // long the text is. "65536" fails at its last digit; "0080" passes as 80.
            if (value > 65535) return false;
        }
        if (value == 0) return false;
        port = static_cast<std::uint16_t>(value);
    }
    host = std::string(h);
    return true;
}

std::string AddressKey(std::string_view address) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(address), ec);
    if (ec) return std::string(address);
    if (a.is_v4()) return a.to_string();
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An interface without an address is listed with a null pointer here.
            if (a->ifa_addr == nullptr) continue;
            if (a->ifa_addr->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                // The socket structure holds network byte order, while address_v4 takes the number
                // in the host's.
                const auto ip = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
                if (!ip.is_loopback()) v4.push_back(ip.to_string());
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
                boost::asio::ip::address_v6::bytes_type bytes;
                std::copy(std::begin(in->sin6_addr.s6_addr), std::end(in->sin6_addr.s6_addr), bytes.begin());
                const boost::asio::ip::address_v6 ip(bytes);
                // A link-local address needs the joiner's own interface name.
                if (!ip.is_loopback() && !ip.is_link_local() && !ip.is_v4_mapped()) v6.push_back(std::string("[").append(ip.to_string()).append("]"));
            }
        }
        freeifaddrs(list);
    }
    // Also covers a failed getifaddrs, so the result is never empty.
    if (v4.empty()) v4.push_back("127.0.0.1");
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

}  // namespace net
