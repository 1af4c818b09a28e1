#include "page_server.h"

// GCC 12 takes Asio's coroutine frame, allocated by Asio's operator new and
// freed by its matching delete, for a mismatch once both are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <unistd.h>

#include <array>

#include "site.h"

namespace net {

namespace {

// A file goes out in pieces of this, read as they are sent: memory stays
// this small whatever the file.
constexpr std::size_t kPiece = 64 * 1024;

// A short text answer; false when it could not be sent.
asio::awaitable<bool> Reply(beast::tcp_stream& stream, const http::request<http::empty_body>& req, http::status status,
                            std::string_view text) {
    beast::error_code ec;
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(req.keep_alive());
    res.body() = std::string(text) + "\n";
    res.prepare_payload();
    co_await http::async_write(stream, res, Ec(ec));
    co_return !ec;
}

}  // namespace

asio::awaitable<bool> ServePage(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                                const std::string& site, bool rooms) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        co_await Reply(stream, req, http::status::method_not_allowed, "Only GET here.");
        co_return false;
    }
    const std::string path = SitePath(std::string_view(req.target().data(), req.target().size()));
    if (path.empty()) {
        co_await Reply(stream, req, http::status::bad_request, "No such page.");
        co_return false;
    }
    SiteFile file;
    if (!file.open(site, path)) {
        const bool sent = co_await Reply(stream, req, http::status::not_found,
                                         site.empty() ? "This host serves no browser page (build it with make web)."
                                                      : "No such page.");
        co_return req.keep_alive() && sent;
    }
    beast::error_code ec;
    http::response<http::buffer_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(MimeType(path)));
    res.set(http::field::cache_control, "no-cache");
    if (rooms) res.set(kRoomsHeader, "yes");
    res.keep_alive(req.keep_alive());
    res.content_length(file.size());
    res.body().data = nullptr;
    res.body().more = req.method() == http::verb::get && file.size() > 0;
    http::response_serializer<http::buffer_body> out{res};
    co_await http::async_write_header(stream, out, Ec(ec));
    if (ec) co_return false;
    std::array<char, kPiece> piece;
    std::uint64_t sent = 0;
    while (res.body().more) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - sent));
        const ssize_t got = ::pread(file.fd(), piece.data(), want, static_cast<off_t>(sent));
        // A file that shrank while it went out: the answer cannot be whole.
        if (got <= 0) co_return false;
        sent += static_cast<std::uint64_t>(got);
        res.body().data = piece.data();
        res.body().size = static_cast<std::size_t>(got);
        res.body().more = sent < file.size();
        co_await http::async_write(stream, out, Ec(ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return false;
    }
    if (!out.is_done()) {
        res.body().data = nullptr;
        res.body().more = false;
        co_await http::async_write(stream, out, Ec(ec));
        if (ec) co_return false;
    }
    co_return req.keep_alive();
}

}  // namespace net
