// The speaker's stream as the sound card gets it, through SDL's disk driver,
// which writes every sample it is given to a file.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio.h"

namespace {

std::vector<float> Recorded(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> s;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
    return s;
}

double Peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, static_cast<double>(std::fabs(s[i])));
    return peak;
}

// What the sound card got while play ran, through an Audio at full volume.
template <typename Play>
std::vector<float> Through(Play play) {
    char path[] = "/tmp/blixo-audio-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    if (SDL_Init(0) != 0) return {};
    {
        sdl::Audio audio;
        audio.open(100);
        play(audio);
    }
    SDL_Quit();
    std::vector<float> s = Recorded(path);
    std::remove(path);
    return s;
}

TEST(Audio, TheStreamEndsFadedOutNotCutInTheTone) {
    const std::vector<float> s = Through([](sdl::Audio& audio) {
        // Ended in the middle of a tone, as a run ends in its closing sparkle.
        audio.set(440);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    ASSERT_GT(s.size(), 4800u) << "less than 100 ms of sound";
    EXPECT_GT(Peak(s, 0, s.size()), 0.2) << "the tone did not play";
    // The last millisecond is silence: the wave faded out before the close.
    EXPECT_LT(Peak(s, s.size() - 48, s.size()), 2e-3);
}

// The key redefinition's tone: started and stopped in one moment of the
// program, it reaches the sound card all the same, for about 15 ms.
TEST(Audio, AToneStoppedAtOnceIsHeard) {
    const std::vector<float> s = Through([](sdl::Audio& audio) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        audio.set(300);
        audio.set(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    ASSERT_GT(s.size(), 4800u) << "less than 100 ms of sound";
    std::size_t loud = 0;
    for (float v : s) loud += std::fabs(v) > 0.2f;
    EXPECT_NEAR(static_cast<double>(loud), 0.015 * 48000, 0.004 * 48000) << "samples of the tone";
}

}  // namespace
