// The desktop backend with a real window (run on a virtual X server): its
// sleeps against real time (the pacing rules themselves are tested on a
// clock of their own, in clock_test.cpp), the processor it uses while
// waiting, and the events it makes of what SDL reports.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "sdl_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using backend::EventType;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of the whole process so far, in ms.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

class SdlBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // No sound device: opening one costs a sleep its pace (once, after
        // the first picture), which these tests time.
        sdl::Options options;
        options.scale = 1;
        options.mute = true;
        b = sdl::Open(options, error);
        // Program time 0 stands for the end of Open, at most this moment.
        opened = Clock::now();
        ASSERT_NE(b, nullptr) << error;
        // Let the window settle and take what the window system says first.
        b->sleep_until(b->now() + 200);
        backend::Event ev;
        while (b->poll_event(ev)) {
        }
        start_program = b->now();
    }

    void SleepTicks(int n, backend::Millis tick) {
        for (int i = 0; i < n; ++i) b->sleep_until(b->now() + tick);
    }

    std::unique_ptr<backend::Backend> b;
    Clock::time_point opened;
    backend::Millis start_program = 0;
};

TEST_F(SdlBackendTest, SleepsFollowProgramTimeClosely) {
    // Lateness against this moment, which is at or after the real time of
    // start_program: whatever the machine's load did before, it counts as
    // early here, never as late.
    const auto t0 = Clock::now();
    std::vector<double> late;
    for (int i = 1; i <= 100; ++i) {
        const backend::Millis t = start_program + static_cast<backend::Millis>(10 * i);
        b->sleep_until(t);
        // Never before the real time of t (a stall would only move it later).
        EXPECT_GT(MsSince(opened) - static_cast<double>(t), -0.1) << "woke early at " << t;
        late.push_back(MsSince(t0) - 10.0 * i);
    }
    EXPECT_EQ(b->now(), start_program + 1000);
    // A busy machine wakes a sleeper late now and then; the typical wake is
    // on time, and the wakes follow the program's clock, so lateness does
    // not add up: the last ten are not all late.
    const std::vector<double> last(late.end() - 10, late.end());
    std::sort(late.begin(), late.end());
    EXPECT_LT(late[late.size() / 2], 1.0) << "the median wake late, ms";
    EXPECT_LT(*std::min_element(last.begin(), last.end()), 1.0) << "late at every one of the last ten wakes, ms";
}

// The game's window among SDL's.
SDL_Window* GameWindow() {
    for (Uint32 id = 1; id < 16; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w != nullptr && std::strcmp(SDL_GetWindowTitle(w), "BLIXO") == 0) return w;
    }
    return nullptr;
}

// The colour of the window's own pixel at its centre, as last drawn.
std::uint32_t CentrePixel(SDL_Window* w) {
    SDL_Surface* s = SDL_GetWindowSurface(w);
    if (s == nullptr) return 0xFFFFFFFFu;
    Uint32 px = 0;
    std::memcpy(&px, static_cast<const Uint8*>(s->pixels) + (s->h / 2) * s->pitch + (s->w / 2) * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    Uint8 r = 0, g = 0, bl = 0;
    SDL_GetRGB(px, s->format, &r, &g, &bl);
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | bl;
}

// Showing only hands the picture over: it reaches the window in the next
// sleep, so that drawing never comes between a tick's wake-up and its steps.
TEST_F(SdlBackendTest, APictureGoesOutInTheNextSleepNotWhenShown) {
    SDL_Window* w = GameWindow();
    ASSERT_NE(w, nullptr);
    if (SDL_GetWindowSurface(w) == nullptr) GTEST_SKIP() << "SDL's renderer draws here (a GPU): " << SDL_GetError();
    std::vector<std::uint8_t> white(320 * 200, 3);
    std::vector<std::uint8_t> cyan(320 * 200, 1);
    backend::Screen s;
    s.graphics = true;
    s.pixels = white.data();
    ASSERT_EQ(CentrePixel(w), 0x000000u) << "the first frame is black";
    b->show(s);
    b->show(s);
    EXPECT_EQ(CentrePixel(w), 0x000000u) << "drawn at show()";
    b->sleep_until(b->now() + 20);
    EXPECT_EQ(CentrePixel(w), 0xFFFFFFu) << "not drawn in the sleep";
    // A picture that comes and goes before a sleep is never drawn.
    s.pixels = cyan.data();
    b->show(s);
    s.pixels = white.data();
    b->show(s);
    b->sleep_until(b->now() + 20);
    EXPECT_EQ(CentrePixel(w), 0xFFFFFFu);
    s.pixels = cyan.data();
    b->show(s);
    b->sleep_until(b->now() + 20);
    EXPECT_EQ(CentrePixel(w), 0x55FFFFu);
}

// A picture for a moment of the program only (an explosion's rings): on the
// display for a frame, program time standing still, and the ticks after it
// keep their pace from there, neither rushed nor late.
TEST_F(SdlBackendTest, APictureShownAtOnceStaysAFrameAndTheTicksKeepTheirPace) {
    SDL_Window* w = GameWindow();
    ASSERT_NE(w, nullptr);
    std::vector<std::uint8_t> pixels(backend::ScreenWidth * backend::ScreenHeight, 0);
    backend::Screen screen;
    screen.graphics = true;
    screen.pixels = pixels.data();
    // Real time on a busy machine: a late wake-up before the picture makes
    // the ticks after it catch up. A fault shows in every try, a busy
    // machine in one, so the timing may take up to three.
    double held = 0.0;
    double after = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::fill(pixels.begin(), pixels.end(), 0);
        b->show(screen);
        SleepTicks(5, 10);
        std::fill(pixels.begin(), pixels.end(), 1);
        const backend::Millis program = b->now();
        const auto t0 = Clock::now();
        b->show_now(screen);
        held = MsSince(t0);
        ASSERT_EQ(b->now(), program);
        // In the window already, where the window's own pixels are drawn.
        if (SDL_GetWindowSurface(w) != nullptr) {
            ASSERT_EQ(CentrePixel(w), 0x55FFFFu);
        }
        const auto t1 = Clock::now();
        SleepTicks(5, 10);
        after = MsSince(t1);
        if (held >= 1000.0 / 240 && held < 40.0 && std::abs(after - 50.0) <= 6.0) break;
    }
    EXPECT_GE(held, 1000.0 / 240) << "ms on the display";
    EXPECT_LT(held, 40.0);
    EXPECT_NEAR(after, 50.0, 6.0) << "five ticks of 10 ms after it";
}

// On a busy machine a wake-up waits for another task's turn on the processor
// unless the game's thread asked for short ones.
TEST_F(SdlBackendTest, TheGameThreadAsksForShortTurns) {
    // Kernels before 6.12 take no such request.
    utsname u{};
    int major = 0;
    int minor = 0;
    if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 612)
        GTEST_SKIP() << "a kernel without turns of a chosen length";
    std::ifstream sched("/proc/thread-self/sched");
    std::string line;
    while (std::getline(sched, line)) {
        if (line.rfind("se.slice", 0) != 0) continue;
        EXPECT_EQ(std::stol(line.substr(line.find(':') + 1)), 100'000) << line;
        return;
    }
    GTEST_SKIP() << "this kernel tells no turn's length";
}

TEST_F(SdlBackendTest, WaitingUsesNoProcessor) {
    const double cpu0 = CpuMs();
    SleepTicks(100, 10);
    b->sleep_until(b->now() + 500);
    EXPECT_LT(CpuMs() - cpu0, 150.0) << "ms of processor in 1.5 s of sleeping";
}

SDL_Event Key(Uint32 type, SDL_Scancode sc, SDL_Keycode sym, Uint8 repeat = 0) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event Text(const char* s) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, s, sizeof e.text.text - 1);
    return e;
}

SDL_Event Window(Uint8 what) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

TEST_F(SdlBackendTest, WaitEventSleepsUntilInputAndMovesTheClock) {
    Clock::time_point pushed;
    std::thread typist([&pushed] {
        // Not a multiple of the wait's quit check (100 ms): an event pushed
        // from another thread must end the wait itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        SDL_Event down = Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
        pushed = Clock::now();
        SDL_PushEvent(&down);
    });
    const double cpu0 = CpuMs();
    const backend::Event ev = b->wait_event();
    const double cpu = CpuMs() - cpu0;
    typist.join();
    EXPECT_EQ(ev.type, EventType::KeyDown);
    EXPECT_EQ(ev.code, 0x1E);
    EXPECT_NEAR(static_cast<double>(b->now() - start_program), 250.0, 40.0);
    EXPECT_LT(cpu, 40.0) << "ms of processor while waiting 250 ms";
    backend::Event more;
    EXPECT_FALSE(b->poll_event(more));

    // The clock goes on from the moment the key was taken, which is after it
    // was pushed: five ticks end 50 ms after that, not at once to make up
    // the wait. (Counted from the push, since the checks above take time.)
    SleepTicks(5, 10);
    EXPECT_GT(MsSince(pushed), 49.9);
}

TEST_F(SdlBackendTest, EventsInOrderThenQuitForever) {
    std::vector<SDL_Event> in = {
        Key(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_q),
        Text("Q"),  // the layout's character, Shift held
        Key(SDL_KEYDOWN, SDL_SCANCODE_UP, SDLK_UP, 1),
        Key(SDL_KEYDOWN, SDL_SCANCODE_LGUI, SDLK_LGUI),  // no PC code: dropped
        Key(SDL_KEYUP, SDL_SCANCODE_UP, SDLK_UP),
        Key(SDL_KEYDOWN, SDL_SCANCODE_KP_8, SDLK_KP_8),
        Text("8"),
        Key(SDL_KEYDOWN, SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON),
        Text("\xc3\xb6"),  // beyond ASCII: no character
        Text("x"),         // text of no key down: ignored
        Window(SDL_WINDOWEVENT_FOCUS_LOST),
        Key(SDL_KEYDOWN, SDL_SCANCODE_Z, SDLK_z),  // no text: from the keycode
        Window(SDL_WINDOWEVENT_CLOSE),
        Key(SDL_KEYDOWN, SDL_SCANCODE_X, SDLK_x),
    };
    for (SDL_Event& e : in) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    // Taken at the end of a wait, never by a poll.
    backend::Event early;
    EXPECT_FALSE(b->poll_event(early));
    b->sleep_until(b->now() + 1);

    struct Want {
        EventType type;
        std::uint8_t code;
        bool repeat;
        char ch;
    };
    const Want want[] = {
        {EventType::KeyDown, 0x10, false, 'Q'}, {EventType::KeyDown, 0x48, true, 0},
        {EventType::KeyUp, 0x48, false, 0},     {EventType::KeyDown, 0x48, false, '8'},
        {EventType::KeyDown, 0x27, false, 0},   {EventType::FocusLost, 0, false, 0},
        {EventType::KeyDown, 0x2C, false, 'z'}, {EventType::Quit, 0, false, 0},
    };
    for (const Want& w : want) {
        backend::Event ev;
        ASSERT_TRUE(b->poll_event(ev));
        EXPECT_EQ(ev.type, w.type);
        EXPECT_EQ(ev.code, w.code);
        EXPECT_EQ(ev.repeat, w.repeat);
        EXPECT_EQ(ev.ch, w.ch);
    }
    // Once closed, it stays closed, and nothing waits any more.
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) {
        backend::Event ev;
        ASSERT_TRUE(b->poll_event(ev));
        EXPECT_EQ(ev.type, EventType::Quit);
        EXPECT_EQ(b->wait_event().type, EventType::Quit);
        b->sleep_until(b->now() + 1000);
    }
    EXPECT_LT(MsSince(t0), 100.0);
}

// The question that keeps GL unloaded where it could only be drawn by the
// processor, asked of the virtual X server these tests run on.
TEST(SdlDisplay, AVirtualXServerGivesNoGpuToItsClients) { EXPECT_FALSE(sdl::XServerRendersDirect()); }

TEST(SdlBackendOpen, NoDisplayIsAnErrorWithAReason) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    setenv("DISPLAY", ":nowhere", 1);
    std::string error;
    auto b = sdl::Open(sdl::Options{}, error);
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace

// F12's PNG files take far longer than a tick to encode: the ticks after it
// keep their pace, and the shot is saved all the same.
TEST(SdlBackendShots, AScreenshotDoesNotHoldUpTheTicks) {
    char dir[] = "/tmp/blixo-f12-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    {
        std::string error;
        auto b = sdl::Open(sdl::Options{{.scale = 1}}, error);
        ASSERT_NE(b, nullptr) << error;
        std::vector<std::uint8_t> pixels(backend::ScreenWidth * backend::ScreenHeight);
        std::uint32_t r = 1;
        for (auto& px : pixels) {
            r = r * 1103515245u + 12345u;
            px = static_cast<std::uint8_t>((r >> 16) % 4);
        }
        backend::Screen screen;
        screen.graphics = true;
        screen.pixels = pixels.data();
        b->show(screen);
        b->sleep_until(b->now() + 200);
        SDL_Event f12 = Key(SDL_KEYDOWN, SDL_SCANCODE_F12, SDLK_F12);
        ASSERT_EQ(SDL_PushEvent(&f12), 1);
        const auto t0 = Clock::now();
        double worst = 0;
        for (int i = 1; i <= 10; ++i) {
            b->sleep_until(b->now() + 10);
            worst = std::max(worst, MsSince(t0) - 10.0 * i);
        }
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers slow every sleep and the machine's other work adds
        // to it: the bound only tells a shot taken on the ticks' thread.
        constexpr double kLate = 20.0;
#else
        constexpr double kLate = 8.0;
#endif
        EXPECT_LT(worst, kLate) << "ms late after F12";
    }
    int pngs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) pngs += e.path().extension() == ".png";
    std::filesystem::current_path(here);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(pngs, 2) << "the shot's two files";
}
