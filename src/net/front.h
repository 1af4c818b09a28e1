// The port of a host or a room server: connections (through TLS with a
// certificate), the page's files, and the upgrades to the game's WebSocket,
// which it hands on. It runs on a thread of its own, the door's, so that no
// page delays the run's messages; its bounds on connections not yet in a run
// and on page requests are plain code (door.h). Internal to the transport.
#pragma once

#include "peer.h"  // first: Asio before the rest

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "door.h"
#include "forwarded.h"
#include "tls.h"

namespace net {

// A connection has this long for each page request, and a WebSocket this
// long from its upgrade to its Hello: a real machine takes a round trip.
constexpr auto kDoorTime = std::chrono::seconds(3);

// An IPv4 machine as itself, not as the IPv6 address it is mapped to.
std::string AddressText(asio::ip::address a);

class Front {
public:
    struct Options {
        std::uint16_t port = 0;
        std::string site;      // the page's folder; empty: no page
        std::string tls_cert;  // with tls_key: https and wss
        std::string tls_key;
        Proxies trusted;       // whose X-Forwarded-For names the client
        bool rooms = false;    // a room server's: its pages say so (kRoomsHeader)
    };
    // An upgrade to the game's WebSocket, on the door's thread: the socket
    // released from it, its protocol, the request and the client's address
    // (behind a trusted proxy, the one it forwards).
    using Play = std::function<void(tcp protocol, tcp::socket::native_handle_type socket,
                                    http::request<http::empty_body> request, std::string address)>;

    Front(Options options, Play play);
    // A Play that hands the WebSocket over to `io`'s thread (the run's, or
    // the rooms'), where `session(socket, request, address)` takes it.
    template <class Session>
    static Play On(asio::io_context& io, Session session) {
        return [&io, session](tcp protocol, tcp::socket::native_handle_type native, http::request<http::empty_body> req,
                              std::string address) {
            asio::post(io, [&io, session, protocol, native, req = std::move(req), address = std::move(address)]() mutable {
                beast::error_code e;
                tcp::socket s(io);
                s.assign(protocol, native, e);
                if (e) return;
                asio::co_spawn(io, session(Socket(beast::tcp_stream(std::move(s))), std::move(req), std::move(address)),
                               asio::detached);
            });
        };
    }
    ~Front() { Stop(); }
    // Listens on every interface and starts the door's thread.
    bool Listen(std::string& error);
    std::uint16_t port() const { return port_; }
    // No more connections.
    void close();
    void Stop();

private:
    asio::awaitable<void> Accept();
    asio::awaitable<void> Connection(tcp::socket socket, std::string address);
    static asio::awaitable<void> TooMany(beast::tcp_stream& stream, const http::request<http::empty_body>& req);

    Options options_;
    Play play_;
    asio::io_context pages_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    Door page_door_;
    std::map<Door::Ticket, beast::tcp_stream*> page_streams_;
    Rate page_rate_;
    std::uint64_t proxied_ = 0;  // connections from trusted proxies so far
    // After the context it posts to: it goes first.
    std::unique_ptr<TlsFront> tls_;
};

}  // namespace net
