#include "sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "frame.h"
#include "graph.h"
#include "keys.h"
#include "tone.h"

namespace sdl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A picture shown again this soon is held back until the next wait.
constexpr auto kPresentGap = milliseconds(8);
// A clock further behind than this has stalled: it starts again from now.
constexpr auto kStallLimit = milliseconds(100);
// The last stretch of a sleep is slept by the clock, not by the event wait,
// whose timeout has only whole milliseconds.
constexpr auto kFineSleep = std::chrono::microseconds(1500);
// A signal does not wake SDL's wait: every wait looks at the quit request
// at least this often.
constexpr int kQuitCheckMs = 100;

// What a Screen points at, copied, so the picture can be compared and shown later.
struct Picture {
    bool graphics = false;
    std::vector<std::uint8_t> pixels;
    std::vector<char> text;
    int cursor_col = 0;
    int cursor_row = 0;

    void take(const backend::Screen& s) {
        graphics = s.graphics;
        if (graphics) {
            pixels.assign(s.pixels, s.pixels + ScreenWidth * ScreenHeight);
            text.clear();
            cursor_col = cursor_row = 0;
        } else {
            text.assign(s.text, s.text + 80 * 25);
            pixels.clear();
            cursor_col = s.cursor_col;
            cursor_row = s.cursor_row;
        }
    }
    bool same(const backend::Screen& s) const {
        if (s.graphics != graphics) return false;
        if (graphics) return !pixels.empty() && std::memcmp(pixels.data(), s.pixels, pixels.size()) == 0;
        return !text.empty() && s.cursor_col == cursor_col && s.cursor_row == cursor_row &&
               std::memcmp(text.data(), s.text, text.size()) == 0;
    }
    backend::Screen screen() const {
        backend::Screen s;
        s.graphics = graphics;
        s.pixels = pixels.empty() ? nullptr : pixels.data();
        s.text = text.empty() ? nullptr : text.data();
        s.cursor_col = cursor_col;
        s.cursor_row = cursor_row;
        return s;
    }
};

// The 4:3 picture, as large as fits, centred.
SDL_Rect Letterbox(int w, int h) {
    SDL_Rect r;
    if (static_cast<long>(w) * 3 >= static_cast<long>(h) * 4) {
        r.h = h;
        r.w = static_cast<int>((static_cast<long>(h) * 4 + 1) / 3);
    } else {
        r.w = w;
        r.h = static_cast<int>((static_cast<long>(w) * 3 + 2) / 4);
    }
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

// Keeps what libraries print while SDL looks for a window system or a sound
// card out of the terminal: what is missing is reported, or is no error.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// SDL falls back on a window that nobody sees when there is no display; that
// counts as no display, unless asked for by name in SDL_VIDEODRIVER.
bool RealDisplay(std::string& error) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) {
        error = "no video driver";
        return false;
    }
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && SDL_strcasecmp(asked, driver) == 0) return true;
    const char* display = SDL_getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        error = std::string("cannot connect to the display '") + display + "'";
    } else {
        error = "no display (DISPLAY is not set)";
    }
    return false;
}

// What --stats reports: the program's pace and answer as seen from here.
class RunStats {
public:
    void frame() {
        ++frames_;
        const auto now = Clock::now();
        for (const auto& t : keys_) latency_.push_back(Ms(now - t));
        keys_.clear();
    }
    void key() { keys_.push_back(Clock::now()); }
    // A sleep of step ms begins and ends. The period is the time between two
    // wake-ups in a row; the work, from a wake-up to the next sleep.
    void sleep_begins(backend::Millis step) {
        if (awake_) work_[step].push_back(Ms(Clock::now() - woke_));
    }
    void sleep_ends(backend::Millis step) {
        const auto now = Clock::now();
        if (awake_) periods_[step].push_back(Ms(now - woke_));
        woke_ = now;
        awake_ = true;
    }
    void key_wait() { awake_ = false; }

    void print(std::FILE* out) const {
        std::fprintf(out, "blixo stats: frames shown %ld\n", frames_);
        // The ticks are the most frequent sleep: in a game, the delay.
        backend::Millis tick = 0;
        std::size_t most = 0;
        for (const auto& [step, v] : periods_)
            if (v.size() > most) {
                most = v.size();
                tick = step;
            }
        if (most == 0) {
            std::fputs("blixo stats: ticks 0\n", out);
        } else {
            const auto& p = periods_.at(tick);
            std::fprintf(out, "blixo stats: ticks %zu of %llu ms, period mean %.3f ms, p99 %.3f ms\n", p.size(),
                         static_cast<unsigned long long>(tick), Mean(p), P99(p));
            const auto w = work_.find(tick);
            if (w != work_.end() && !w->second.empty())
                std::fprintf(out, "blixo stats: work between ticks mean %.3f ms, p99 %.3f ms\n", Mean(w->second),
                             P99(w->second));
        }
        if (latency_.empty()) {
            std::fputs("blixo stats: key to screen: no keys\n", out);
        } else {
            std::fprintf(out, "blixo stats: key to screen %zu keys, mean %.3f ms, p99 %.3f ms\n", latency_.size(),
                         Mean(latency_), P99(latency_));
        }
    }

private:
    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    static double Mean(const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    }
    static double P99(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t rank = (v.size() * 99 + 99) / 100;  // nearest rank
        return v[std::max<std::size_t>(rank, 1) - 1];
    }

    long frames_ = 0;
    std::vector<Clock::time_point> keys_;  // taken, not yet on the screen
    std::vector<double> latency_;
    std::map<backend::Millis, std::vector<double>> periods_;
    std::map<backend::Millis, std::vector<double>> work_;
    Clock::time_point woke_{};
    bool awake_ = false;
};

void AudioCallback(void* user, Uint8* stream, int len) {
    static_cast<Tone*>(user)->fill(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float)));
}

class SdlBackend final : public backend::Backend {
public:
    SdlBackend() = default;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    ~SdlBackend() override {
        if (stats_ != nullptr) stats_->print(stderr);
        if (audio_ != 0) {
            tone_->set(0);
            SDL_CloseAudioDevice(audio_);
        }
        SDL_StopTextInput();
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool open(const Options& options, std::string& error) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHintWithPriority(SDL_HINT_RENDER_VSYNC, "0", SDL_HINT_OVERRIDE);
        int init = 0;
        {
            // The window systems tried and not found say so on stderr; the
            // one reason that counts goes back to the caller.
            const QuietStderr quiet;
            init = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        }
        if (init != 0) {
            error = SDL_GetError();
            return false;
        }
        if (!RealDisplay(error)) return false;
        const int scale = std::clamp(options.scale, 1, 10);
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow("BLIXO", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth * scale,
                                   240 * scale, flags);
        if (window_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetWindowMinimumSize(window_, ScreenWidth, 240);
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        // A first, black frame, so the window never shows garbage.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
        open_audio();
        if (options.stats) stats_ = std::make_unique<RunStats>();
        deadline_ = Clock::now();
        return true;
    }

    void show(const backend::Screen& screen) override {
        if (!(dirty_ ? pending_.same(screen) : shown_.same(screen))) {
            dirty_ = !shown_.same(screen);
            if (dirty_) pending_.take(screen);
        }
        if (dirty_ && Clock::now() - last_present_ >= kPresentGap) present();
    }

    backend::Millis now() override { return program_; }

    void sleep_until(backend::Millis t) override {
        const backend::Millis step = t > program_ ? t - program_ : 0;
        if (stats_ != nullptr) stats_->sleep_begins(step);
        if (t > program_) {
            deadline_ += milliseconds(t - program_);
            program_ = t;
        }
        const auto real = Clock::now();
        // Deliberate: after a stall the game goes on from now instead of rushing.
        if (deadline_ < real - kStallLimit) deadline_ = real;
        if (dirty_) present();
        while (!quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            const auto left = deadline_ - Clock::now();
            if (left <= kFineSleep) {
                if (left > left.zero()) std::this_thread::sleep_for(left);
                break;
            }
            const auto wait = std::chrono::duration_cast<milliseconds>(left - kFineSleep);
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 1, kQuitCheckMs))) != 0) {
                handle(e);
            }
        }
        drain();
        // A sleep cut short by the end of the run is no tick.
        if (stats_ != nullptr && !quit_) stats_->sleep_ends(step);
    }

    bool poll_event(backend::Event& ev) override {
        drain();
        return take(ev);
    }

    backend::Event wait_event() override {
        backend::Event ev;
        drain();
        if (take(ev)) return ev;
        if (dirty_) present();
        if (stats_ != nullptr) stats_->key_wait();
        const auto start = Clock::now();
        while (queue_.empty() && !quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, kQuitCheckMs) != 0) handle(e);
        }
        const auto real = Clock::now();
        program_ += static_cast<backend::Millis>(std::chrono::duration_cast<milliseconds>(real - start).count());
        deadline_ = real;
        take(ev);
        return ev;
    }

    void sound(int hz) override {
        if (tone_ != nullptr) tone_->set(std::max(hz, 0));
    }

private:
    void open_audio() {
        const QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;  // no sound here: play silently
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 256;
        want.callback = AudioCallback;
        SDL_AudioSpec have{};
        // The device opens paused: the rate can still follow what it gives.
        auto tone = std::make_unique<Tone>(want.freq);
        want.userdata = tone.get();
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (audio_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        tone->set_rate(have.freq);
        tone_ = std::move(tone);
        SDL_PauseAudioDevice(audio_, 0);
    }

    // Takes every event SDL has now, without waiting.
    void drain() {
        if (backend::quit_requested()) quit();
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) handle(e);
    }

    bool take(backend::Event& ev) {
        if (!queue_.empty()) {
            ev = queue_.front();
            queue_.pop_front();
            return true;
        }
        if (quit_) {
            ev = backend::Event{};
            ev.type = backend::EventType::Quit;
            return true;
        }
        return false;
    }

    void push(backend::EventType type, std::uint8_t code = 0, bool repeat = false, char ch = 0) {
        if (quit_) return;  // closed: nothing comes after the Quit
        backend::Event ev;
        ev.type = type;
        ev.code = code;
        ev.repeat = repeat;
        ev.ch = ch;
        queue_.push_back(ev);
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT:
                quit();
                break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: quit(); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: push(backend::EventType::FocusLost); break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESTORED: redraw(); break;
                    default: break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
                redraw();
                break;
            case SDL_RENDER_DEVICE_RESET:
                // The texture went with the device: make it again from the last frame.
                if (texture_ != nullptr) SDL_DestroyTexture(texture_);
                texture_ = nullptr;
                upload();
                redraw();
                break;
            case SDL_KEYDOWN: key_down(e.key); break;
            case SDL_KEYUP: {
                const std::uint8_t code = ScanCodeOf(e.key.keysym.scancode);
                if (code != 0) push(backend::EventType::KeyUp, code);
                break;
            }
            default: break;
        }
    }

    void key_down(const SDL_KeyboardEvent& k) {
        // The text a key types comes as the very next event, when it types any.
        const char* text = nullptr;
        SDL_Event next;
        if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
            next.type == SDL_TEXTINPUT) {
            SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
            text = next.text.text;
        }
        const SDL_Scancode sc = k.keysym.scancode;
        const std::uint8_t code = ScanCodeOf(sc);
        if (code == 0) return;
        if (stats_ != nullptr) stats_->key();
        push(backend::EventType::KeyDown, code, k.repeat != 0, CharOf(sc, SDL_GetKeyFromScancode(sc), k.keysym.mod, text));
    }

    void quit() {
        if (!quit_) push(backend::EventType::Quit);
        quit_ = true;
    }

    void present() {
        shown_ = pending_;
        dirty_ = false;
        upload();
        redraw();
    }

    // The shown picture into the texture.
    void upload() {
        if (shown_.pixels.empty() && shown_.text.empty()) return;
        int w = 0;
        int h = 0;
        RenderRGB(shown_.screen(), rgb_, w, h);
        if (texture_ == nullptr || w != texture_w_ || h != texture_h_) {
            if (texture_ != nullptr) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
            if (texture_ == nullptr) return;
            SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            texture_w_ = w;
            texture_h_ = h;
        }
        SDL_UpdateTexture(texture_, nullptr, rgb_.data(), w * static_cast<int>(sizeof(std::uint32_t)));
    }

    // The texture onto the window, letterboxed, and on screen.
    void redraw() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture_ != nullptr) {
            int w = 0;
            int h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            const SDL_Rect dst = Letterbox(w, h);
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
        last_present_ = Clock::now();
        if (stats_ != nullptr) stats_->frame();
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_w_ = 0;
    int texture_h_ = 0;
    std::vector<std::uint32_t> rgb_;

    Picture shown_;    // on screen
    Picture pending_;  // the latest asked for
    bool dirty_ = false;  // pending_ differs from shown_
    Clock::time_point last_present_{};

    SDL_AudioDeviceID audio_ = 0;
    std::unique_ptr<Tone> tone_;

    backend::Millis program_ = 0;
    Clock::time_point deadline_{};  // the real time that program_ stands for

    std::deque<backend::Event> queue_;
    bool quit_ = false;
    std::unique_ptr<RunStats> stats_;  // with --stats only
};

}  // namespace

std::unique_ptr<backend::Backend> Open(const Options& options, std::string& error) {
    auto b = std::make_unique<SdlBackend>();
    if (!b->open(options, error)) return nullptr;
    return b;
}

}  // namespace sdl
