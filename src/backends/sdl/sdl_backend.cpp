#include "sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "keys.h"
#include "pads.h"
#include "picture.h"
#include "pngfile.h"
#include "screen_rgb.h"
#include "tone.h"
#include "xerrors.h"

namespace sdl {

namespace {

using backend::ScreenHeight;
using backend::ScreenWidth;
using Clock = std::chrono::steady_clock;
using host::Pads;
using host::Picture;
using host::Tone;
using std::chrono::milliseconds;

// Pictures go to the screen at most at the display's refresh, and never
// more often than this.
constexpr int kMaxFramesPerSecond = 240;
// Room a window manager's title bar and edges may take (typically 20 to 40).
constexpr int kFrameRoom = 48;
constexpr int kDefaultRefresh = 60;
// How long the title tells where a screenshot went.
constexpr auto kTitleNoteTime = milliseconds(3000);
constexpr const char* kTitle = "BLIXO";
// A clock further behind than this has stalled: it starts again from now.
constexpr auto kStallLimit = milliseconds(100);
// The last stretch of a sleep is slept by the clock, not by the event wait,
// whose timeout has only whole milliseconds.
constexpr auto kFineSleep = std::chrono::microseconds(1500);
// A signal does not wake SDL's wait: every wait looks at the quit request
// at least this often.
constexpr int kQuitCheckMs = 100;

// The picture in a window of w x h, centred: 4:3 as large as fits, or with
// square pixels at the largest whole multiple of its pic_w x pic_h (as large
// as fits when not even one does).
SDL_Rect Letterbox(int w, int h, bool pixel_perfect, int pic_w, int pic_h) {
    SDL_Rect r;
    long aw = 4;
    long ah = 3;
    if (pixel_perfect && pic_w > 0 && pic_h > 0) {
        const int k = std::min(w / pic_w, h / pic_h);
        aw = pic_w;
        ah = pic_h;
        if (k >= 1) {
            r.w = pic_w * k;
            r.h = pic_h * k;
            r.x = (w - r.w) / 2;
            r.y = (h - r.h) / 2;
            return r;
        }
    }
    if (static_cast<long>(w) * ah >= static_cast<long>(h) * aw) {
        r.h = h;
        r.w = static_cast<int>((static_cast<long>(h) * aw + ah / 2) / ah);
    } else {
        r.w = w;
        r.h = static_cast<int>((static_cast<long>(w) * ah + aw / 2) / aw);
    }
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

// The screenshot's name: the time to the millisecond, in the current folder.
std::string ShotName() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "blixo-%Y%m%d-%H%M%S", &local);
    char full[80];
    std::snprintf(full, sizeof full, "%s-%03d", name, static_cast<int>(ms));
    return full;
}

// The screen (320 x 200 or 640 x 400, both 16:10) as the 4:3 monitor showed
// it: every pixel 5 wide and 6 high.
std::vector<std::uint32_t> FourThirds(const std::vector<std::uint32_t>& rgb, int w, int h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * 5 * static_cast<std::size_t>(h) * 6);
    std::size_t at = 0;
    for (int y = 0; y < h * 6; ++y) {
        const std::uint32_t* row = rgb.data() + static_cast<std::size_t>(y / 6) * static_cast<std::size_t>(w);
        for (int x = 0; x < w * 5; ++x) out[at++] = row[x / 5];
    }
    return out;
}

Pads::Button PadButton(Uint8 b) {
    switch (b) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return Pads::Button::Up;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Pads::Button::Right;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Pads::Button::Down;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Pads::Button::Left;
        case SDL_CONTROLLER_BUTTON_A: return Pads::Button::A;
        case SDL_CONTROLLER_BUTTON_B: return Pads::Button::B;
        case SDL_CONTROLLER_BUTTON_START: return Pads::Button::Start;
        default: return Pads::Button::Other;
    }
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

// Whether the renderer draws through a GL that the processor itself
// rasterizes (as on a virtual X server): SDL's own software renderer does
// the same picture at a fraction of the cost there.
bool OnSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get == nullptr) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get(kGlRenderer));
    if (name == nullptr) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "SWR"}) {
        if (std::strstr(name, soft) != nullptr) return true;
    }
    return false;
}

// What GL the machine draws with, asked of a hidden window of its own: the
// game's window is then made once, with the flags its renderer needs, and is
// never made again under the feet of a window manager or a test.
enum class GlKind { None, Hardware, Processor };

GlKind ProbeGl() {
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return GlKind::None;
    GlKind kind = GlKind::None;
    if (SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) == 0 && std::strncmp(info.name, "opengl", 6) == 0)
            kind = OnSoftwareGl(renderer) ? GlKind::Processor : GlKind::Hardware;
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(probe);
    return kind;
}

// The largest scale up to the one asked for whose window, with its frame,
// fits the usable area of the display (a window larger than that puts its
// title bar off screen).
int FittedScale(int scale, int base_h, int frame_w, int frame_h, SDL_Rect& usable) {
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return scale;
    while (scale > 1 && (ScreenWidth * scale + frame_w > usable.w || base_h * scale + frame_h > usable.h)) --scale;
    return scale;
}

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
        for (auto& [id, pad] : controllers_) SDL_GameControllerClose(pad.controller);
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
            GuardLateWakeups();
            init = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        }
        if (init != 0) {
            error = SDL_GetError();
            return false;
        }
        if (!RealDisplay(error)) return false;
        const int scale = std::clamp(options.scale, host::kMinScale, host::kMaxScale);
        pixel_perfect_ = options.pixel_perfect;
        const int base_h = pixel_perfect_ ? ScreenHeight : 240;
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        const bool chosen = SDL_getenv("SDL_RENDER_DRIVER") != nullptr;
        const GlKind gl = chosen ? GlKind::None : ProbeGl();
        if (gl == GlKind::Hardware) flags |= SDL_WINDOW_OPENGL;
        if (gl == GlKind::Processor) {
            // The window's pixels go straight to the window system, not through GL.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        SDL_Rect usable{};
        int fitted = FittedScale(scale, base_h, 0, 0, usable);
        window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ScreenWidth * fitted,
                                   base_h * fitted, flags);
        if (window_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        // The window manager's frame is known a moment after the window is
        // up; it is waited for only where it could push the window off.
        if (!options.fullscreen && fitted > 1 && base_h * fitted + kFrameRoom > usable.h) {
            int top = 0, left = 0, bottom = 0, right = 0;
            for (int tries = 0; tries < 20; ++tries) {
                SDL_PumpEvents();
                if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) break;
                if (top + left + bottom + right > 0) break;
                SDL_Delay(10);
            }
            const int framed = FittedScale(fitted, base_h, left + right, top + bottom, usable);
            if (framed < fitted) {
                fitted = framed;
                SDL_SetWindowSize(window_, ScreenWidth * fitted, base_h * fitted);
                SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            }
        }
        if (fitted < scale) {
            std::fprintf(stderr, "blixo: a window of scale %d does not fit the display (%d x %d usable): scale %d, %d x %d\n",
                         scale, usable.w, usable.h, fitted, ScreenWidth * fitted, base_h * fitted);
        }
        SDL_SetWindowMinimumSize(window_, ScreenWidth, base_h);
        SDL_ShowCursor(options.fullscreen ? SDL_DISABLE : SDL_ENABLE);
        SDL_DisplayMode mode{};
        const int refresh = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0
                                ? mode.refresh_rate : kDefaultRefresh;
        frame_gap_ = std::chrono::microseconds(1'000'000 / std::min(refresh, kMaxFramesPerSecond));
        renderer_ = SDL_CreateRenderer(window_, -1, gl == GlKind::Processor ? SDL_RENDERER_SOFTWARE : 0);
        if (renderer_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        // A first, black frame, so the window never shows garbage.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
        if (!options.mute) open_audio(options.volume);
        {
            // No controller support here only means the keyboard alone.
            const QuietStderr quiet;
            if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) SDL_GameControllerEventState(SDL_ENABLE);
        }
        if (options.stats) stats_ = std::make_unique<RunStats>();
        deadline_ = Clock::now();
        return true;
    }

    void show(const backend::Screen& screen) override {
        if (!(dirty_ ? pending_.same(screen) : shown_.same(screen))) {
            dirty_ = !shown_.same(screen);
            if (dirty_) pending_.take(screen);
        }
        if (dirty_ && Clock::now() - last_present_ >= frame_gap_) present();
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
        while (!quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            auto now = Clock::now();
            // A new picture goes out as soon as the display can take one,
            // also in the middle of a sleep; presenting never waits for vsync.
            // Not when it would end after the wake-up: the tick keeps its pace
            // and the picture goes out after it.
            if (dirty_ && now - last_present_ >= frame_gap_ && deadline_ - now > present_cost_ + kFineSleep) {
                present();
                now = Clock::now();
            }
            restore_title(now);
            const auto left = deadline_ - now;
            if (left <= kFineSleep) {
                if (left > left.zero()) std::this_thread::sleep_for(left);
                break;
            }
            auto wait = std::chrono::duration_cast<milliseconds>(left - kFineSleep);
            if (dirty_) wait = std::min(wait, std::chrono::ceil<milliseconds>(last_present_ + frame_gap_ - now));
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 1, kQuitCheckMs))) != 0) {
                handle(e);
            }
        }
        drain();
        // A sleep cut short by the end of the run is no tick.
        if (stats_ != nullptr && !quit_) stats_->sleep_ends(step);
    }

    // Deliberate: only what the last wait brought in. Input is taken at the
    // ends of waits alone, so a recorded run replays exactly.
    bool poll_event(backend::Event& ev) override {
        if (backend::quit_requested()) quit();
        return take(ev);
    }

    backend::Event wait_event() override {
        backend::Event ev;
        if (backend::quit_requested()) quit();
        if (take(ev)) return ev;
        if (dirty_) present();
        if (stats_ != nullptr) stats_->key_wait();
        const auto start = Clock::now();
        while (queue_.empty() && !quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            restore_title(Clock::now());
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, title_note_ ? 50 : kQuitCheckMs) != 0) handle(e);
        }
        // What came in together with the event is taken at the same time.
        drain();
        const auto real = Clock::now();
        // At least a millisecond: the event came after everything the
        // program took before this wait, and a replay must see it so.
        const auto waited = std::chrono::duration_cast<milliseconds>(real - start).count();
        program_ += static_cast<backend::Millis>(std::max<milliseconds::rep>(waited, 1));
        deadline_ = real;
        take(ev);
        return ev;
    }

    void sound(int hz) override {
        if (tone_ != nullptr) tone_->set(std::max(hz, 0));
    }

private:
    void open_audio(int volume) {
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
        tone->set_volume(volume);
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
            ev = backend::quit_event();
            return true;
        }
        return false;
    }

    void push(const backend::Event& ev) {
        if (quit_) return;  // closed: nothing comes after the Quit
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
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        push(backend::focus_lost());
                        pads_.forget_held();
                        break;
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
                const SDL_Scancode sc = e.key.keysym.scancode;
                if (sc == SDL_SCANCODE_F12) break;
                if (sc == swallowed_) {
                    swallowed_ = SDL_SCANCODE_UNKNOWN;
                    break;
                }
                const std::uint8_t code = ScanCodeOf(sc);
                if (code != 0) push(backend::key_up(code));
                break;
            }
            case SDL_CONTROLLERDEVICEADDED: {
                SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
                if (c == nullptr) break;
                const int id = static_cast<int>(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)));
                if (controllers_.count(id) != 0) {
                    SDL_GameControllerClose(c);  // told twice about one controller
                    break;
                }
                controllers_[id] = Controller{c, 0, 0};
                pads_.connected(id);
                break;
            }
            case SDL_CONTROLLERDEVICEREMOVED: {
                const auto it = controllers_.find(static_cast<int>(e.cdevice.which));
                if (it == controllers_.end()) break;
                pads_.disconnected(it->first);
                SDL_GameControllerClose(it->second.controller);
                controllers_.erase(it);
                break;
            }
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                pads_.button(static_cast<int>(e.cbutton.which), PadButton(e.cbutton.button),
                             e.type == SDL_CONTROLLERBUTTONDOWN);
                break;
            case SDL_CONTROLLERAXISMOTION: {
                const auto it = controllers_.find(static_cast<int>(e.caxis.which));
                if (it == controllers_.end()) break;
                if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
                    it->second.x = e.caxis.value;
                } else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                    it->second.y = e.caxis.value;
                } else {
                    break;
                }
                pads_.stick(it->first, it->second.x, it->second.y);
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
        // The frontend's own keys never reach the game.
        if (sc == SDL_SCANCODE_F12) {
            if (k.repeat == 0) screenshot();
            return;
        }
        if ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && (k.keysym.mod & KMOD_ALT) != 0) {
            if (k.repeat == 0) toggle_fullscreen();
            swallowed_ = sc;
            return;
        }
        const std::uint8_t code = ScanCodeOf(sc);
        if (code == 0) return;
        if (stats_ != nullptr) stats_->key();
        push(backend::key_down(code, CharOf(sc, SDL_GetKeyFromScancode(sc), k.keysym.mod, text), k.repeat != 0));
    }

    void quit() {
        if (!quit_) push(backend::quit_event());
        quit_ = true;
    }

    void toggle_fullscreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return;
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
        redraw();
    }

    // The picture as the program last asked for it, in its own pixels and
    // in the 4:3 view, into the current folder; the title says where.
    void screenshot() {
        const Picture& pic = dirty_ ? pending_ : shown_;
        if (pic.empty()) return;
        std::vector<std::uint32_t> rgb;
        int w = 0;
        int h = 0;
        RenderRGB(pic.screen(), rgb, w, h);
        const std::string name = ShotName();
        const bool ok = WritePng(name + ".png", rgb.data(), w, h) &&
                        WritePng(name + "-4x3.png", FourThirds(rgb, w, h).data(), w * 5, h * 6);
        note_title(ok ? std::string(kTitle) + " - saved " + name + ".png and " + name + "-4x3.png"
                      : std::string(kTitle) + " - cannot save a screenshot in this folder");
    }

    void note_title(const std::string& text) {
        SDL_SetWindowTitle(window_, text.c_str());
        title_note_ = true;
        title_until_ = Clock::now() + kTitleNoteTime;
    }

    void restore_title(Clock::time_point now) {
        if (!title_note_ || now < title_until_) return;
        title_note_ = false;
        SDL_SetWindowTitle(window_, kTitle);
    }

    void present() {
        const auto start = Clock::now();
        shown_ = pending_;
        dirty_ = false;
        upload();
        redraw();
        present_cost_ = Clock::now() - start;
    }

    // The shown picture into the texture.
    void upload() {
        if (shown_.empty()) return;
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
            const SDL_Rect dst = Letterbox(w, h, pixel_perfect_, texture_w_, texture_h_);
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

    bool pixel_perfect_ = false;
    Clock::duration frame_gap_ = milliseconds(16);  // the display's refresh
    Clock::duration present_cost_{};                // what the last present took
    bool title_note_ = false;  // the title tells of a screenshot until title_until_
    Clock::time_point title_until_{};
    SDL_Scancode swallowed_ = SDL_SCANCODE_UNKNOWN;  // Alt+Enter's Enter, until it comes up

    struct Controller {
        SDL_GameController* controller;
        int x;  // the left stick
        int y;
    };
    std::map<int, Controller> controllers_;  // by instance id
    Pads pads_{[this](const backend::Event& ev) {
        if (!quit_) queue_.push_back(ev);
    }};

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
