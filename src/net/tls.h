// TLS (OpenSSL through Asio) in front of the host's port and under a
// joiner's connection. The host and the joiner speak plain HTTP and WebSocket
// as ever, over one end of a local socket pair; the other end is carried
// through the TLS connection here, so that a page served over https and its
// wss:// WebSocket come to the same door with the client's own address.
// Internal to the transport.
#pragma once

#include "peer.h"  // first: Asio before the rest

#include <functional>
#include <memory>
#include <string>

namespace net {

// One end of a local socket pair, closed with the value unless taken.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int take() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The host's side: takes each accepted connection, shakes hands on a thread
// of its own and hands the plain end, with the client's address, on.
class TlsFront {
public:
    using Plain = std::function<void(Fd plain, std::string address)>;
    // Loads the certificate chain and its key (PEM); nullptr and why when
    // they cannot serve.
    static std::unique_ptr<TlsFront> Open(const std::string& cert, const std::string& key, Plain plain,
                                          std::string& error);
    virtual ~TlsFront() = default;
    // A connection as accepted, with its address as the host counts it.
    virtual void take(tcp::socket::native_handle_type socket, std::string address) = 0;
};

// The joiner's side: connects to `where` (found by the resolver), checks the
// host's certificate for the name or address `name` against the system's
// trusted authorities, or only against the certificates in `trust` when one
// is given, and gives the plain end as a socket of `io`. The carrying goes on
// in `io` for as long as the connection lasts. On failure the socket is
// closed and `error` says why.
asio::awaitable<tcp::socket> DialTls(asio::io_context& io, const tcp::resolver::results_type& where,
                                     const std::string& name, const std::string& trust,
                                     std::chrono::milliseconds timeout, std::string& error);

}  // namespace net
