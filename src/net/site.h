// The browser build's files, as the host's port serves them: which file a
// request names, and opening it. No sockets; the serving is in
// page_server.*.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// The file in the site folder a request's target names (percent-decoded,
// "/" is index.html), or "" when it names none there.
std::string SitePath(std::string_view target);
// The Content-Type for a file of the site.
std::string_view MimeType(std::string_view path);

// The site as a package installs it beside the program: ../share/blixo/site
// from the program's own folder, whatever the prefix; "" when it holds no
// page.
std::string InstalledSite();

// An open file of the site folder, closed with the value.
class SiteFile {
public:
    SiteFile() = default;
    SiteFile(const SiteFile&) = delete;
    SiteFile& operator=(const SiteFile&) = delete;
    SiteFile(SiteFile&& other) noexcept;
    SiteFile& operator=(SiteFile&& other) noexcept;
    ~SiteFile();

    // The regular file at `path` (as SitePath gives it) inside the folder
    // `site`, reached without following a symbolic link anywhere below the
    // folder; false when there is none such.
    bool open(const std::string& site, const std::string& path);
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace net
