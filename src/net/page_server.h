// The page and its files, served from the host's port beside the run.
#pragma once

#include <string>

#include "peer.h"

namespace net {

// Answers one request for a page file from the folder `site` (empty: none);
// true when the connection stays open for the next request. `rooms`: a room
// server's port, whose files say so in kRoomsHeader, so that its page (a
// HEAD of itself) offers "Play online", where a host's or a web site's
// does not.
asio::awaitable<bool> ServePage(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                                const std::string& site, bool rooms = false);
constexpr const char* kRoomsHeader = "X-Blixo-Rooms";

}  // namespace net
