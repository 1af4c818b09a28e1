/*
 * Maps a request target to a file below a site folder and holds that file open for reading.
 * SitePath turns the raw target into a relative path, or an empty string when it refuses it, and
 * SiteFile::open takes that path and returns false on an empty one. InstalledSite finds a folder
 * relative to the running executable, and MimeType picks a content type from the path's ending. A
 * SiteFile owns its descriptor, with -1 meaning none.
 */
#include "site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace net {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view MimeType(std::string_view path) {
    // The ending is matched with its dot and case-sensitively, so "a.HTML" gets the octet-stream
    // fallback.
    const auto dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".css") return "text/css";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    if (ext == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

std::string InstalledSite() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The program itself, not the link or the PATH entry it was started by.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return "";
    // Normalising is purely textual: a program at /opt/x/bin/p gives /opt/x/share/blixo/site.
    const fs::path site = (program.parent_path() / ".." / "share" / "blixo" / "site").lexically_normal();
    if (!fs::is_regular_file(site / "index.html", ec)) return "";
    return site.string();
}

// No NUL, no "..", no backslash, nothing hidden.
std::string SitePath(std::string_view target) {
    // Cut before decoding, so an encoded %3F stays part of the name instead of starting a query.
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return "";
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            if (i + 2 >= target.size() + 0 || Hex(target[i + 1]) < 0 || Hex(target[i + 2]) < 0) return "";
            // "%2F" gives 2 * 16 + 15 = 47, a slash, which the split below treats as a separator.
            // Decoding happens once: "%252e" ends as the text "%2e".
            c = static_cast<char>(Hex(target[i + 1]) * 16 + Hex(target[i + 2]));
            i += 2;
        }
        if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return "";
        path += c;
    }
    if (path.back() == '/') path += "index.html";
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        // Checked on decoded text, so "%2e%2e" is refused like "..". An empty part, as in "/a//b",
        // is refused too.
        if (part.empty() || part.front() == '.') return "";
        start = end + 1;
    }
    return path.substr(1);
}

SiteFile::SiteFile(SiteFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

// Closes the descriptor held so far, then leaves the source at -1 so that only one object closes
// it.
SiteFile& SiteFile::operator=(SiteFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SiteFile::~SiteFile() {
    if (fd_ >= 0) ::close(fd_);
}

// One name at a time from the folder down, none of them a link, so neither a
// link in the folder nor one put there while the file is opened leads out.
bool SiteFile::open(const std::string& site, const std::string& path) {
    *this = SiteFile();
    if (site.empty() || path.empty()) return false;
    int dir = ::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        // Non-blocking: a FIFO put there must not hold the host.
        const int next =
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (last ? 0 : O_DIRECTORY));
        ::close(dir);
        // The parent is already closed here, so a failure leaves no descriptor behind.
        if (next < 0) return false;
        if (last) {
            struct stat st {};
            // Asks the open descriptor, not the path, so the type and size belong to the very file
            // that is kept.
            if (::fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(next);
                return false;
            }
            fd_ = next;
            size_ = static_cast<std::uint64_t>(st.st_size);
            return true;
        }
        dir = next;
        start = slash + 1;
    }
}

}  // namespace net
