#include "page_server.h"

// GCC 12 takes Asio's coroutine frame, allocated by Asio's operator new and
// freed by its matching delete, for a mismatch once both are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "site.h"

namespace net {

namespace {

constexpr std::uintmax_t kMaxFile = 64u << 20;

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
                                const std::string& site) {
    beast::error_code ec;
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        co_await Reply(stream, req, http::status::method_not_allowed, "Only GET here.");
        co_return false;
    }
    const std::string path = SitePath(std::string_view(req.target().data(), req.target().size()));
    if (path.empty()) {
        co_await Reply(stream, req, http::status::bad_request, "No such page.");
        co_return false;
    }
    std::error_code fec;
    const std::filesystem::path file = std::filesystem::path(site) / path;
    if (site.empty() || !std::filesystem::is_regular_file(file, fec) || std::filesystem::file_size(file, fec) > kMaxFile) {
        const bool sent = co_await Reply(stream, req, http::status::not_found,
                                         site.empty() ? "This host serves no browser page (build it with make web)."
                                                      : "No such page.");
        co_return req.keep_alive() && sent;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(MimeType(path)));
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::get) res.body() = std::move(body).str();
    res.prepare_payload();
    if (req.method() == http::verb::head) res.content_length(std::filesystem::file_size(file, fec));
    co_await http::async_write(stream, res, Ec(ec));
    co_return req.keep_alive() && !ec;
}

}  // namespace net
