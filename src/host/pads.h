// Game controllers as players: the first connected plays for player 1, the
// next for 2 and 3; d-pad and left stick are the direction keys, A the Speed
// key, B the Power key, Start the Enter key. Knows nothing of SDL: the
// backend feeds it what SDL reports and queues what comes out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "backend.h"

namespace host {

class Pads {
public:
    enum class Button { Up, Right, Down, Left, A, B, Start, Other };

    // Left stick: a direction counts from this far out (of 32767) and lets
    // go when back inside the smaller circle.
    static constexpr int kEngage = 13100;   // 40 %
    static constexpr int kRelease = 9800;   // 30 %
    // A diagonal keeps the direction it has until the other axis leads by this much.
    static constexpr int kSwitchMargin = 3300;

    explicit Pads(std::function<void(const backend::Event&)> emit) : emit_(std::move(emit)) {}

    void connected(int id);
    void disconnected(int id);
    void button(int id, Button b, bool down);
    void stick(int id, int x, int y);  // -32768..32767, y down
    // The focus went elsewhere: what is held counts as let go (the platform
    // releases the keys), and comes again with the next movement.
    void forget_held();

    // The player a controller plays for, 0 if none (a fourth one waits).
    int player_of(int id) const;

    // The direction role (1 Up, 2 Right, 3 Down, 4 Left, 0 none) of a stick
    // at x, y that showed `current` until now.
    static int StickRole(int current, int x, int y);

private:
    struct Pad {
        int id = 0;
        int player = 0;
        bool dpad[5] = {};  // by role 1..4
        int stick = 0;      // role 1..4 or 0
        bool held[7] = {};  // what the player's roles show, 1..6
        bool speed = false;
        bool power = false;
    };
    Pad* find(int id);
    void update(Pad& pad);
    void assign();

    std::function<void(const backend::Event&)> emit_;
    std::vector<Pad> pads_;  // in connection order
};

}  // namespace host
