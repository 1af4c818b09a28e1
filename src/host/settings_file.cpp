/*
 * Finds, reads and writes the player's settings as name=value lines. LoadSettings checks the file
 * and hands its text to ParseSettings, which changes the caller's settings only when the whole
 * text is good. SaveSettings makes the folders and writes the text of FormatSettings through
 * files::Output, so the old file stays until the new one is complete. Failures come back as false
 * with the reason in why.
 */
#include "settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files.h"

namespace host {

namespace {

// More than any settings file holds: anything longer is no settings file.
constexpr std::size_t kMostBytes = 64 * 1024;

// A carriage return is cut at the end too, so files with CRLF line ends read the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole value must be a number within min..max, and out is untouched otherwise. For "40%"
// from_chars stops at the percent sign, so ptr is not at the end and the value is refused; a
// number too big for int fails through ec.
bool Number(std::string_view v, int min, int max, int& out) {
    int n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || n < min || n > max) return false;
    out = n;
    return true;
}

bool YesNo(std::string_view v, bool& out) {
    if (v == "yes" || v == "true" || v == "1" || v == "on") {
        out = true;
    } else if (v == "no" || v == "false" || v == "0" || v == "off") {
        out = false;
    } else {
        return false;
    }
    return true;
}

const char* Word(bool b) { return b ? "yes" : "no"; }

// Makes the folders of path, as mkdir -p does.
bool MakeFolders(const std::string& path, std::string& why) {
    // The search starts behind a leading slash, and the part after the last slash is the file
    // itself, so no folder is made for it. For /a/b/settings this makes /a, then /a/b.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

// An empty result means that neither variable gives an absolute path, so there is no place for the
// file.
std::string SettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts, as the XDG rules say.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/blixo/settings";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/blixo/settings";
    return {};
}

bool ParseSettings(std::string_view text, Settings& settings, std::string& why) {
    Settings read = settings;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // The last line may lack a newline. Without the test, npos + 1 would wrap to 0 and the
        // same text would be read again without end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        auto bad = [&](const std::string& what) {
            why = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (eq == std::string_view::npos) return bad("not name=value: '" + std::string(line) + "'");
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        const std::string shown = std::string(key) + "=" + std::string(value);
        // Stays true for a name not listed below, so unknown settings are passed over without an
        // error.
        bool ok = true;
        if (key == "scale") {
            ok = Number(value, kMinScale, kMaxScale, read.scale);
        } else if (key == "pixel-perfect") {
            ok = YesNo(value, read.pixel_perfect);
        } else if (key == "fullscreen") {
            ok = YesNo(value, read.fullscreen);
        } else if (key == "volume") {
            ok = Number(value, 0, kMaxVolume, read.volume);
        } else if (key == "mute") {
            ok = YesNo(value, read.mute);
        }
        if (!ok) return bad("bad value in '" + shown + "'");
    }
    settings = read;
    return true;
}

// The names must match those in ParseSettings, and its two note lines need their # to be skipped
// there. A save writes just this text, so notes or unknown names a player added to the file are
// lost.
std::string FormatSettings(const Settings& s) {
    std::ostringstream out;
    out << "# BLIXO's window and sound, as last set (the command line wins for its run).\n"
        << "# scale " << kMinScale << ".." << kMaxScale << ", volume 0.." << kMaxVolume << ", the others yes or no.\n"
        << "scale=" << s.scale << '\n'
        << "pixel-perfect=" << Word(s.pixel_perfect) << '\n'
        << "fullscreen=" << Word(s.fullscreen) << '\n'
        << "volume=" << s.volume << '\n'
        << "mute=" << Word(s.mute) << '\n';
    return out.str();
}

bool LoadSettings(const std::string& path, Settings& settings, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A missing file counts as success and leaves the settings at what the caller passed in.
        if (errno == ENOENT) return true;  // none yet
        why = std::strerror(errno);
        return false;
    }
    // On Linux a folder can be opened for reading; the read then yields nothing, which would pass
    // for an empty file.
    if (S_ISDIR(st.st_mode)) {
        why = "it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    // One byte more than allowed: a file of exactly kMostBytes passes, and a longer one shows
    // itself without being read whole.
    std::string text(kMostBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostBytes) {
        why = "longer than any settings file";
        return false;
    }
    // Must follow the resize, since the buffer was filled with null characters.
    if (text.find('\0') != std::string::npos) {
        why = "not a text file";
        return false;
    }
    return ParseSettings(text, settings, why);
}

bool SaveSettings(const std::string& path, const Settings& settings, std::string& why) {
    if (!MakeFolders(path, why)) return false;
    files::Output out;
    if (!out.Open(path, why)) return false;
    out.stream() << FormatSettings(settings);
    // Errors of the write above are not checked there; they come out here.
    return out.Commit(why);
}

}  // namespace host
