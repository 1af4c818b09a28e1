// The network under a shared run: WebSocket over TCP (Boost.Beast). The host
// listens on one port for the machines that join and for browsers (the page
// and its files come from the same port: site.*, page_server.*); a joiner
// connects to it. Each runs its own network thread; the game's thread talks
// to it through the Link. Who gets in is plain code (lobby.*); the sockets
// are in host.cpp and joiner.cpp, a connection's sending side in peer.*.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forwarded.h"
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
    backend::Millis ahead = 0;          // run-ahead in a game (0: lockstep)
    std::uint8_t seat = 1;
    std::uint64_t seed = 0;
    std::vector<std::string> params;
    std::string pilot;                  // the pilot levels, as --pilot gives them
    std::string site;                   // folder of the browser build, served at /
    std::string tls_cert;               // PEM certificate chain: https and wss
    std::string tls_key;                // and its key
    Proxies trusted;                    // proxies whose X-Forwarded-For is believed
    int timeout_ms = 10000;             // a silent machine is let go after this
};

class Host : public Link {
public:
    // Listens on every interface; nullptr and the reason when it cannot.
    static std::unique_ptr<Host> Open(const HostOptions& options, std::string& error);
    virtual std::uint16_t port() const = 0;
    virtual const std::string& code() const = 0;
};

// A room server: any number of runs, one a room, each with its own code,
// in none of which it plays; every machine of a room is a joiner. Its
// limits, each against a crowd or a hostile client:
// Rooms at once; a Make beyond them is told the server is full.
constexpr std::size_t kMaxRooms = 2048;
// Rooms one address (an IPv6 one by its /64) may make: a burst, then so
// many a minute.
constexpr double kRoomsPerMinute = 6;
constexpr double kRoomsBurst = 6;
// A room's stream kept for machines that come late: three players steering
// hard make about a dozen key events a second, so an hour and more of play
// (1 MiB a room); a room whose stream grew past it lets nobody new in.
constexpr std::size_t kRoomHistory = std::size_t{1} << 16;
// Messages a machine may send: a burst, then so many a second (a machine
// that plays along sends a horizon every 10 ms). Beyond it the server reads
// its messages no faster: a flood slows only its own connection.
constexpr double kMessagesPerSecond = 400;
constexpr double kMessagesBurst = 1000;
// A room whose run has not moved on (nor anyone come) for this long ends.
constexpr int kRoomIdleSeconds = 600;
// Codes of rooms that ended, told apart from wrong ones for this long, and
// at most this many (the oldest forgotten first).
constexpr auto kEndedFor = std::chrono::hours(1);
constexpr std::size_t kEndedCodes = 8192;

struct ServerOptions {
    std::uint16_t port = kDefaultPort;  // 0: any free port
    std::string site;                   // folder of the browser build, served at /
    std::string tls_cert;
    std::string tls_key;
    Proxies trusted;                    // proxies whose X-Forwarded-For is believed
    int timeout_ms = 10000;             // a silent machine is let go after this
    int room_idle_s = kRoomIdleSeconds;
    std::size_t max_rooms = kMaxRooms;
};

class Server {
public:
    // Listens on every interface; nullptr and the reason when it cannot.
    static std::unique_ptr<Server> Open(const ServerOptions& options, std::string& error);
    virtual ~Server() = default;
    virtual std::uint16_t port() const = 0;
    // Every machine is told, and what is queued goes out.
    virtual void close() = 0;
};

struct JoinOptions {
    std::string address;
    std::uint16_t port = kDefaultPort;
    std::string code;
    // Make a room on a room server (Make), with the run's parameters, and
    // play in it, under a code drawn here (not `code`); the room's code
    // comes back in Joined.
    bool make = false;
    std::uint64_t seed = 0;
    std::vector<std::string> params;
    std::string pilot;
    int peers = 0;               // players besides this one to wait for
    backend::Millis delay = 0;   // 0: chosen from the round trips
    backend::Millis ahead = 0;   // run-ahead in a game (0: lockstep)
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
