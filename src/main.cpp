// The program's entry: options for the platform, then the game's own run.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "game.h"
#include "headless.h"
#include "record.h"
#include "script.h"
#include "settings.h"
#include "system.h"
#ifdef BLIXO_HAVE_SDL
#include "sdl_backend.h"
#endif

namespace {

std::string Usage() {
    using std::to_string;
    return
    "Usage: blixo [OPTIONS] [DELAY]\n"
    "A game for two or three riders at one keyboard.\n"
    "DELAY is the pause of every game tick in milliseconds (default 10).\n"
    "\n"
    "Options:\n"
    "  --fullscreen          start in full screen (Alt+Enter switches at any time)\n"
    "  --scale=N             window size: N times 320 x 240 (" + to_string(host::kMinScale) + ".." +
        to_string(host::kMaxScale) + ", default " + to_string(host::kDefaultScale) + "; at most\n"
    "                        what fits the display)\n"
    "  --pixel-perfect       square pixels at the largest whole multiple, not 4:3\n"
    "  --volume=N            sound volume 0.." + to_string(host::kMaxVolume) + " (default " +
        to_string(host::kDefaultVolume) + ")\n"
    "  --mute                no sound\n"
    "  --seed=N              fixed seed for the random numbers (repeatable runs)\n"
    "  --record=FILE         write the run's keys to FILE, a script for --headless\n"
    "  --headless=SCRIPT     no window: play the keys of SCRIPT with a virtual clock\n"
    "  --sound-log=FILE      headless: write 'MS HZ' for every speaker change\n"
    "  --stats               window: print frames, tick pace and key-to-screen times at exit\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n";
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "blixo: %s\n", message.c_str());
    return 2;
}

// SIGINT and SIGTERM end the run as a closed window does; a second one, if
// the first is not answered, ends the program at once.
void OnStopSignal(int) { backend::request_quit(); }

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> params;
    std::string script_path;
    std::string sound_log;
    bool headless_run = false;
    int scale = host::kDefaultScale;
    bool fullscreen = false;
    bool stats = false;
    bool pixel_perfect = false;
    int volume = host::kDefaultVolume;
    bool mute = false;
    bool seed_given = false;
    std::string record_path;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            params.emplace_back(arg);
            continue;
        }
        const auto eq = arg.find('=');
        const std::string_view key = arg.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : arg.substr(eq + 1);
        const bool has_value = eq != std::string_view::npos;
        auto needs_value = [&] { return Fail("option " + std::string(key) + " needs a value (" + std::string(key) + "=...)"); };
        if (key == "--help" && !has_value) {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        } else if (key == "--version" && !has_value) {
            std::puts("blixo " BLIXO_VERSION);
            return 0;
        } else if (key == "--headless") {
            if (!has_value || value.empty()) return needs_value();
            headless_run = true;
            script_path = value;
        } else if (key == "--sound-log") {
            if (!has_value || value.empty()) return needs_value();
            sound_log = value;
        } else if (key == "--seed") {
            std::uint64_t seed = 0;
            if (!has_value) return needs_value();
            if (!ParseNumber(value, seed)) return Fail("bad seed '" + std::string(value) + "'");
            SetFixedSeed(seed);
            seed_given = true;
        } else if (key == "--scale") {
            if (!has_value) return needs_value();
            if (!ParseNumber(value, scale) || scale < host::kMinScale || scale > host::kMaxScale)
                return Fail("bad scale '" + std::string(value) + "' (" + std::to_string(host::kMinScale) + ".." +
                            std::to_string(host::kMaxScale) + ")");
        } else if (key == "--fullscreen" && !has_value) {
            fullscreen = true;
        } else if (key == "--pixel-perfect" && !has_value) {
            pixel_perfect = true;
        } else if (key == "--mute" && !has_value) {
            mute = true;
        } else if (key == "--volume") {
            if (!has_value) return needs_value();
            if (!ParseNumber(value, volume) || volume < 0 || volume > host::kMaxVolume)
                return Fail("bad volume '" + std::string(value) + "' (0.." + std::to_string(host::kMaxVolume) + ")");
        } else if (key == "--record") {
            if (!has_value || value.empty()) return needs_value();
            record_path = value;
        } else if (key == "--stats" && !has_value) {
            stats = true;
        } else {
            return Fail("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    if (stats && headless_run) return Fail("--stats is for the window, not --headless");
    std::ofstream record;
    if (!record_path.empty()) {
        record.open(record_path, std::ios::binary);
        if (!record) return Fail("cannot write " + record_path);
    }
    // Before the window opens, so its library keeps these handlers.
    InstallStopSignals();

    std::unique_ptr<backend::Backend> back;
    headless::HeadlessBackend* headless_backend = nullptr;
    if (headless_run) {
        std::ifstream in(script_path, std::ios::binary);
        if (!in) return Fail("cannot read script " + script_path);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<headless::Command> commands;
        std::string error;
        if (!headless::ParseScript(text.str(), commands, error)) return Fail(script_path + ": " + error);
        // A recording replays with the seed and parameters it was made with,
        // unless the command line gives its own.
        const std::string& whole = text.str();
        auto recorded = record::ParseArgs(std::string_view(whole).substr(0, whole.find('\n')), error);
        if (!error.empty()) return Fail(script_path + ": " + error);
        if (recorded) {
            if (recorded->seed && !seed_given) SetFixedSeed(*recorded->seed);
            if (params.empty()) params = std::move(recorded->params);
        }
        auto h = std::make_unique<headless::HeadlessBackend>(std::move(commands));
        headless_backend = h.get();
        if (!sound_log.empty()) headless_backend->write_sound_log(sound_log);
        back = std::move(h);
    } else {
#ifdef BLIXO_HAVE_SDL
        sdl::Options options;
        options.scale = scale;
        options.fullscreen = fullscreen;
        options.stats = stats;
        options.pixel_perfect = pixel_perfect;
        options.mute = mute;
        options.volume = volume;
        std::string error;
        back = sdl::Open(options, error);
        if (!back) {
            std::fprintf(stderr, "blixo: cannot open a window: %s (try --headless=SCRIPT)\n", error.c_str());
            return 1;
        }
#else
        (void)scale;
        (void)fullscreen;
        (void)stats;
        (void)pixel_perfect;
        (void)mute;
        (void)volume;
        return Fail("this build has no window; use --headless=SCRIPT");
#endif
    }

    SetParams(params);
    if (record.is_open()) RecordTo(&record);

    backend::install(back.get());
    const int code = RunProgram();
    backend::install(nullptr);
    RecordTo(nullptr);
    back.reset();
    return code;
}
