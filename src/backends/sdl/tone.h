// The speaker: a square wave of the frequency last asked for, made in the
// audio callback. Set from the game's thread, read from the audio thread.
#pragma once

#include <atomic>

namespace sdl {

class Tone {
public:
    explicit Tone(int rate) : rate_(rate) {}

    // Only while the audio device is paused.
    void set_rate(int rate) { rate_ = rate; }

    // Hz of the tone; 0 is silence.
    void set(int hz) { hz_.store(hz, std::memory_order_relaxed); }

    // The next n samples, each in -1..1.
    void fill(float* out, int n);

    static constexpr float kLevel = 0.25f;      // a quarter of full scale
    static constexpr double kRampSeconds = 0.0015;  // fade in and out, against clicks

private:
    int rate_;
    std::atomic<int> hz_{0};
    // Only the audio thread touches these.
    double phase_ = 0.0;  // 0..1 through one period
    double freq_ = 0.0;   // what is playing, kept while fading out
    float amp_ = 0.0f;
};

}  // namespace sdl
