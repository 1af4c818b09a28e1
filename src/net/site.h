// The browser build's files, as the host's port serves them: which file a
// request names. Plain code; the serving is in page_server.*.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The file in the site folder a request's target names (percent-decoded,
// "/" is index.html), or "" when it names none there.
std::string SitePath(std::string_view target);
// The Content-Type for a file of the site.
std::string_view MimeType(std::string_view path);

}  // namespace net
