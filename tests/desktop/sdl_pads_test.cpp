// Game controllers through the desktop backend, with SDL's virtual
// controllers on a virtual X server: plugged in and out during the run,
// their buttons and stick as the players' key roles, Start as Enter.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdl_backend.h"

namespace {

using backend::EventType;

std::string Describe(const backend::Event& e) {
    switch (e.type) {
        case EventType::Pad:
            return "p" + std::to_string(e.player) + " r" + std::to_string(e.role) + (e.down ? " down" : " up");
        case EventType::KeyDown: return "key down " + std::to_string(e.code) + " " + std::to_string(static_cast<int>(e.ch));
        case EventType::KeyUp: return "key up " + std::to_string(e.code);
        default: return "other";
    }
}

class SdlPads : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        b = sdl::Open(sdl::Options{}, error);
        ASSERT_NE(b, nullptr) << error;
        Take();
    }
    void TearDown() override {
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        }
        b.reset();
    }

    // A new virtual controller; its joystick, to move its buttons and stick.
    SDL_Joystick* Plug() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        Take();  // the backend opens it when it hears of it
        SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
        EXPECT_NE(j, nullptr);
        return j;
    }
    void Unplug(SDL_Joystick* j) {
        const SDL_JoystickID id = SDL_JoystickInstanceID(j);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    }

    // What the backend reports after a short wait, in order (SDL gives the
    // changes of one update axes first, then buttons).
    std::vector<std::string> Take() {
        b->sleep_until(b->now() + 40);
        std::vector<std::string> out;
        backend::Event ev;
        while (b->poll_event(ev)) out.push_back(Describe(ev));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<backend::Backend> b;
};

using Want = std::vector<std::string>;

TEST_F(SdlPads, ControllersPlayInConnectionOrderAndComeAndGo) {
    SDL_Joystick* first = Plug();
    SDL_Joystick* second = Plug();
    ASSERT_TRUE(first != nullptr && second != nullptr);

    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTX, 30000);
    EXPECT_EQ(Take(), (Want{"p1 r1 down", "p2 r2 down"}));
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTX, 1000);
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 1);
    EXPECT_EQ(Take(), (Want{"p1 r1 up", "p2 r2 up", "p2 r5 down"}));

    // Start types Enter; the stick's other axis and other buttons do nothing.
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_Y, 1);
    EXPECT_EQ(Take(), (Want{"key down 28 13"}));
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_START, 0);
    EXPECT_EQ(Take(), (Want{"key up 28"}));

    // Player 2's controller pulled out while it holds Speed: let go. A new
    // one takes player 2, the lowest free.
    Unplug(second);
    EXPECT_EQ(Take(), (Want{"p2 r5 up"}));
    SDL_Joystick* third = Plug();
    ASSERT_NE(third, nullptr);
    SDL_JoystickSetVirtualButton(third, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickSetVirtualAxis(third, SDL_CONTROLLER_AXIS_LEFTY, -30000);
    EXPECT_EQ(Take(), (Want{"p2 r1 down", "p2 r6 down"}));
}

// A controller plugged in is read where the game takes its input, at the
// end of each wait: the ticks cost no more wake-ups than without one (SDL's
// own wait would look every millisecond), and waiting for a key, a button
// still ends the wait.
TEST_F(SdlPads, APluggedControllerIsReadAtTheTicksNotInBetween) {
    SDL_Joystick* pad = Plug();
    ASSERT_NE(pad, nullptr);
    const auto switches = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u.ru_nvcsw;
    };
    const long before = switches();
    for (int i = 0; i < 50; ++i) b->sleep_until(b->now() + 10);
    EXPECT_LT(switches() - before, 100) << "the game's thread slept so often in 50 ticks of 10 ms";

    std::thread presser([pad] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 1);
    });
    const auto t0 = std::chrono::steady_clock::now();
    const backend::Event ev = b->wait_event();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    presser.join();
    EXPECT_EQ(Describe(ev), "key down 28 13");
    EXPECT_LT(ms, 400.0) << "ms from the wait's start to the button, pressed after 150";
}

}  // namespace
