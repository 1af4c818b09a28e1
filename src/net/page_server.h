// The page and its files, served from the host's port beside the run.
#pragma once

#include <string>

#include "peer.h"

namespace net {

// Answers one request for a page file from the folder `site` (empty: none);
// true when the connection stays open for the next request.
asio::awaitable<bool> ServePage(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                                const std::string& site);

// A room server's answer to kRoomsPath, which tells its page from a host's
// (a host has no such file, and says 404): the page offers "Play online".
constexpr const char* kRoomsPath = "/rooms";
constexpr const char* kRoomsAnswer = "BLIXO rooms";
asio::awaitable<bool> ServeRooms(beast::tcp_stream& stream, const http::request<http::empty_body>& req);

}  // namespace net
