#include "sdl_backend.h"

#include <SDL.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "audio.h"
#include "clock.h"
#include "display.h"
#include "keys.h"
#include "pacing.h"
#include "pads.h"
#include "picture.h"
#include "quiet.h"
#include "screenshot.h"
#include "settings.h"
#include "stats.h"
#include "window.h"
#include "xerrors.h"
#include "xwait.h"

namespace sdl {

namespace {

using host::Pads;
using host::RealTime;
using std::chrono::milliseconds;

// Pictures go to the screen at most at the display's refresh, and never
// more often than this.
constexpr int kMaxFramesPerSecond = 240;
constexpr int kDefaultRefresh = 60;
// How long the title tells where a screenshot went.
constexpr RealTime kTitleNoteTime = milliseconds(3000);
constexpr const char* kTitle = "BLIXO";
// Waiting for a key with a controller plugged in, it is read this often.
constexpr int kPadLookMs = 10;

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

#ifdef BLIXO_SANITIZE
// The sanitizer build's leak check at exit, run by hand as in the tests
// (tests/desktop/lsan.supp): what the system's session bus library, which
// SDL loads, leaves behind is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

// The game's thread (and the ones SDL starts from it) asks the kernel for
// short turns on a processor: on a busy machine it then gets one within a
// fraction of a millisecond of waking, where the usual turn of a few
// milliseconds kept a tick in a hundred late by over a millisecond. Kernels
// that know no such request ignore it; a policy chosen by the user stays.
constexpr std::uint64_t kTurnNs = 100'000;

// The kernel's struct sched_attr (its header clashes with <sched.h>).
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

void ShortTurns() {
    SchedAttr a{};
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return;
    if (a.sched_policy != SCHED_OTHER && a.sched_policy != SCHED_BATCH) return;
    a.size = sizeof a;
    a.sched_flags = 0;
    a.sched_runtime = kTurnNs;
    syscall(SYS_sched_setattr, 0, &a, 0);
}

// The window of a display whose connection was lost, or that another program
// destroyed: never to be closed. Volatile, so the store that keeps it
// reachable for the leak check is not optimised away.
Window* volatile abandoned_window = nullptr;

class SdlBackend final : public Desktop {
public:
    SdlBackend() = default;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    ~SdlBackend() override {
        SDL_DelEventWatch(WakeOnPush, this);
        if (stats_ != nullptr) stats_->print(stderr);
        audio_.reset();
        for (auto& [id, pad] : controllers_) SDL_GameControllerClose(pad.controller);
        SDL_StopTextInput();
        // Deliberate: with the display's connection lost, the window and
        // SDL's video are left as they are; Xlib would end the program on
        // the next word to that display, before the run's files are in place.
        // So with the window destroyed by another program: SDL would wait
        // for ever for the window to answer its own destruction.
        if (DisplayLost() || (window_ != nullptr && WindowGone(window_->handle()))) {
            abandoned_window = window_.release();  // still reachable: no leak to report
            return;
        }
        window_.reset();
        SDL_Quit();
    }

    bool open(const Options& options, std::string& error) {
        ShortTurns();
        // The window's class (X11) and app id (Wayland) are the menu entry's
        // name, so that a dock ties the running game to its launcher; a
        // class the user set stays.
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", BLIXO_APP_ID, 0);
        SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", BLIXO_APP_ID, 0);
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
        const bool chosen = SDL_getenv("SDL_RENDER_DRIVER") != nullptr;
#ifdef BLIXO_SANITIZE
        // Deliberate: the sanitizer build draws without GL unless told
        // otherwise, as its tests do. A GL driver is unloaded before the
        // leak check runs, which then reports its leaks without names.
        if (!chosen) SDL_setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
#endif
        // The window's pixels without GL, asked for by name: nothing to probe.
        const char* no_gl = SDL_getenv("SDL_FRAMEBUFFER_ACCELERATION");
        const bool unasked = no_gl == nullptr || (std::strcmp(no_gl, "0") != 0 && SDL_strcasecmp(no_gl, "false") != 0);
        const GlKind gl = chosen ? GlKind::None : unasked ? ProbeGl() : GlKind::Processor;
        const int scale = std::clamp(options.scale, host::kMinScale, host::kMaxScale);
        window_ = std::make_unique<Window>();
        if (!window_->open(kTitle, scale, options.fullscreen, options.pixel_perfect, gl, chosen, error)) return false;
        WatchDisplayOf(window_->handle());
        // An event SDL is given on another thread ends the wait on the X
        // connection, as it ends SDL's own.
        game_thread_ = std::this_thread::get_id();
        if (xwait_.open(window_->handle())) {
            SDL_AddEventWatch(WakeOnPush, this);
            // The server's own reports, to tell a focus change SDL may hold back.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        }
        const int refresh = window_->refresh() > 0 ? window_->refresh() : kDefaultRefresh;
        frame_gap_ = std::chrono::microseconds(1'000'000 / std::min(refresh, kMaxFramesPerSecond));
        SDL_StartTextInput();
        audio_ = std::make_unique<Audio>();
        // The sound device opens once the first picture is out (nothing
        // sounds before the title's sparkle).
        audio_volume_ = options.mute ? -1 : options.volume;
        settings_ = options;
        settings_.scale = scale;
        {
            // No controller support here only means the keyboard alone.
            const QuietStderr quiet;
            if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) SDL_GameControllerEventState(SDL_ENABLE);
        }
        if (options.stats) stats_ = std::make_unique<RunStats>();
        clock_ = host::ProgramClock();
        return true;
    }

    // Only noted: the picture goes out in a wait, in the time a tick leaves
    // over, so that presenting never delays the game's steps.
    // Deliberate: what the screen shows is looked at only when the wait
    // begins. The game shows the screen at every look at the input too,
    // and between two waits only the last picture can go out.
    void show(const backend::Screen& screen) override {
        noted_ = screen;
        noted_new_ = true;
    }

    // pending_ follows the screen row by row: a tick copies and compares
    // only the rows that changed, once.
    void look_at_screen() {
        if (!noted_new_) return;
        noted_new_ = false;
        if (!pending_.update(noted_, rows_)) return;
        prepared_ = false;
        const bool was_dirty = dirty_;
        // Back to the picture on screen: nothing to show.
        dirty_ = !shown_.same_rows(pending_, rows_);
        if (!dirty_) {
            rows_.reset();
            return;
        }
        if (!was_dirty) pending_since_ = clock_.real();
        // The first picture after a key is its answer.
        if (keys_in_) answers_key_ = true;
        keys_in_ = false;
        if (stats_ != nullptr) stats_->picture_drawn();
    }

    // Held on the display for one frame; the ticks after it keep their pace
    // from one frame later.
    void show_now(const backend::Screen& screen) override {
        show(screen);
        look_at_screen();
        if (!dirty_) return;
        const RealTime start = clock_.real();
        present();
        const RealTime until = last_present_ + frame_gap_;
        const RealTime now = clock_.real();
        if (until > now) std::this_thread::sleep_for(until - now);
        clock_.hold(clock_.real() - start);
    }

    backend::Millis now() override { return clock_.now(); }

    void sleep_until(backend::Millis t) override {
        look_at_screen();
        const backend::Millis step = t > clock_.now() ? t - clock_.now() : 0;
        if (stats_ != nullptr) stats_->sleep_begins(step, clock_.real());
        clock_.sleep_to(t);
        until_deadline();
        // A sleep cut short by the end of the run is no tick.
        if (stats_ != nullptr && !quit_) {
            stats_->sleep_ends(step, clock_.real());
            stats_->keys_handed();
        }
    }

    void stand_still(bool in_wait) override {
        look_at_screen();
        clock_.stand_still();
        until_deadline();
        if (stats_ == nullptr) return;
        // A tick that waited for the others lasts as long; a wait for a key is none.
        if (in_wait) stats_->key_wait();
        stats_->keys_handed();
    }

    // The window's work until the clock's deadline: pictures, events, sound.
    void until_deadline() {
        while (!quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            // Presenting never waits for vsync, and not where it would end
            // after the wake-up: the tick keeps its pace, and a newer
            // picture goes out in a later sleep.
            const bool fine = fine_wait();
            const RealTime now = clock_.real();
            const SleepStep next = NextSleepStep({now, clock_.deadline(), dirty_, answers_key_, pending_since_,
                                                  last_present_, frame_gap_, fine},
                                                 [this] { return next_cost(); });
            if (next.kind == SleepStep::Kind::Present) {
                present();
                continue;
            }
            if (audio_volume_ >= 0 && !shown_.empty()) {
                open_audio();
                continue;
            }
            restore_title(now);  // a title's moment needs no fresher reading
            if (next.kind == SleepStep::Kind::Sleep) {
                if (next.rest > next.rest.zero()) std::this_thread::sleep_for(next.rest);
                break;
            }
            if (fine) {
                if (xwait_.wait(next.span)) pump();
                continue;
            }
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, next.ms) != 0) handle(e);
        }
        drain();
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
        look_at_screen();
        if (take(ev)) return ev;
        if (dirty_) present();
        if (audio_volume_ >= 0 && !shown_.empty()) open_audio();
        if (stats_ != nullptr) stats_->key_wait();
        clock_.wait_begins();
        while (queue_.empty() && !quit_) {
            if (backend::quit_requested()) {
                quit();
                break;
            }
            restore_title(clock_.real());
            const bool settling = clock_.real() < settling_until_;
            const int ms = fine_wait() && !controllers_.empty() ? kPadLookMs : title_note_ || settling ? 50 : kQuitCheckMs;
            if (fine_wait()) {
                xwait_.wait(milliseconds(ms));
                drain();
                continue;
            }
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, ms) != 0) handle(e);
        }
        // What came in together with the event is taken at the same time.
        drain();
        clock_.event_taken();
        if (stats_ != nullptr) stats_->keys_handed();
        take(ev);
        return ev;
    }

    void key_handed() override {
        keys_from_stream_ = true;
        keys_in_ = true;
    }

    void sound(int hz) override {
        hz_ = hz;
        audio_->set(hz);
    }

    host::Settings settings() const override { return settings_; }

    void set_caption(const std::string& words) override {
        title_ = words.empty() ? std::string(kTitle) : std::string(kTitle) + " - " + words;
        if (!title_note_) window_->set_title(title_);
    }

private:
    static int WakeOnPush(void* self, SDL_Event*) {
        auto* backend = static_cast<SdlBackend*>(self);
        if (std::this_thread::get_id() != backend->game_thread_) backend->xwait_.wake();
        return 0;
    }

    void open_audio() {
        audio_->open(audio_volume_);
        audio_->set(hz_);
        audio_volume_ = -1;
    }

    // Takes every event SDL has now, without waiting. Waiting on the X
    // connection, SDL is asked only when there can be any (LookDue).
    void drain() {
        if (backend::quit_requested()) quit();
        if (fine_wait()) {
            // Asked first: what the last wait found holds only until the next look.
            const bool sent = xwait_.pending();
            if (!LookDue({clock_.real(), last_pump_, sent, SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE,
                          settling_until_, !controllers_.empty()})) {
                return;
            }
        }
        pump();
    }

    void pump() {
        last_pump_ = clock_.real();
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) handle(e);
    }

    // Waits on the X connection itself. SDL reads controllers only when
    // asked (its own wait asks every millisecond while one is plugged in, a
    // thousand wake-ups a second): they are read at the end of every wait,
    // where the game takes its input.
    bool fine_wait() const { return xwait_.active() && !DisplayLost(); }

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
            case SDL_SYSWMEVENT:
                if (IsFocusChange(e)) settling_until_ = clock_.real() + kFocusSettle;
                break;
            case SDL_RENDER_TARGETS_RESET:
                redraw();
                break;
            case SDL_RENDER_DEVICE_RESET:
                window_->device_lost();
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
            if (k.repeat == 0 && window_->toggle_fullscreen()) {
                settings_.fullscreen = !settings_.fullscreen;
                redraw();
            }
            swallowed_ = sc;
            return;
        }
        if (volume_key(sc)) return;
        const std::uint8_t code = ScanCodeOf(sc);
        if (code == 0) return;
        if (stats_ != nullptr) stats_->key(clock_.real());
        if (k.repeat == 0 && !keys_from_stream_) keys_in_ = true;
        push(backend::key_down(code, CharOf(sc, SDL_GetKeyFromScancode(sc), k.keysym.mod, text), k.repeat != 0));
    }

    // The keyboard's volume keys, which are no keys of the game's: louder,
    // softer (both also end a mute), mute and back.
    bool volume_key(SDL_Scancode sc) {
        host::Settings& s = settings_;
        switch (sc) {
            case SDL_SCANCODE_VOLUMEUP: s.volume = std::min(s.volume + host::kVolumeStep, host::kMaxVolume); s.mute = false; break;
            case SDL_SCANCODE_VOLUMEDOWN: s.volume = std::max(s.volume - host::kVolumeStep, 0); s.mute = false; break;
            case SDL_SCANCODE_MUTE:
            case SDL_SCANCODE_AUDIOMUTE: s.mute = !s.mute; break;
            default: return false;
        }
        if (audio_->is_open()) {
            audio_->set_volume(s.mute ? 0 : s.volume);
        } else {
            // Muted from the start: the device opens now, at the next wait.
            audio_volume_ = s.mute ? -1 : s.volume;
        }
        return true;
    }

    void quit() {
        if (!quit_) push(backend::quit_event());
        quit_ = true;
    }

    // The picture as the program last asked for it, in its own pixels and
    // in the 4:3 view, into the current folder, saved off the game's thread;
    // the title says where once it is done.
    void screenshot() {
        const host::Picture& pic = pending_;
        if (pic.empty()) return;
        shots_.take(pic, ShotName(std::chrono::system_clock::now()));
    }

    void note_title(const std::string& text) {
        window_->set_title(text);
        title_note_ = true;
        title_until_ = clock_.real() + kTitleNoteTime;
    }

    void restore_title(RealTime now) {
        if (const auto saved = shots_.done()) {
            note_title(saved->empty() ? title_ + " - cannot save a screenshot in this folder"
                                      : title_ + " - saved " + *saved + ".png and " + *saved + "-4x3.png");
            return;
        }
        if (!title_note_ || now < title_until_) return;
        title_note_ = false;
        window_->set_title(title_);
    }

    // What presenting the waiting picture will take: the picture is made
    // ready for that (and for the present), which counts too, as the sleep's
    // time left was told before.
    RealTime next_cost() {
        const RealTime start = clock_.real();
        if (!prepared_) {
            prepared_area_ = window_->prepare(pending_, rows_);
            prepared_ = true;
        }
        return present_cost_.predict(prepared_area_) + (clock_.real() - start);
    }

    void present() {
        if (!prepared_) prepared_area_ = window_->prepare(pending_, rows_);
        prepared_ = false;
        const RealTime start = clock_.real();
        window_->show_prepared(pending_);
        shown_.take_rows(pending_, rows_);
        rows_.reset();
        dirty_ = false;
        answers_key_ = false;
        if (window_->asked_server()) xwait_.answered();
        const RealTime end = clock_.real();
        shown_at(end, true);
        const RealTime cost = end - start;
        present_cost_.record(prepared_area_, cost);
        if (stats_ != nullptr) stats_->present_cost(cost);
    }

    void redraw() {
        window_->redraw();
        if (window_->asked_server()) xwait_.answered();
        shown_at(clock_.real(), false);
    }

    void shown_at(RealTime now, bool new_picture) {
        last_present_ = now;
        if (stats_ != nullptr) stats_->frame(now, new_picture);
    }

    std::unique_ptr<Window> window_;
    XWait xwait_;
    std::thread::id game_thread_;
    RealTime last_pump_{};  // when SDL was last asked for its events
    RealTime settling_until_{};  // SDL may hold back a focus change until then
    std::unique_ptr<Audio> audio_;
    Screenshots shots_;

    RealTime frame_gap_ = milliseconds(16);  // the display's refresh
    PresentCost present_cost_;               // what a present takes
    std::string title_ = kTitle;  // the title, when it tells of no screenshot
    bool title_note_ = false;     // the title tells of a screenshot until title_until_
    RealTime title_until_{};
    SDL_Scancode swallowed_ = SDL_SCANCODE_UNKNOWN;  // Alt+Enter's Enter, until it comes up

    struct Controller {
        SDL_GameController* controller;
        int x;  // the left stick
        int y;
    };
    std::map<int, Controller> controllers_;  // by instance id
    Pads pads_{[this](const backend::Event& ev) {
        if (quit_) return;
        if (ev.type == backend::EventType::Pad && ev.down && !keys_from_stream_) keys_in_ = true;
        queue_.push_back(ev);
    }};

    backend::Screen noted_;   // what show was given last
    bool noted_new_ = false;  // since the last look at it
    host::Picture shown_;    // on screen
    host::Picture pending_;  // the latest looked at
    host::Rows rows_;        // where pending_ may differ from shown_
    bool dirty_ = false;     // pending_ differs from shown_
    bool prepared_ = false;  // the window has pending_ ready to draw, prepared_area_ window pixels
    long prepared_area_ = 0;
    bool keys_in_ = false;      // a key came in since the last picture
    bool keys_from_stream_ = false;  // a shared run: keys count when the stream brings them
    bool answers_key_ = false;  // pending_ is the first picture since a key
    RealTime pending_since_{};  // when pending_ became new
    RealTime last_present_{};
    int audio_volume_ = -1;  // the sound device still to open, at this volume
    host::Settings settings_;
    int hz_ = 0;             // the tone asked for

    host::ProgramClock clock_;

    std::deque<backend::Event> queue_;
    bool quit_ = false;
    std::unique_ptr<RunStats> stats_;  // with --stats only
};

}  // namespace

std::unique_ptr<Desktop> Open(const Options& options, std::string& error) {
    auto b = std::make_unique<SdlBackend>();
    if (!b->open(options, error)) return nullptr;
    return b;
}

}  // namespace sdl
