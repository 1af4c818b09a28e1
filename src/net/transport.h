// The network under a shared run: WebSocket over TCP (Boost.Beast). The host
// listens on one port for the machines that join and for browsers (the page
// and its files come from the same port: site.*, page_server.*); a joiner
// connects to it. Each runs its own network thread; the game's thread talks
// to it through the Link. Who gets in is plain code (lobby.*); the sockets
// are in host.cpp and joiner.cpp, a connection's sending side in peer.*.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "from_host.h"
#include "lobby.h"
#include "link.h"

namespace net {

constexpr std::uint16_t kDefaultPort = 7310;

struct HostOptions {
    std::uint16_t port = kDefaultPort;  // 0: any free port
    std::string code;                   // empty: a random one
    int peers = 0;                      // players to wait for before the start
    backend::Millis delay = 0;          // 0: chosen from the round trips
    std::uint8_t seat = 1;
    std::uint64_t seed = 0;
    std::vector<std::string> params;
    std::string pilot;                  // the pilot levels, as --pilot gives them
    std::string site;                   // folder of the browser build, served at /
    std::string tls_cert;               // PEM certificate chain: https and wss
    std::string tls_key;                // and its key
    int timeout_ms = 10000;             // a silent machine is let go after this
};

class Host : public Link {
public:
    // Listens on every interface; nullptr and the reason when it cannot.
    static std::unique_ptr<Host> Open(const HostOptions& options, std::string& error);
    virtual std::uint16_t port() const = 0;
    virtual const std::string& code() const = 0;
};

struct JoinOptions {
    std::string address;
    std::uint16_t port = kDefaultPort;
    std::string code;
    bool tls = false;   // wss://: the host's certificate is checked
    std::string trust;  // certificates trusted instead of the system's
    bool watch = false;
    std::uint8_t seat = 0;  // 0: the first free
    int timeout_ms = 10000;
};

class Joiner : public Link {
public:
    // Connects and is let in, or nullptr with the reason.
    static std::unique_ptr<Joiner> Connect(const JoinOptions& options, Joined& joined, std::string& error);
};

// "HOST[:PORT]" (an IPv6 address in brackets); false if malformed.
bool ParseAddress(std::string_view text, std::string& host, std::uint16_t& port);
// What the host counts a machine's address as: an IPv4 address itself (also
// when it comes mapped into IPv6), an IPv6 one by its /64, as one home or
// one customer of a provider has a /64 at least.
std::string AddressKey(std::string_view address);
// The machine's own addresses for others on the network, IPv4 first, then
// IPv6 in brackets (ready to take a ":PORT").
std::vector<std::string> LocalAddresses();

}  // namespace net
