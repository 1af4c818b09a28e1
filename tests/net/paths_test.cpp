// What the host makes of the addresses it is given and the pages it is asked for.
#include <gtest/gtest.h>

#include "site.h"
#include "transport.h"

namespace {

// An empty file means the target is refused. Escapes are decoded before the checks, so "/%2e%2e/x"
// is refused just as "/../x" would be, while "/%62lixo.js" still names blixo.js.
TEST(Paths, RequestsNameOnlyFilesInTheSiteFolder) {
    const struct {
        const char* target;
        // Relative to the site folder, without a leading slash; a target ending in a slash gets
        // index.html added.
        const char* file;
    } cases[] = {
        {"/", "index.html"},
        {"/?code=K3XQ7P", "index.html"},
        {"/blixo.js", "blixo.js"},
        {"/blixo.wasm#x", "blixo.wasm"},
        {"/sub/page.html", "sub/page.html"},
        {"/sub/", "sub/index.html"},
        {"/%62lixo.js", "blixo.js"},
        {"", ""},
        {"blixo.js", ""},
        {"/%00", ""},
        {"/a%00.js", ""},
        {"/..", ""},
        {"/../etc/passwd", ""},
        {"/sub/../../x", ""},
        {"/%2e%2e/x", ""},
        {"/.hidden", ""},
        {"/a//b", ""},
        {"/a\\b", ""},
        {"/%5c", ""},
        {"/%zz", ""},
        {"/%4", ""},
        {"/a%0a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::SitePath(c.target), c.file) << c.target;
}

// A port needs brackets around an IPv6 host: "[::1]:7000" splits into ::1 and 7000, while the bare
// "::1" is all host and takes the default port. Ports run from 1 to 65535.
TEST(Paths, Addresses) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20", net::kDefaultPort},
        {"127.0.0.1:9000", true, "127.0.0.1", 9000},
        {"friend.example:65535", true, "friend.example", 65535},
        {"[::1]:7000", true, "::1", 7000},
        {"[::1]", true, "::1", net::kDefaultPort},
        {"::1", true, "::1", net::kDefaultPort},
        {"", false, "", 0},
        {":7000", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12a", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]7000", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        // Fresh for each case, so a value left by the previous row cannot satisfy this one.
        std::uint16_t port = 0;
        ASSERT_EQ(net::ParseAddress(c.text, host, port), c.ok) << c.text;
        // The host and port of a refused row are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(Paths, AddressesCountAsTheHostCountsThem) {
    const struct {
        const char* address;
        // IPv6 addresses that share their first 64 bits share a key: 2001:db8:1:2 gives one key
        // whatever follows, 2001:db8:1:3 another. Text that is no address, such as "?", is its own
        // key.
        const char* key;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},  // IPv4 on the IPv6 socket
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"?", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::AddressKey(c.address), c.key) << c.address;
}

}  // namespace
