#include "tone.h"

#include <algorithm>

namespace sdl {

void Tone::fill(float* out, int n) {
    const int hz = hz_.load(std::memory_order_relaxed);
    if (hz > 0) freq_ = std::min(static_cast<double>(hz), rate_ / 2.0);
    const float target = hz > 0 ? kLevel : 0.0f;
    const float step = kLevel / static_cast<float>(rate_ * kRampSeconds);
    const double advance = freq_ / rate_;
    for (int i = 0; i < n; ++i) {
        if (amp_ < target) {
            amp_ = std::min(target, amp_ + step);
        } else if (amp_ > target) {
            amp_ = std::max(target, amp_ - step);
        }
        if (amp_ == 0.0f) {
            // Silent: the next tone starts at the top of its period.
            phase_ = 0.0;
            out[i] = 0.0f;
            continue;
        }
        out[i] = phase_ < 0.5 ? amp_ : -amp_;
        // The phase runs on across changes of frequency, so the wave never jumps.
        phase_ += advance;
        if (phase_ >= 1.0) phase_ -= 1.0;
    }
}

}  // namespace sdl
