#include "tone.h"

#include <algorithm>
#include <cmath>

namespace host {

void Tone::fill(float* out, int n) {
    constexpr double kTwoPi = 6.283185307179586;
    const double rate = rate_;
    const unsigned starts = starts_.load(std::memory_order_acquire);
    if (starts != starts_seen_) {
        starts_seen_ = starts;
        shortest_hz_ = started_hz_.load(std::memory_order_relaxed);
        shortest_left_ = std::lround(rate * kShortestSeconds);
    }
    int hz = hz_.load(std::memory_order_relaxed);
    // A tone stopped before its shortest time: it goes on, and stops in this
    // fill when its time is up within it.
    int stop_at = n;
    if (hz <= 0 && shortest_left_ > 0) {
        hz = shortest_hz_;
        stop_at = static_cast<int>(std::min<long>(shortest_left_, n));
    }
    shortest_left_ = std::max(0L, shortest_left_ - n);
    const double level = kFullVolume * volume_.load(std::memory_order_relaxed) / kMaxVolume;
    if (hz > 0) freq_ = std::min(static_cast<double>(hz), rate / 2.0);
    double target = hz > 0 ? level : 0.0;
    // A fade in, out or to a new volume takes the ramp's time.
    const double step = std::max({level, amp_, 1e-6}) / (rate * kRampSeconds);
    const double advance = freq_ / rate;
    const double low_k = 1.0 - std::exp(-kTwoPi * kLowPassHz / rate);
    const double high_k = 1.0 / (1.0 + kTwoPi * kHighPassHz / rate);
    for (int i = 0; i < n; ++i) {
        if (i == stop_at) target = 0.0;
        if (amp_ < target) {
            amp_ = std::min(target, amp_ + step);
        } else if (amp_ > target) {
            amp_ = std::max(target, amp_ - step);
        }
        double square = 0.0;
        if (amp_ == 0.0) {
            // Silent: the next tone starts at the top of its period.
            phase_ = 0.0;
        } else {
            square = phase_ < 0.5 ? amp_ : -amp_;
            // The phase runs on across changes of frequency, so the wave never jumps.
            phase_ += advance;
            if (phase_ >= 1.0) phase_ -= 1.0;
        }
        low_ += low_k * (square - low_);
        high_out_ = high_k * (high_out_ + low_ - high_in_);
        high_in_ = low_;
        // Below what any converter resolves: silence is exact zeros.
        if (amp_ == 0.0 && std::fabs(low_) < 1e-9 && std::fabs(high_out_) < 1e-9) low_ = high_in_ = high_out_ = 0.0;
        out[i] = static_cast<float>(high_out_);
    }
    faded_.store(amp_ == 0.0 && std::fabs(high_out_) < kFadedLevel, std::memory_order_release);
    fills_.fetch_add(1, std::memory_order_release);
}

}  // namespace host
