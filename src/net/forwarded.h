// Clients behind a reverse proxy: the proxies whose word on a client's
// address is believed (--trusted-proxy), and the client's address read from
// the X-Forwarded-For header they set. From any other peer the header is
// ignored, as a client writes whatever it likes there. Plain code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class Proxies {
public:
    // "ADDR[/BITS][,ADDR[/BITS]...]", IPv4 or IPv6; nullopt and what is
    // wrong when malformed. An IPv4 range also holds those addresses mapped
    // into IPv6.
    static std::optional<Proxies> Parse(std::string_view list, std::string& error);
    // Adds the ranges of `other` (the option may be given several times).
    void add(const Proxies& other);
    bool empty() const { return ranges_.empty(); }
    // `address` as text (an IPv4 or IPv6 address; anything else is no proxy).
    bool trusts(std::string_view address) const;

private:
    struct Range {
        std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
        bool v4 = false;
        int bits = 0;
    };
    std::vector<Range> ranges_;
};

// One entry of X-Forwarded-For as a proxy writes it: an IPv4 or IPv6 address
// and nothing else (no port, brackets, zone or name), spaces or tabs around
// it allowed; given back as AddressText would (IPv4 mapped into IPv6 as
// IPv4). nullopt: not one address.
std::optional<std::string> ForwardedEntry(std::string_view text);

// The entries of X-Forwarded-For looked at from the right: past this many
// trusted proxies in a row the client is taken to be the last one reached.
constexpr int kForwardHops = 8;
// A longer entry is no address (the longest IPv6 text is 45 characters).
constexpr std::size_t kForwardEntry = 64;

// The client's address for a request whose TCP peer is `peer`, with the
// X-Forwarded-For lines it carried, in order. From a peer that is not a
// trusted proxy: `peer`. From one: the entries are read from the right (the
// proxy appends the address it saw, while the left is the client's own
// writing), past those that are trusted proxies themselves; the first that
// is not is the client. When there is none, or an entry is malformed, the
// nearest address reached is taken, at worst the proxy's own: a bad header
// earns no address of its own choosing.
std::string ClientAddress(const Proxies& proxies, const std::string& peer, const std::vector<std::string_view>& lines);

}  // namespace net
