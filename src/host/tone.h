// The speaker: a square wave of the frequency last asked for, made in the
// audio callback. Set from the game's thread, read from the audio thread.
// Shaped like a small speaker: no offset, the edges softened, no clicks.
#pragma once

#include <atomic>

#include "settings.h"

namespace host {

class Tone {
public:
    explicit Tone(int rate) : rate_(rate) {}

    // Only while the audio device is paused.
    void set_rate(int rate) { rate_ = rate; }

    // Hz of the tone; 0 is silence. A tone sounds at least kShortestSeconds,
    // however soon it is stopped.
    void set(int hz) {
        if (hz > 0 && hz != hz_.load(std::memory_order_relaxed)) {
            started_hz_.store(hz, std::memory_order_relaxed);
            starts_.fetch_add(1, std::memory_order_release);
        }
        hz_.store(hz, std::memory_order_relaxed);
    }

    // 0..kMaxVolume, which is half of full scale; 0 is silence.
    void set_volume(int volume) { volume_.store(volume < 0 ? 0 : volume > kMaxVolume ? kMaxVolume : volume, std::memory_order_relaxed); }

    // The next n samples, each in -1..1.
    void fill(float* out, int n);

    // Whether the last samples made were silence, or so near it that the
    // stream may stop there without a click; and how many fills there were.
    bool faded() const { return faded_.load(std::memory_order_acquire); }
    unsigned fills() const { return fills_.load(std::memory_order_acquire); }

    static constexpr int kDefaultVolume = host::kDefaultVolume;
    static constexpr double kFullVolume = 0.5;      // the level of the highest volume
    static constexpr double kRampSeconds = 0.003;   // fade in, out and to a new volume
    static constexpr double kLowPassHz = 6000.0;    // a small speaker's cone
    static constexpr double kHighPassHz = 5.0;      // no offset, even of a cut-off tone
    static constexpr double kFadedLevel = 1e-3;     // -60 dB: no click left to hear
    // Deliberate: on the machine the game was made for, a tone started and
    // stopped around some drawing sounded as long as the drawing took (the
    // key redefinition's tone, around "O.K."); here that drawing takes no
    // time at all, and the program's clock does not move for it. Every tone
    // is held this long, so the menu's 10 ms tones are heard for 15 ms.
    static constexpr double kShortestSeconds = 0.015;

private:
    int rate_;
    std::atomic<int> hz_{0};
    std::atomic<int> volume_{kDefaultVolume};
    std::atomic<int> started_hz_{0};   // the last tone started, and how many
    std::atomic<unsigned> starts_{0};  // were started so far
    std::atomic<bool> faded_{true};
    std::atomic<unsigned> fills_{0};
    // Only the audio thread touches these.
    double phase_ = 0.0;  // 0..1 through one period
    double freq_ = 0.0;   // what is playing, kept while fading out
    double amp_ = 0.0;    // the envelope, 0..level
    double low_ = 0.0;    // the low-pass's state
    double high_in_ = 0.0;  // the high-pass's last input and output
    double high_out_ = 0.0;
    unsigned starts_seen_ = 0;
    int shortest_hz_ = 0;     // a tone started lately, sounding for at least
    long shortest_left_ = 0;  // this many samples more
};

}  // namespace host
