#include "front.h"

#include "page_server.h"
#include "transport.h"

namespace net {

namespace {

using std::chrono::milliseconds;

// Connections at the door asking for pages (a browser opens six at most).
constexpr Door::Limits kPageDoor{32, 8};
// Page requests from one address: enough to load the page a few times over.
constexpr double kPagesPerSecond = 10;
constexpr double kPagesBurst = 60;
constexpr std::size_t kPageAddresses = 1024;

// A request's path without its query: a balancer in front of several
// servers routes the game's WebSocket by the room's code in it
// (/play?code=...).
std::string_view PathOf(const http::request<http::empty_body>& req) {
    const std::string_view target(req.target().data(), req.target().size());
    return target.substr(0, target.find('?'));
}

}  // namespace

std::string AddressText(asio::ip::address a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

Front::Front(Options options, Play play)
    : options_(std::move(options)),
      play_(std::move(play)),
      acceptor_(pages_),
      page_door_(kPageDoor),
      page_rate_(kPagesPerSecond, kPagesBurst, kPageAddresses) {}

bool Front::Listen(std::string& error) {
    if (!options_.tls_cert.empty()) {
        // Connections come through TLS, decrypted, with their own address.
        tls_ = TlsFront::Open(
            options_.tls_cert, options_.tls_key,
            [this](Fd plain, std::string address) {
                asio::post(pages_, [this, plain = std::move(plain), address = std::move(address)]() mutable {
                    beast::error_code e;
                    tcp::socket s(pages_);
                    s.assign(tcp::v6(), plain.take(), e);
                    if (!e) asio::co_spawn(pages_, Connection(std::move(s), std::move(address)), asio::detached);
                });
            },
            error);
        if (!tls_) return false;
    }
    // IPv6 with IPv4 mapped into it, so both come to one socket; IPv4
    // alone where the machine has no IPv6.
    beast::error_code ec;
    for (const bool v6 : {true, false}) {
        ec = {};
        if (acceptor_.is_open()) acceptor_.close(ec);
        const tcp::endpoint at(v6 ? asio::ip::address(asio::ip::address_v6::any())
                                  : asio::ip::address(asio::ip::address_v4::any()),
                               options_.port);
        acceptor_.open(at.protocol(), ec);
        if (!ec && v6) acceptor_.set_option(asio::ip::v6_only(false), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) break;
    }
    if (ec) {
        error = "cannot listen on port " + std::to_string(options_.port) + ": " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(pages_, Accept(), asio::detached);
    thread_ = std::thread([this] { pages_.run(); });
    return true;
}

void Front::close() {
    asio::post(pages_, [this] {
        beast::error_code ec;
        acceptor_.close(ec);
    });
}

void Front::Stop() {
    pages_.stop();
    if (thread_.joinable()) thread_.join();
}

asio::awaitable<void> Front::Accept() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(Ec(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
            // Out of file descriptors, say: not a busy loop meanwhile.
            asio::steady_timer pause(pages_, milliseconds(50));
            co_await pause.async_wait(Ec(ec));
            continue;
        }
        if (tls_) {
            const auto remote = socket.remote_endpoint(ec);
            if (ec) continue;
            const std::string address = AddressText(remote.address());
            const auto native = socket.release(ec);
            if (!ec) tls_->take(native, address);
            continue;
        }
        asio::co_spawn(pages_, Connection(std::move(socket), {}), asio::detached);
    }
}

// `address`: the client's, when the connection comes through TLS.
asio::awaitable<void> Front::Connection(tcp::socket socket, std::string address) {
    beast::error_code ec;
    if (address.empty()) {
        socket.set_option(tcp::no_delay(true), ec);
        const auto remote = socket.remote_endpoint(ec);
        if (ec) co_return;
        address = AddressText(remote.address());
    }
    const bool proxied = options_.trusted.trusts(address);
    // Deliberate: a trusted proxy's connection waits for its request under a
    // key of its own, bounded only in all; the request then says whose it is.
    std::string key = proxied ? "proxy " + std::to_string(++proxied_) : AddressKey(address);
    const auto evict = [this](Door::Ticket t) {
        if (const auto it = page_streams_.find(t); it != page_streams_.end()) {
            beast::error_code e;
            it->second->socket().close(e);
            page_streams_.erase(it);
        }
    };
    const auto arrived = page_door_.arrive(key, evict);
    if (!arrived) co_return;  // every place is busy sending pages
    Door::Ticket ticket = *arrived;
    beast::tcp_stream stream(std::move(socket));
    page_streams_[ticket] = &stream;
    beast::flat_buffer buffer;
    // Several requests on one connection, each bounded in size and time.
    for (int n = 0; n < 100; ++n) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(8192);
        parser.body_limit(0);
        stream.expires_after(kDoorTime);
        co_await http::async_read(stream, buffer, parser, Ec(ec));
        if (ec) break;
        http::request<http::empty_body> req = parser.release();
        std::string client = address;
        if (proxied) {
            // A proxy may carry several clients' requests on one connection:
            // each counts for its own client.
            std::vector<std::string_view> forwarded;
            for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it)
                forwarded.emplace_back(it->value().data(), it->value().size());
            client = ClientAddress(options_.trusted, address, forwarded);
            if (AddressKey(client) != key) {
                key = AddressKey(client);
                page_streams_.erase(ticket);
                page_door_.leave(ticket);
                const auto moved = page_door_.arrive(key, evict);
                if (!moved) co_return;  // the client's places are all busy
                ticket = *moved;
                page_streams_[ticket] = &stream;
            }
        }
        if (websocket::is_upgrade(req) && PathOf(req) == kPlayPath) {
            page_streams_.erase(ticket);
            page_door_.leave(ticket);
            stream.expires_never();
            // A connection through TLS is a local socket: any protocol does.
            beast::error_code local;
            const auto endpoint = stream.socket().local_endpoint(local);
            const auto protocol = local ? tcp::v6() : endpoint.protocol();
            const auto native = stream.release_socket().release(ec);
            if (ec) co_return;
            play_(protocol, native, std::move(req), client);
            co_return;
        }
        if (!page_rate_.take(key, SteadyClock::now())) {
            co_await TooMany(stream, req);
            break;
        }
        page_door_.busy(ticket, true);
        stream.expires_never();
        const bool keep = co_await ServePage(stream, req, options_.site, options_.rooms);
        page_door_.busy(ticket, false);
        if (!keep) break;
    }
    page_streams_.erase(ticket);
    page_door_.leave(ticket);
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> Front::TooMany(beast::tcp_stream& stream, const http::request<http::empty_body>& req) {
    beast::error_code ec;
    http::response<http::string_body> res{http::status::too_many_requests, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::retry_after, "5");
    res.keep_alive(false);
    res.body() = "Too many requests; try again in a few seconds.\n";
    res.prepare_payload();
    stream.expires_after(kDoorTime);
    co_await http::async_write(stream, res, Ec(ec));
}

}  // namespace net
