#include "forwarded.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace net {

namespace {

namespace ip = boost::asio::ip;

// Digits, hex letters, dots and colons only: no zone (%eth0), no brackets,
// no port, nothing the address parser might be lenient about.
std::optional<ip::address> StrictAddress(std::string_view text) {
    if (text.empty() || text.size() > kForwardEntry ||
        text.find_first_not_of("0123456789abcdefABCDEF.:") != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code ec;
    ip::address a = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return a;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::array<std::uint8_t, 16> Bytes(const ip::address& a) {
    std::array<std::uint8_t, 16> out{};
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
    } else {
        const auto b = a.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
    }
    return out;
}

// 'item' and the rest, built in a string of its own: GCC 12 warns falsely of
// an overlap where a string is assigned or added up from a quote and a view.
std::string Quoted(std::string_view item, std::string_view rest) {
    std::string s;
    s.reserve(item.size() + rest.size() + 2);
    s.push_back('\'');
    s.append(item);
    s.push_back('\'');
    s.append(rest);
    return s;
}

}  // namespace

std::optional<Proxies> Proxies::Parse(std::string_view list, std::string& error) {
    Proxies out;
    for (;;) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const auto slash = item.find('/');
        const auto address = StrictAddress(item.substr(0, slash));
        if (!address) {
            error = Quoted(item, " is no address");
            return std::nullopt;
        }
        Range r;
        r.v4 = address->is_v4();
        r.bytes = Bytes(*address);
        const int most = r.v4 ? 32 : 128;
        r.bits = most;
        if (slash != std::string_view::npos) {
            const std::string_view bits = item.substr(slash + 1);
            int n = -1;
            const auto [at, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
            if (bits.empty() || bits.size() > 3 || ec != std::errc() || at != bits.data() + bits.size() || n < 0 ||
                n > most) {
                error = Quoted(item, " has no prefix length 0.." + std::to_string(most));
                return std::nullopt;
            }
            r.bits = n;
        }
        out.ranges_.push_back(r);
        if (comma == std::string_view::npos) return out;
        list.remove_prefix(comma + 1);
    }
}

void Proxies::add(const Proxies& other) { ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end()); }

bool Proxies::trusts(std::string_view address) const {
    const auto a = StrictAddress(address);
    if (!a) return false;
    const auto bytes = Bytes(*a);
    for (const Range& r : ranges_) {
        if (r.v4 != a->is_v4()) continue;
        int left = r.bits;
        bool same = true;
        for (std::size_t i = 0; left > 0 && same; ++i, left -= 8) {
            const auto mask = static_cast<std::uint8_t>(left >= 8 ? 0xFF : 0xFF << (8 - left));
            same = (bytes[i] & mask) == (r.bytes[i] & mask);
        }
        if (same) return true;
    }
    return false;
}

std::optional<std::string> ForwardedEntry(std::string_view text) {
    if (text.size() > kForwardEntry) return std::nullopt;
    const auto a = StrictAddress(Trim(text));
    if (!a) return std::nullopt;
    return a->to_string();
}

std::string ClientAddress(const Proxies& proxies, const std::string& peer, const std::vector<std::string_view>& lines) {
    if (!proxies.trusts(peer)) return peer;
    // Several lines of the header are one list, in their order.
    std::string list;
    for (const std::string_view line : lines) {
        if (!list.empty()) list += ',';
        list += line;
    }
    std::string nearest = peer;
    std::size_t end = list.size();
    for (int hop = 0; hop < kForwardHops; ++hop) {
        const std::size_t comma = end == 0 ? std::string::npos : list.rfind(',', end - 1);
        const std::size_t begin = comma == std::string::npos ? 0 : comma + 1;
        const auto entry = ForwardedEntry(std::string_view(list).substr(begin, end - begin));
        // Deliberate: a bad entry is not refused but counted as the nearest
        // proxy, so that it earns no address of its own choosing.
        if (!entry) return nearest;
        nearest = *entry;
        if (!proxies.trusts(nearest) || comma == std::string::npos) return nearest;
        end = comma;
    }
    return nearest;
}

}  // namespace net
