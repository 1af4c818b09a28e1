// The program's entry: options for the platform, then the game's own run.
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "files.h"
#include "game.h"
#include "headless.h"
#include "net_backend.h"
#include "options.h"
#include "record.h"
#include "replay.h"
#include "state.h"
#include "script.h"
#include "settings.h"
#include "settings_file.h"
#include "site.h"
#include "system.h"
#include "transport.h"
#ifdef BLIXO_HAVE_SDL
#include "sdl_backend.h"
#endif

namespace {

// How far the run's machines play a game ahead of the stream: --rollback,
// else the default unless --net-delay chose lockstep.
backend::Millis RunAhead(const CommandLine& line) {
    if (line.Given("rollback")) return static_cast<backend::Millis>(line.run_ahead);
    return line.net_delay > 0 ? 0 : net::kDefaultRunAhead;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "blixo: %s\n", message.c_str());
    return files::kExitBadUse;
}

// Passes every call on, and writes "MS HZ" at every speaker change, at the
// program time, whichever backend plays it.
class SoundLog final : public backend::Forwarding {
public:
    SoundLog(backend::Backend& inner, std::ostream& out) : Forwarding(inner), out_(out) {}
    void sound(int hz) override {
        inner_.sound(hz);
        out_ << inner_.now() << ' ' << hz << '\n';
    }

private:
    std::ostream& out_;
};

// Whether two names are one file: the same file where both are there, else
// the same place once the links and dots of the names are followed.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {};
    struct stat y {};
    const bool ax = stat(a.c_str(), &x) == 0;
    const bool bx = stat(b.c_str(), &y) == 0;
    if (ax && bx) return S_ISREG(x.st_mode) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    if (ax != bx) return false;
    std::error_code ea;
    std::error_code eb;
    const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

// A script is read as the run goes, a line at a time, after a first
// reading that checks every line before the run starts. One that cannot be
// read twice (a pipe, a device) is read into memory first, as far as a
// script may be long.
class ScriptFile {
public:
    // False, with the line to print, when the script cannot be played.
    bool Check(const std::string& path, std::string& first_line, std::string& error) {
        path_ = path;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return Bad("cannot read script " + path + ": " + std::strerror(errno), error);
        if (S_ISDIR(st.st_mode)) return Bad("cannot read script " + path + ": it is a folder", error);
        twice_ = S_ISREG(st.st_mode);
        if (!twice_) {
            std::ifstream in(path, std::ios::binary);
            if (!in) return Bad("cannot read script " + path + ": " + std::strerror(errno), error);
            // As the reader would: a line too long ends the reading there.
            std::size_t line_start = 0;
            int lines = 1;
            char chunk[1 << 16];
            while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
                const std::size_t from = text_.size();
                text_.append(chunk, static_cast<std::size_t>(in.gcount()));
                for (std::size_t i = from; i < text_.size(); ++i) {
                    if (text_[i] == '\n') {
                        line_start = i + 1;
                        ++lines;
                    }
                }
                if (text_.size() - line_start > headless::kMaxLine)
                    return Bad(path + ": line " + std::to_string(lines) + ": longer than " +
                                   std::to_string(headless::kMaxLine) + " characters",
                               error);
                if (text_.size() > headless::kMaxScript)
                    return Bad(path + ": the script is longer than " + std::to_string(headless::kMaxScript >> 20) + " MB",
                               error);
            }
        }
        auto in = Open();
        if (!*in) return Bad("cannot read script " + path + ": " + std::strerror(errno), error);
        headless::ScriptReader reader(*in);
        for (headless::Command c{}; reader.Next(c);) {
            if (c.kind != headless::Command::Kind::Dump && c.kind != headless::Command::Kind::Screenshot) continue;
            std::string why;
            if (!files::InsideWorkingFolder(c.file, why))
                return Bad(path + ": line " + std::to_string(c.line) + ": cannot write " + c.file + ": " + why +
                               " (a script writes only inside the folder the program runs in)",
                           error);
        }
        if (!reader.error().empty()) return Bad(path + ": " + reader.error(), error);
        first_line = reader.first_line();
        return true;
    }
    // The commands for the run.
    headless::HeadlessBackend::Source Commands() {
        in_ = Open();
        reader_ = std::make_unique<headless::ScriptReader>(*in_);
        return [reader = reader_.get()](headless::Command& c) { return reader->Next(c); };
    }
    // What went wrong reading it during the run (it changed meanwhile).
    std::string LateError() const {
        return reader_ && !reader_->error().empty() ? path_ + ": " + reader_->error() : std::string();
    }

private:
    static bool Bad(const std::string& what, std::string& error) {
        error = what;
        return false;
    }
    std::unique_ptr<std::istream> Open() const {
        if (twice_) return std::make_unique<std::ifstream>(path_, std::ios::binary);
        return std::make_unique<std::istringstream>(text_);
    }
    std::string path_;
    bool twice_ = true;
    std::string text_;
    std::unique_ptr<std::istream> in_;
    std::unique_ptr<headless::ScriptReader> reader_;
};

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the run as a closed
// window does; a second one, if the first is not answered, ends the program
// at once.
void OnStopSignal(int) { backend::request_quit(); }

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// How others reach this machine's port: a line for each of its addresses.
std::string Reach(const std::string& address, std::uint16_t port, bool tls) {
    return std::string(tls ? "wss://" : "") + address + ":" + std::to_string(port);
}

// A room server: it plays in no run, and runs until a stop signal.
int Serve(CommandLine& line) {
    // Taken by sigwait below: blocked here, before the server's threads,
    // which inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    net::ServerOptions& options = line.server_options;
    options.site = line.host_options.site.empty() ? net::InstalledSite() : line.host_options.site;
    options.tls_cert = line.host_options.tls_cert;
    options.tls_key = line.host_options.tls_key;
    options.trusted = line.host_options.trusted;
    options.timeout_ms = line.net_timeout * 1000;
    options.room_idle_s = line.room_idle;
    options.max_rooms = static_cast<std::size_t>(line.max_rooms);
    std::string error;
    auto server = net::Server::Open(options, error);
    if (!server) {
        std::fprintf(stderr, "blixo: %s\n", error.c_str());
        return 1;
    }
    const bool tls = !options.tls_cert.empty();
    std::printf("blixo: serving rooms on port %u; to make one:\n", server->port());
    for (const std::string& address : net::LocalAddresses()) {
        std::printf("  blixo --join=%s --new", Reach(address, server->port(), tls).c_str());
        if (!options.site.empty())
            std::printf("   or open %s://%s:%u/", tls ? "https" : "http", address.c_str(), server->port());
        std::printf("\n");
    }
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stops, &sig);
    std::fprintf(stderr, "blixo: the server stops\n");
    server->close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (auto exit = ParseCommandLine(argc, argv, line)) return *exit;
    if (line.serving) return Serve(line);
    std::vector<std::string>& params = line.params;
    bool seed_given = line.seed.has_value();
    std::uint64_t seed_value = line.seed.value_or(0);
    if (seed_given) SetFixedSeed(seed_value);
    net::HostOptions& host_options = line.host_options;
    net::JoinOptions& join_options = line.join_options;
    const bool headless_run = line.headless();
    const bool replay_run = !line.replay_path.empty();
    const std::string& script_path = replay_run ? line.replay_path : line.script_path;
    // Everything that can be checked is checked before the run: the script,
    // then the files the run writes (put in place only at its end).
    ScriptFile script;
    if (headless_run || replay_run) {
        std::string first_line;
        std::string error;
        if (!script.Check(script_path, first_line, error)) return Fail(error);
        // A recording replays with the seed and parameters it was made with,
        // unless the command line gives its own.
        auto recorded = record::ParseArgs(first_line, error);
        if (!error.empty()) return Fail(script_path + ": " + error);
        if (recorded && !line.joining) {
            if (recorded->seed && !seed_given) {
                SetFixedSeed(*recorded->seed);
                seed_value = *recorded->seed;
                seed_given = true;
            }
            if (params.empty()) params = std::move(recorded->params);
            if (recorded->pilot && !line.pilot) {
                const auto levels = ReadPilots(*recorded->pilot);
                if (!levels) return Fail(script_path + ": line 1: bad pilot '" + *recorded->pilot + "'");
                line.pilot = PilotsText(*levels);
            }
        }
        for (const auto& [option, path] : {std::pair{"--record", &line.record_path}, std::pair{"--sound-log", &line.sound_log}}) {
            if (!path->empty() && SameFile(*path, script_path))
                return Fail(std::string(option) + "=" + *path + " is the script being played");
        }
    }
    if (!line.record_path.empty() && !line.sound_log.empty() && SameFile(line.record_path, line.sound_log))
        return Fail("--record=" + line.record_path + " and --sound-log=" + line.sound_log + " are one file");
    files::Output record;
    files::Output sound;
    {
        std::string error;
        if (!line.record_path.empty() && !record.Open(line.record_path, error)) return Fail(error);
        if (!line.sound_log.empty() && !sound.Open(line.sound_log, error)) return Fail(error);
    }
    // The host's seed and parameters are everyone's: a joiner takes them
    // from the host, once its own files are known to be fine.
    std::unique_ptr<net::Joiner> joiner;
    net::Joined joined;
    if (line.joining) {
        join_options.watch = line.watch;
        join_options.seat = static_cast<std::uint8_t>(line.seat);
        join_options.timeout_ms = line.net_timeout * 1000;
        if (line.make) {
            // The room's first machine sets its run's parameters, as a host does.
            join_options.make = true;
            if (!seed_given) {
                std::random_device rd;
                seed_value = (std::uint64_t{rd()} << 32 | rd()) % 86'400'000'000ULL;
            }
            join_options.seed = seed_value;
            join_options.params = params;
            join_options.pilot = line.pilot.value_or("");
            join_options.peers = std::max(line.peers, 0);
            join_options.delay = static_cast<backend::Millis>(line.net_delay);
            join_options.ahead = RunAhead(line);
        }
        std::string error;
        joiner = net::Joiner::Connect(join_options, joined, error);
        if (!joiner) {
            std::fprintf(stderr, "blixo: cannot join %s: %s\n", join_options.address.c_str(), error.c_str());
            return 1;
        }
        if (line.make) {
            const bool v6 = join_options.address.find(':') != std::string::npos;
            const std::string server =
                (v6 ? "[" + join_options.address + "]" : join_options.address) + ":" + std::to_string(join_options.port);
            std::printf("blixo: made the room %s; to join it:\n  blixo --join=%s%s --code=%s   or open %s://%s/?code=%s\n",
                        joined.code.c_str(), join_options.tls ? "wss://" : "", server.c_str(), joined.code.c_str(),
                        join_options.tls ? "https" : "http", server.c_str(), joined.code.c_str());
            std::fflush(stdout);
        }
        std::fprintf(stderr, "blixo: joined as %s%s\n",
                     joined.seat == 0 ? "a watcher" : ("player " + std::to_string(joined.seat)).c_str(),
                     joined.late ? "; catching up with the run" : "");
        std::string own;
        if (line.seed && *line.seed != joined.seed) own = "--seed=" + std::to_string(*line.seed);
        if (!params.empty() && params != joined.params) {
            for (const auto& param : params) own += (own.empty() ? "" : " ") + record::QuoteParam(param);
        }
        if (line.pilot && *line.pilot != joined.pilot) own += (own.empty() ? "" : " ") + ("--pilot=" + *line.pilot);
        if (!own.empty())
            std::fprintf(stderr,
                         "blixo: the run plays the host's seed, tick delay, parameters and pilot levels; this machine's own (%s) "
                         "are not used\n",
                         own.c_str());
        const auto levels = ReadPilots(joined.pilot);
        if (!levels) return Fail("the host's pilot levels '" + joined.pilot + "' are unknown to this version");
        line.pilot = PilotsText(*levels);
        SetFixedSeed(joined.seed);
        seed_value = joined.seed;
        seed_given = true;
        params = joined.params;
    }

    // Before the window opens, so its library keeps these handlers.
    InstallStopSignals();

    std::unique_ptr<backend::Backend> back;
    std::unique_ptr<backend::Backend> window;  // under a replay
    host::Replay* replay = nullptr;
#ifdef BLIXO_HAVE_SDL
    sdl::Desktop* desk = nullptr;
    std::string settings_path;  // empty: none kept
    host::Settings stored;      // as the file has them
    host::Settings opened;      // as the window opened
#endif
    headless::HeadlessBackend* headless_backend = nullptr;
    std::function<void(const std::string&)> caption;  // words for the window's title
    if (headless_run) {
        auto h = std::make_unique<headless::HeadlessBackend>(script.Commands());
        headless_backend = h.get();
        back = std::move(h);
    } else {
#ifdef BLIXO_HAVE_SDL
        // The settings of the last runs, the command line's for this one.
        settings_path = host::SettingsPath();
        if (std::string why; !settings_path.empty() && !host::LoadSettings(settings_path, stored, why)) {
            std::fprintf(stderr, "blixo: ignoring the settings in %s: %s\n", settings_path.c_str(), why.c_str());
            settings_path.clear();  // and leaving that file as it is
        }
        host::Settings run = stored;
        if (line.Given("scale")) run.scale = line.scale;
        if (line.Given("pixel-perfect")) run.pixel_perfect = true;
        if (line.Given("fullscreen")) run.fullscreen = true;
        if (line.Given("volume")) {
            run.volume = line.volume;
            run.mute = false;  // asking for a volume is asking for sound
        }
        if (line.Given("mute")) run.mute = true;
        const sdl::Options options{run, line.stats};
        opened = run;
        std::string error;
        auto desktop = sdl::Open(options, error);
        if (!desktop) {
            std::fprintf(stderr, "blixo: cannot open a window: %s (try --headless=SCRIPT)\n", error.c_str());
            return 1;
        }
        desk = desktop.get();
        caption = [shown = desktop.get()](const std::string& words) { shown->set_caption(words); };
        if (replay_run) {
            sdl::Desktop& shown = *desktop;
            auto watched = std::make_unique<host::Replay>(
                shown, script.Commands(), [&shown](const std::string& words) { shown.set_caption(words); });
            replay = watched.get();
            back = std::move(watched);
            window = std::move(desktop);
        } else {
            back = std::move(desktop);
        }
#else
        return Fail("this build has no window; use --headless=SCRIPT");
#endif
    }
    std::unique_ptr<net::Host> host;
    if (line.hosting) {
        if (!seed_given) {
            std::random_device rd;
            seed_value = (std::uint64_t{rd()} << 32 | rd()) % 86'400'000'000ULL;
            SetFixedSeed(seed_value);
        }
        host_options.seed = seed_value;
        host_options.params = params;
        host_options.pilot = line.pilot.value_or("");
        host_options.peers = std::max(line.peers, 0);
        host_options.delay = static_cast<backend::Millis>(line.net_delay);
        // Outside a game the input delay is --net-delay or chosen from the
        // round trips; inside one, played ahead of the stream, it is short
        // (GameDelay).
        host_options.ahead = RunAhead(line);
        host_options.seat = static_cast<std::uint8_t>(line.seat > 0 ? line.seat : 1);
        host_options.timeout_ms = line.net_timeout * 1000;
        if (host_options.site.empty()) host_options.site = net::InstalledSite();
        std::string error;
        host = net::Host::Open(host_options, error);
        if (!host) {
            std::fprintf(stderr, "blixo: %s\n", error.c_str());
            return 1;
        }
        std::printf("blixo: hosting on port %u with the code %s; to join:\n", host->port(), host->code().c_str());
        const bool tls = !host_options.tls_cert.empty();
        for (const std::string& address : net::LocalAddresses()) {
            std::printf("  blixo --join=%s --code=%s", Reach(address, host->port(), tls).c_str(), host->code().c_str());
            // A browser joins from the page the host serves.
            if (!host_options.site.empty())
                std::printf("   or open %s://%s:%u/?code=%s", tls ? "https" : "http", address.c_str(), host->port(),
                            host->code().c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    SetParams(params);
    SetPilotOption(line.pilot.value_or(""));
    if (record.is_open()) RecordTo(&record.stream());

    net::Link* link = host ? static_cast<net::Link*>(host.get()) : joiner.get();
    std::unique_ptr<net::NetBackend> shared;
    if (link != nullptr) {
        net::Config config;
        config.host = line.hosting;
        config.watcher = line.joining && joined.seat == 0;
        config.virtual_clock = headless_backend != nullptr;
        if (headless_backend != nullptr) config.next_due = [headless_backend] { return headless_backend->next_input(); };
        config.state_digest = StateDigest;
        config.late = joined.late;
        config.catch_up_to = joined.catch_up_to;
        config.stats = line.stats;
        config.seat = line.hosting ? host_options.seat : joined.seat;
        config.caption = caption;
        config.window = headless_backend == nullptr;
        shared = std::make_unique<net::NetBackend>(*back, *link, std::move(config));
    }

    backend::Backend& played = shared ? static_cast<backend::Backend&>(*shared) : *back;
    std::unique_ptr<SoundLog> logging;
    if (sound.is_open()) logging = std::make_unique<SoundLog>(played, sound.stream());

    backend::install(logging ? static_cast<backend::Backend*>(logging.get()) : &played);
    int code = RunProgram();
    if (replay != nullptr) replay->hold();
    backend::install(nullptr);
    RecordTo(nullptr);
    logging.reset();
    if (link != nullptr) link->close();
    shared.reset();
    host.reset();
    joiner.reset();
#ifdef BLIXO_HAVE_SDL
    // What was changed in the window is kept for the next runs; what the
    // command line asked for was for this run alone.
    if (desk != nullptr && !settings_path.empty()) {
        const host::Settings now = desk->settings();
        host::Settings keep = stored;
        if (now.fullscreen != opened.fullscreen) keep.fullscreen = now.fullscreen;
        if (now.volume != opened.volume) keep.volume = now.volume;
        if (now.mute != opened.mute) keep.mute = now.mute;
        std::string why;
        if (keep != stored && !host::SaveSettings(settings_path, keep, why))
            std::fprintf(stderr, "blixo: cannot keep the settings: %s\n", why.c_str());
    }
#endif
    back.reset();
    window.reset();
    // A write that failed on the way has said so already; these are put in
    // place now, and any failure makes the run's exit code say so.
    if (const std::string late = script.LateError(); !late.empty()) files::Failed(late);
    for (files::Output* out : {&record, &sound}) {
        std::string error;
        if (out->is_open() && !out->Commit(error)) files::Failed(error);
    }
    if (code == 0 && files::AnyFailed()) code = files::kExitWriteFailed;
    return code;
}
