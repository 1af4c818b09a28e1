// The speaker's wave as the sound card gets it: a square wave shaped like a
// small speaker, at the volume asked for, without offset, clicks or pops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tone.h"

namespace {

constexpr int kRate = 48000;

std::vector<float> Play(host::Tone& tone, int n) {
    std::vector<float> out(static_cast<std::size_t>(n), 99.0f);
    tone.fill(out.data(), n);
    return out;
}

double Mean(const std::vector<float>& s) {
    double sum = 0.0;
    for (float v : s) sum += v;
    return sum / static_cast<double>(s.size());
}

double Rms(const std::vector<float>& s) {
    double sum = 0.0;
    for (float v : s) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

// The largest step from one sample to the next; `before` is the sample
// played just before s[0].
double MaxJump(const std::vector<float>& s, float before) {
    double jump = std::fabs(s[0] - before);
    for (std::size_t i = 1; i < s.size(); ++i) jump = std::max(jump, static_cast<double>(std::fabs(s[i] - s[i - 1])));
    return jump;
}

int SignChanges(const std::vector<float>& s) {
    int n = 0;
    for (std::size_t i = 1; i < s.size(); ++i) n += (s[i] >= 0) != (s[i - 1] >= 0);
    return n;
}

double Level(int volume) { return host::Tone::kFullVolume * volume / 100.0; }

TEST(Tone, SilentUntilATone) {
    host::Tone tone(kRate);
    for (float v : Play(tone, 2000)) ASSERT_EQ(v, 0.0f);
}

TEST(Tone, MutedIsSilentWhateverPlays) {
    host::Tone tone(kRate);
    tone.set_volume(0);
    tone.set(440);
    for (float v : Play(tone, 4800)) ASSERT_EQ(v, 0.0f);
    // Turned down while playing: back to exact silence once the tail has gone.
    tone.set_volume(50);
    Play(tone, 4800);
    tone.set_volume(0);
    Play(tone, kRate / 2);
    for (float v : Play(tone, 4800)) ASSERT_EQ(v, 0.0f);
}

TEST(Tone, SteadyToneHasItsPitchNoOffsetAndLoudnessByVolume) {
    // The game's tones go from 100 Hz (the menu) to a few kHz (the sparkles).
    for (int hz : {100, 300, 440, 1000, 3000}) {
        double per_volume = 0.0;
        for (int volume : {10, 40, 80, 100}) {
            host::Tone tone(kRate);
            tone.set_volume(volume);
            tone.set(hz);
            Play(tone, kRate / 2);  // past the fade-in and the high-pass's settling
            const auto s = Play(tone, kRate);
            const double level = Level(volume);
            EXPECT_LT(std::fabs(Mean(s)), 0.002 * level) << hz << " Hz at " << volume;
            EXPECT_NEAR(SignChanges(s), 2 * hz, 2) << hz << " Hz at " << volume;
            for (float v : s) ASSERT_LE(std::fabs(v), 1.15 * level) << hz << " Hz at " << volume;
            // Loudness in proportion to the volume, at every pitch.
            const double rms = Rms(s) / volume;
            if (per_volume == 0.0) per_volume = rms;
            EXPECT_NEAR(rms / per_volume, 1.0, 0.005) << hz << " Hz at " << volume;
            // Up to 1 kHz about the square wave's own loudness; higher tones
            // lose some of their overtones to the speaker.
            if (hz <= 1000) {
                EXPECT_NEAR(Rms(s) / level, 1.0, 0.05) << hz << " Hz at " << volume;
            }
        }
    }
    // The default is a comfortable level, well below full scale.
    host::Tone tone(kRate);
    tone.set(1000);
    Play(tone, kRate / 2);
    EXPECT_NEAR(Rms(Play(tone, kRate)), Level(host::Tone::kDefaultVolume), 0.05 * Level(host::Tone::kDefaultVolume));
    EXPECT_LE(Level(host::Tone::kDefaultVolume), 0.25);
}

TEST(Tone, EdgesAreSoftenedLikeASmallSpeaker) {
    host::Tone tone(kRate);
    tone.set(1000);
    Play(tone, kRate / 10);
    const auto s = Play(tone, kRate / 10);
    const double level = Level(host::Tone::kDefaultVolume);
    // A bare square wave steps by twice its level at every edge.
    EXPECT_LT(MaxJump(s, s[0]), 1.2 * level);
    EXPECT_GT(MaxJump(s, s[0]), 0.5 * level);
}

// Starting, stopping, a new pitch and a new volume: no step from one sample
// to the next is larger than those of the steady wave, and a start or a stop
// fades instead of beginning or ending on an edge.
TEST(Tone, NoClicksAtStartStopAndChanges) {
    const double level = Level(host::Tone::kDefaultVolume);
    host::Tone ref(kRate);
    ref.set(1000);
    Play(ref, kRate / 10);
    const auto steady = Play(ref, kRate / 10);
    const double bound = MaxJump(steady, steady[0]) * 1.01;

    host::Tone tone(kRate);
    tone.set(1000);
    const auto start = Play(tone, kRate / 50);
    EXPECT_LT(std::fabs(start[0]), 0.05 * level);
    // The first edge comes half a period in, while the wave still fades in.
    EXPECT_LE(MaxJump(std::vector<float>(start.begin(), start.begin() + 30), 0.0f), bound * 0.3);
    EXPECT_LE(MaxJump(start, 0.0f), bound);

    auto last = start.back();
    for (int hz : {1500, 437, 3000, 150}) {
        tone.set(hz);
        const auto changed = Play(tone, kRate / 50);
        EXPECT_LE(MaxJump(changed, last), bound) << "to " << hz << " Hz";
        last = changed.back();
    }

    tone.set_volume(80);
    const auto louder = Play(tone, kRate / 100);
    EXPECT_LE(MaxJump(louder, last), 2 * bound) << "louder: no edge beyond those of the louder wave";
    tone.set_volume(40);
    Play(tone, kRate / 10);
    last = Play(tone, 1).back();

    tone.set(0);
    const auto stop = Play(tone, kRate / 5);
    EXPECT_LE(MaxJump(stop, last), bound);
    // The fade is short, then only the filters' small, smooth tail is left.
    const std::vector<float> tail(stop.begin() + kRate / 100, stop.end());
    for (float v : tail) ASSERT_LT(std::fabs(v), 0.05 * level);
    EXPECT_LT(MaxJump(tail, tail[0]), 0.001 * level);
    // And a stopped wave leaves no offset behind.
    EXPECT_LT(std::fabs(stop.back()), 0.001 * level);
}

// A tone stopped in the same moment it started (the key redefinition's
// "O.K."), or soon after, still sounds its shortest time at its pitch, then
// stops as any tone does; a longer one is not made longer.
TEST(Tone, AToneStoppedAtOnceStillSoundsItsShortestTime) {
    const double level = Level(host::Tone::kDefaultVolume);
    const int shortest = static_cast<int>(kRate * host::Tone::kShortestSeconds);
    struct Case { int play_before_stop; int want_loud; };
    for (const Case c : {Case{0, shortest}, Case{kRate / 200, shortest}, Case{kRate / 25, kRate / 25}}) {
        host::Tone tone(kRate);
        tone.set(300);
        std::vector<float> s = Play(tone, c.play_before_stop);
        tone.set(0);
        // Small fills, as the sound card asks.
        for (int i = 0; i < 40; ++i) {
            const auto more = Play(tone, 256);
            s.insert(s.end(), more.begin(), more.end());
        }
        int loud = 0;
        int last_loud = 0;
        for (int i = 0; i < static_cast<int>(s.size()); ++i) {
            if (std::fabs(s[i]) > 0.5 * level) {
                ++loud;
                last_loud = i;
            }
        }
        // Loud all along but for the fades and the edges' softening.
        EXPECT_NEAR(loud, c.want_loud, kRate / 300) << "after " << c.play_before_stop << " samples";
        EXPECT_LT(last_loud, c.want_loud + kRate / 200);
        // 300 Hz: two sign changes a period.
        const std::vector<float> sounding(s.begin(), s.begin() + c.want_loud);
        EXPECT_NEAR(SignChanges(sounding), 2.0 * 300 * c.want_loud / kRate, 2.0);
    }
}

}  // namespace
