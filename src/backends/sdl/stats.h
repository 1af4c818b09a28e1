// What --stats reports at the end of a run: the program's pace and answer as
// the desktop backend sees them. Every moment comes from the caller, so the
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

    // A picture went on the screen: the keys taken since are answered.
    void frame(Time now);
    // A key of the game's was taken.
    void key(Time now);
    // A sleep of step ms begins and ends. The period is the time between two
    // wake-ups in a row; the work, from a wake-up to the next sleep.
    void sleep_begins(backend::Millis step, Time now);
    void sleep_ends(backend::Millis step, Time now);
    // A wait for input: the next wake-up starts no period.
    void key_wait();

    void print(std::FILE* out) const;

private:
    long frames_ = 0;
    std::vector<Time> keys_;  // taken, not yet on the screen
    std::vector<double> latency_;
    std::map<backend::Millis, std::vector<double>> periods_;
    std::map<backend::Millis, std::vector<double>> work_;
    Time woke_{};
    bool awake_ = false;
};

}  // namespace sdl
