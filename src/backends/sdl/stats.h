// What --stats reports at the end of a run: the program's pace (the period of
// its ticks, from one wake-up of a sleep to the next: where the game's tick
// begins) and its answer (from a key to the first picture on the screen that
// shows what the game made of it). Every moment comes from the caller, so the
// figures follow any clock.
#pragma once

#include <cstdio>
#include <map>
#include <vector>

#include "backend.h"
#include "clock.h"

namespace sdl {

class RunStats {
public:
    using Time = host::RealTime;

    // A frame went on the screen: a new picture, or the last one again.
    void frame(Time now, bool new_picture);
    // What putting a new picture on the screen took.
    void present_cost(Time cost);
    // A key of the game's came in; the end of a wait hands the keys so far
    // to the game; the game shows a new picture. A key is answered by the
    // first new picture on the screen that the game drew after it had the key.
    void key(Time now);
    void keys_handed();
    void picture_drawn();
    // A sleep of step ms begins and ends. The period is the time between two
    // wake-ups in a row; the work, from a wake-up to the next sleep.
    void sleep_begins(backend::Millis step, Time now);
    void sleep_ends(backend::Millis step, Time now);
    // A wait for input: the next wake-up starts no period.
    void key_wait();

    void print(std::FILE* out) const;

private:
    long frames_ = 0;
    std::vector<Time> arrived_;  // not yet the game's
    std::vector<Time> handed_;   // the game's, not yet drawn
    std::vector<Time> drawn_;    // in a picture not yet on the screen
    std::vector<double> latency_;
    std::vector<double> present_costs_;
    std::map<backend::Millis, std::vector<double>> periods_;
    std::map<backend::Millis, std::vector<double>> work_;
    Time woke_{};
    bool awake_ = false;
};

}  // namespace sdl
