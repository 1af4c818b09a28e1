// Clients behind a reverse proxy: which proxies are trusted, and the client's
// address read from the X-Forwarded-For they set.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "forwarded.h"

namespace {

using net::ClientAddress;
using net::ForwardedEntry;
using net::Proxies;

Proxies Trust(const char* list) {
    std::string error;
    auto p = Proxies::Parse(list, error);
    EXPECT_TRUE(p) << list << ": " << error;
    return p.value_or(Proxies{});
}

TEST(Forwarded, AnEntryIsOneAddressAndNothingElse) {
    const struct {
        std::string text;
        std::optional<std::string> address;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {" 203.0.113.7\t", "203.0.113.7"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::ffff:203.0.113.7", "203.0.113.7"},  // mapped: counted as the IPv4 machine
        {"::1", "::1"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"203.0.113.7:4321", std::nullopt},  // a port
        {"[2001:db8::1]", std::nullopt},
        {"[2001:db8::1]:443", std::nullopt},
        {"fe80::1%eth0", std::nullopt},  // a zone
        {"203.0.113", std::nullopt},
        {"203.0.113.256", std::nullopt},
        {"203.0.113.07", std::nullopt},  // a leading zero, read as octal by some
        {"0x7f.0.0.1", std::nullopt},
        {"2130706433", std::nullopt},  // 127.0.0.1 as one number
        {"203.0.113.7 203.0.113.8", std::nullopt},
        {"203.0.113.7,203.0.113.8", std::nullopt},
        {"unknown", std::nullopt},
        {"localhost", std::nullopt},
        {"unix:", std::nullopt},
        {"2001:db8::1::2", std::nullopt},
        {std::string(70, ' ') + "203.0.113.7", std::nullopt},  // too long, even if spaces
        {"0000:0000:0000:0000:0000:0000:0000:0000:0000:0001", std::nullopt},
        {std::string(5000, '1'), std::nullopt},
        {std::string("203.0.113.7\0", 12), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ForwardedEntry(c.text), c.address) << "'" << c.text << "'";
}

TEST(Forwarded, TrustedProxiesAreAddressesAndRanges) {
    const Proxies p = Trust("127.0.0.1,10.1.0.0/16,2001:db8:aa::/48,::1");
    const struct {
        const char* address;
        bool trusted;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.2", false},
        {"::ffff:127.0.0.1", true},  // the same machine through a dual socket
        {"10.1.0.0", true},
        {"10.1.255.255", true},
        {"10.2.0.1", false},
        {"10.0.255.255", false},
        {"2001:db8:aa:ffff::5", true},
        {"2001:db8:ab::5", false},
        {"::1", true},
        {"::2", false},
        {"", false},
        {"proxy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(p.trusts(c.address), c.trusted) << c.address;
    EXPECT_TRUE(Proxies().empty());
    EXPECT_FALSE(Proxies().trusts("127.0.0.1"));
    // A prefix that does not end on a byte, and ranges of all addresses.
    EXPECT_TRUE(Trust("192.168.4.0/22").trusts("192.168.7.200"));
    EXPECT_FALSE(Trust("192.168.4.0/22").trusts("192.168.8.1"));
    EXPECT_TRUE(Trust("0.0.0.0/0").trusts("198.51.100.1"));
    EXPECT_FALSE(Trust("0.0.0.0/0").trusts("2001:db8::1"));
    EXPECT_TRUE(Trust("::/0").trusts("2001:db8::1"));
    // Given more than once, the option adds up.
    Proxies both = Trust("10.0.0.1");
    both.add(Trust("10.0.0.2"));
    EXPECT_TRUE(both.trusts("10.0.0.1") && both.trusts("10.0.0.2"));
}

TEST(Forwarded, AMalformedListOfProxiesIsRefused) {
    for (const char* bad : {"", ",", "127.0.0.1,", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8",
                            "10.0.0.0/8/8", "10.0.0.0/0008", "host.lan", "10.0.0.1 ", "[::1]", "fe80::1%lo",
                            "10.0.0.1;10.0.0.2"}) {
        std::string error;
        EXPECT_FALSE(Proxies::Parse(bad, error)) << "'" << bad << "'";
        EXPECT_FALSE(error.empty()) << "'" << bad << "'";
    }
}

TEST(Forwarded, TheClientIsTheFirstEntryFromTheRightThatIsNoTrustedProxy) {
    const Proxies p = Trust("127.0.0.1,10.0.0.0/8");
    const struct {
        const char* peer;
        std::vector<std::string_view> lines;
        const char* client;
    } cases[] = {
        // Not from a proxy: the header is the client's own word, ignored.
        {"198.51.100.4", {"203.0.113.7"}, "198.51.100.4"},
        {"198.51.100.4", {}, "198.51.100.4"},
        // The proxy appended what it saw; the left is what the client wrote.
        {"127.0.0.1", {"203.0.113.7"}, "203.0.113.7"},
        {"127.0.0.1", {"192.0.2.66, 203.0.113.7"}, "203.0.113.7"},
        {"127.0.0.1", {"garbage, 203.0.113.7"}, "203.0.113.7"},
        {"127.0.0.1", {"192.0.2.66", "203.0.113.7"}, "203.0.113.7"},  // a second line, appended
        {"::ffff:127.0.0.1", {"2001:db8::7"}, "2001:db8::7"},
        {"127.0.0.1", {"::ffff:203.0.113.7"}, "203.0.113.7"},
        // Past proxies in a row that are trusted, to the first that is not.
        {"127.0.0.1", {"192.0.2.66, 203.0.113.7, 10.0.0.5"}, "203.0.113.7"},
        {"127.0.0.1", {"10.0.0.9, 10.0.0.5"}, "10.0.0.9"},  // all trusted: the farthest reached
        {"127.0.0.1", {"203.0.113.7, 10.0.0.8, 10.0.0.7, 10.0.0.6, 10.0.0.5, 10.0.0.4, 10.0.0.3, 10.0.0.2, 10.0.0.1"},
         "10.0.0.8"},  // at most 8 looked at
        // A bad entry where the client should be: the nearest address reached.
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {""}, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.7,"}, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.7:80"}, "127.0.0.1"},
        {"127.0.0.1", {"unknown"}, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.7, garbage, 10.0.0.5"}, "10.0.0.5"},
        {"127.0.0.1", {"203.0.113.7 10.0.0.5"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto l : c.lines) joined += "[" + std::string(l) + "]";
        EXPECT_EQ(ClientAddress(p, c.peer, c.lines), c.client) << c.peer << " " << joined;
    }
    // Nobody trusted (the default): every header ignored.
    EXPECT_EQ(ClientAddress(Proxies(), "127.0.0.1", {"203.0.113.7"}), "127.0.0.1");
}

}  // namespace
