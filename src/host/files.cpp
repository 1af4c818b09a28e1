/*
 * Writes regular files so that the target changes in one step, and judges whether a path stays
 * inside the working folder. Open makes a hidden temporary file beside the target, stream opens it
 * at first use, and Commit renames it over the target, while CommitNew refuses a name already
 * taken. Abandon, which the destructor and a new Open also run, deletes what was not put in place.
 * Devices and pipes are written directly, with no temporary file. Failed prints a line and sets a
 * flag that AnyFailed reports.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace files {

namespace {

bool any_failed = false;

// A stream can fail without setting errno; Commit zeroes it first, so that the general text
// appears then and not some older error.
std::string Why() { return errno != 0 ? std::strerror(errno) : "write error"; }

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares plain text, so both paths must already be resolved. The slash test keeps /home/ab from
// counting as inside /home/a.
bool Within(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                              inner[outer.size()] == '/');
}

// The temporary files of earlier runs that were killed before they could
// put theirs in place: base.PID-N.part of a process that is gone.
void RemoveStale(const std::string& base) {
    const std::string folder = Folder(base);
    const auto slash = base.rfind('/');
    const std::string prefix = (slash == std::string::npos ? base : base.substr(slash + 1)) + ".";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || !name.ends_with(".part")) continue;
        // With the base .out, the name .out.123-4.part leaves the tail 123-4; the 5 is the length
        // of .part.
        const std::string_view tail = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        const auto dash = tail.find('-');
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size() ||
            tail.find_first_not_of("0123456789-") != std::string_view::npos || tail.find('-', dash + 1) != std::string_view::npos)
            continue;
        long pid = 0;
        // Files of this very process are passed over, as another Output may be using them.
        if (std::from_chars(tail.data(), tail.data() + dash, pid).ec != std::errc() || pid <= 0 || pid == getpid()) continue;
        // Only where the process is surely gone; a live one may still be writing.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::string path = folder + "/" + std::string(name);
        // lstat does not follow links, so a link with a matching name is left alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    }
    closedir(dir);
}

}  // namespace

Output::~Output() { Abandon(); }

bool Output::Open(const std::string& path, std::string& error) {
    Abandon();
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The link stays; its target gets the new file.
        target = RealPath(path);
        if (target.empty() || stat(target.c_str(), &st) != 0) {
            error = "cannot write " + path + ": a symbolic link to nowhere";
            return false;
        }
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (exists && access(target.c_str(), W_OK) != 0) {
        // Replaced by a rename it could be, but a file kept from writing stays so.
        error = "cannot write " + path + ": " + Why();
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: nothing to put in place.
        out_.open(target, std::ios::binary | std::ios::app);
        if (!out_) {
            error = "cannot write " + path + ": " + Why();
            return false;
        }
        // temp_ stays empty, so Commit has nothing to rename and CommitNew refuses; Abandon cannot
        // take back what was written.
        path_ = target;
        return true;
    }
    // Beside it, hidden, by a name no other run takes (the process and a
    // count); a new file gets the usual permissions, one replaced keeps its own.
    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? "." + target
                                                        : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    RemoveStale(base);
    for (int attempt = 0;; ++attempt) {
        static std::atomic<unsigned> count{0};
        std::string temp = base + "." + std::to_string(getpid()) + "-" + std::to_string(++count) + ".part";
        errno = 0;
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // O_EXCL makes open fail on an existing name instead of sharing the file. The next turn
        // takes a higher count, and after 100 retries the error is reported.
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0) {
            error = "cannot write " + path + ": " + Why();
            return false;
        }
        if (exists) fchmod(fd, mode);  // the umask does not take from a file's own permissions
        // The descriptor has served to claim the name; stream opens the file again through temp_.
        // If stream is not called, Commit puts an empty file in place.
        close(fd);
        path_ = target;
        temp_ = std::move(temp);
        return true;
    }
}

std::ostream& Output::stream() {
    if (!out_.is_open() && !temp_.empty()) out_.open(temp_, std::ios::binary | std::ios::trunc);
    return out_;
}

bool Output::Commit(std::string& error) {
    if (path_.empty()) return true;
    errno = 0;
    bool ok = true;
    if (out_.is_open()) {
        // Buffered data may go out only in flush or close, so a full disk can show up as late as
        // this. Both are checked before the rename, so a failure leaves the old file as it was.
        out_.flush();
        ok = static_cast<bool>(out_);
        out_.close();
        ok = ok && !out_.fail();
    }
    if (!ok) {
        error = "cannot write " + path_ + ": " + Why();
        Abandon();
        return false;
    }
    // Both names lie in one folder, so the rename stays on one file system and replaces the target
    // in one step.
    if (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + Why();
        Abandon();
        return false;
    }
    temp_.clear();
    path_.clear();
    return true;
}

// The name comes from path, not from the one given to Open. Taken keeps the temporary file, so the
// caller can try again with another name; calling stream in between would empty it.
Output::Placed Output::CommitNew(const std::string& path, std::string& error) {
    if (out_.is_open()) {
        out_.flush();
        const bool ok = static_cast<bool>(out_);
        out_.close();
        if (!ok || out_.fail()) {
            error = "cannot write " + path + ": " + Why();
            Abandon();
            return Placed::Failed;
        }
    }
    if (temp_.empty()) {
        error = "cannot write " + path + ": not a file";
        return Placed::Failed;
    }
    errno = 0;
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without that rename: a second link is refused too
        // where the name is taken.
        if ((errno != EINVAL && errno != ENOSYS) || link(temp_.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST) return Placed::Taken;
            error = "cannot write " + path + ": " + Why();
            Abandon();
            return Placed::Failed;
        }
        // After link the contents have two names; removing the temporary one leaves path.
        std::remove(temp_.c_str());
    }
    temp_.clear();
    path_.clear();
    return Placed::Done;
}

void Output::Abandon() {
    if (out_.is_open()) out_.close();
    out_.clear();
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    path_.clear();
}

bool InsideWorkingFolder(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no file name";
        return false;
    }
    if (path.front() == '/') {
        why = "not a path relative to the folder the program runs in";
        return false;
    }
    // Goes through the path part by part: a/../b is refused at its second part, while a name such
    // as ..x passes.
    for (std::size_t at = 0; at <= path.size();) {
        const auto end = std::min(path.find('/', at), path.size());
        if (path.compare(at, end - at, "..") == 0 && end - at == 2) {
            why = "a path with '..'";
            return false;
        }
        at = end + 1;
    }
    const std::string here = RealPath(".");
    const std::string folder = RealPath(Folder(path));
    if (folder.empty()) {
        why = "no folder " + Folder(path);
        return false;
    }
    if (here.empty() || !Within(folder, here)) {
        why = "it leads out of the folder the program runs in";
        return false;
    }
    struct stat st {};
    // A file that does not exist yet is accepted, as its folder has been checked above.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            const std::string target = RealPath(path);
            if (target.empty() || !Within(target, here)) {
                why = "a symbolic link out of the folder the program runs in";
                return false;
            }
            // Until now st described the link; the folder test below needs its target.
            stat(path.c_str(), &st);
        }
        if (S_ISDIR(st.st_mode)) {
            why = "it is a folder";
            return false;
        }
    }
    // This matters even for an existing file, because Open makes the temporary file in the
    // target's folder and Commit renames it there.
    if (access(folder.c_str(), W_OK) != 0) {
        why = "the folder " + Folder(path) + " cannot be written";
        return false;
    }
    return true;
}

void Failed(const std::string& line) {
    any_failed = true;
    std::fprintf(stderr, "blixo: %s\n", line.c_str());
}

// Stays true from the first failure on, since nothing clears the flag.
bool AnyFailed() { return any_failed; }

}  // namespace files
