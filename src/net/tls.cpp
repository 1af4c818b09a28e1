#include "tls.h"

#include "transport.h"

// GCC 12 takes Asio's coroutine frame, allocated by Asio's operator new and
// freed by its matching delete, for a mismatch once both are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <thread>

namespace net {

namespace {

namespace ssl = asio::ssl;
using Local = asio::local::stream_protocol::socket;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using std::chrono::milliseconds;

// A handshake has this long, as a request has at the host's door.
constexpr auto kHandshakeTime = std::chrono::seconds(3);
// Handshakes at once, in all and from one address, and connections carried.
constexpr int kShaking = 64;
constexpr int kShakingPerAddress = 8;
constexpr int kCarried = 512;
// Once one side has ended, the other has this long to end too.
constexpr auto kLinger = std::chrono::seconds(2);

std::string SslError(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
        const unsigned long e = static_cast<unsigned long>(ec.value());
        if (const char* reason = ERR_reason_error_string(e)) return reason;
    }
    return ec.message();
}

// The newest reason OpenSSL has queued, for errors of loading files.
std::string QueuedError() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return reason != nullptr ? reason : "not a PEM file of that kind";
}

bool LocalPair(asio::io_context& io, Local& near, Fd& far) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    beast::error_code ec;
    near.assign(asio::local::stream_protocol(), fds[0], ec);
    if (ec) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    far = Fd(fds[1]);
    (void)io;
    return true;
}

// What a carried connection holds, kept alive by both directions.
struct Carried {
    Carried(asio::io_context& io, ssl::context& ctx, tcp::socket socket)
        : tls(beast::tcp_stream(std::move(socket)), ctx), plain(io), linger(io) {}
    Carried(asio::io_context& io, ssl::context& ctx) : tls(io, ctx), plain(io), linger(io) {}
    TlsStream tls;
    Local plain;
    asio::steady_timer linger;
    int ended = 0;  // directions that have ended
    std::function<void()> done;

    void End() {
        if (++ended == 1) {
            // The other side gets a moment to finish what it sends.
            linger.expires_after(kLinger);
            linger.async_wait([this](beast::error_code e) {
                if (!e) Close();
            });
            return;
        }
        Close();
    }
    void Close() {
        beast::error_code ec;
        linger.cancel();
        beast::get_lowest_layer(tls).socket().close(ec);
        plain.close(ec);
        if (done) std::exchange(done, nullptr)();
    }
};

// From the TLS side to the plain one: a plain end that stops sending is
// told by its write side shut.
asio::awaitable<void> Down(std::shared_ptr<Carried> c) {
    std::array<char, 16384> buffer;
    beast::error_code ec;
    for (;;) {
        const std::size_t n = co_await c->tls.async_read_some(asio::buffer(buffer), Ec(ec));
        if (ec) break;
        co_await asio::async_write(c->plain, asio::buffer(buffer.data(), n), Ec(ec));
        if (ec) break;
    }
    c->plain.shutdown(asio::socket_base::shutdown_send, ec);
    c->End();
}

// From the plain side to the TLS one. Deliberate: no close_notify at the
// end; the game's messages and HTTP's lengths say where they end, and a TLS
// shutdown beside a read still waiting is more than the stream allows.
asio::awaitable<void> Up(std::shared_ptr<Carried> c) {
    std::array<char, 16384> buffer;
    beast::error_code ec;
    for (;;) {
        const std::size_t n = co_await c->plain.async_read_some(asio::buffer(buffer), Ec(ec));
        if (ec) break;
        co_await asio::async_write(c->tls, asio::buffer(buffer.data(), n), Ec(ec));
        if (ec) break;
    }
    beast::get_lowest_layer(c->tls).socket().shutdown(tcp::socket::shutdown_send, ec);
    c->End();
}

void Carry(asio::io_context& io, const std::shared_ptr<Carried>& c) {
    asio::co_spawn(io, Down(c), asio::detached);
    asio::co_spawn(io, Up(c), asio::detached);
}

class Front final : public TlsFront {
public:
    explicit Front(Plain plain) : ctx_(ssl::context::tls_server), plain_(std::move(plain)) {}
    ~Front() override {
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool Load(const std::string& cert, const std::string& key, std::string& error) {
        SSL_CTX* ctx = ctx_.native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::single_dh_use);
        ERR_clear_error();
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
            error = "cannot use the certificate " + cert + ": " + QueuedError();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            error = "cannot use the key " + key + ": " + QueuedError();
            return false;
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            error = "the key " + key + " is not the certificate's (" + cert + ")";
            ERR_clear_error();
            return false;
        }
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    void take(tcp::socket::native_handle_type socket, std::string address) override {
        asio::post(io_, [this, fd = Fd(socket), address = std::move(address)]() mutable { Take(std::move(fd), address); });
    }

private:
    void Take(Fd fd, const std::string& address) {
        int& from_here = shaking_[AddressKey(address)];
        if (shaking_all_ >= kShaking || from_here >= kShakingPerAddress || carried_ >= kCarried) {
            if (from_here == 0) shaking_.erase(AddressKey(address));
            return;  // the Fd closes the connection
        }
        sockaddr_storage at{};
        socklen_t size = sizeof at;
        const int raw = fd.take();
        ::getsockname(raw, reinterpret_cast<sockaddr*>(&at), &size);
        beast::error_code ec;
        tcp::socket socket(io_);
        socket.assign(at.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), raw, ec);
        if (ec) {
            ::close(raw);
            return;
        }
        ++from_here;
        ++shaking_all_;
        ++carried_;
        asio::co_spawn(io_, Shake(std::move(socket), address), asio::detached);
    }

    asio::awaitable<void> Shake(tcp::socket socket, std::string address) {
        auto c = std::make_shared<Carried>(io_, ctx_, std::move(socket));
        c->done = [this] { --carried_; };
        beast::error_code ec;
        beast::get_lowest_layer(c->tls).expires_after(kHandshakeTime);
        co_await c->tls.async_handshake(ssl::stream_base::server, Ec(ec));
        beast::get_lowest_layer(c->tls).expires_never();
        --shaking_all_;
        if (--shaking_[AddressKey(address)] == 0) shaking_.erase(AddressKey(address));
        Fd far;
        if (ec || !LocalPair(io_, c->plain, far)) {
            c->Close();
            co_return;
        }
        Carry(io_, c);
        plain_(std::move(far), address);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    ssl::context ctx_;
    Plain plain_;
    std::thread thread_;
    std::map<std::string, int> shaking_;
    int shaking_all_ = 0;
    int carried_ = 0;
};

bool IsAddress(const std::string& name) {
    beast::error_code ec;
    asio::ip::make_address(name, ec);
    return !ec;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TlsFront> TlsFront::Open(const std::string& cert, const std::string& key, Plain plain,
                                         std::string& error) {
    auto front = std::make_unique<Front>(std::move(plain));
    if (!front->Load(cert, key, error)) return nullptr;
    return front;
}

asio::awaitable<tcp::socket> DialTls(asio::io_context& io, const tcp::resolver::results_type& where,
                                     const std::string& name, const std::string& trust, milliseconds timeout,
                                     std::string& error) {
    tcp::socket plain(io);
    // The connection's own SSL keeps what it needs of the context (OpenSSL
    // counts its users), so the context may go before the connection.
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    ERR_clear_error();
    if (trust.empty()) {
        ctx.set_default_verify_paths(ec);
        if (ec) {
            error = "cannot read the system's trusted certificates: " + SslError(ec);
            co_return plain;
        }
    } else if (SSL_CTX_load_verify_locations(ctx.native_handle(), trust.c_str(), nullptr) != 1) {
        error = "cannot read the certificates to trust in " + trust + ": " + QueuedError();
        co_return plain;
    }
    // Made once the context is set: the connection takes its settings then.
    const auto carried = std::make_shared<Carried>(io, ctx);
    Carried& c = *carried;
    SSL* ssl = c.tls.native_handle();
    // The certificate must name the host as it was asked for: its address,
    // or its name (also sent, for a server of several names).
    if (IsAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, name.c_str());
        SSL_set1_host(ssl, name.c_str());
    }
    auto& tcp_layer = beast::get_lowest_layer(c.tls);
    tcp_layer.expires_after(timeout);
    const auto endpoint = co_await tcp_layer.async_connect(where, Ec(ec));
    if (ec) {
        error = "cannot connect to " + name + ": " + ec.message();
        co_return plain;
    }
    tcp_layer.socket().set_option(tcp::no_delay(true), ec);
    tcp_layer.expires_after(timeout);
    co_await c.tls.async_handshake(ssl::stream_base::client, Ec(ec));
    tcp_layer.expires_never();
    if (ec) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            error = "the certificate of " + name + " is not trusted: " + X509_verify_cert_error_string(verified) +
                    (trust.empty() ? " (--tls-trust=FILE trusts a certificate of your own)" : " by " + trust);
        } else {
            error = "no TLS at " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + ": " +
                    SslError(ec);
        }
        c.Close();
        co_return plain;
    }
    Fd far;
    if (!LocalPair(io, c.plain, far)) {
        error = "cannot make a local socket pair";
        c.Close();
        co_return plain;
    }
    plain.assign(tcp::v4(), far.take(), ec);
    Carry(io, carried);
    co_return plain;
}

}  // namespace net
