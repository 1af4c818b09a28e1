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

TEST(Audio, TheStreamEndsFadedOutNotCutInTheTone) {
    char path[] = "/tmp/blixo-audio-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
    {
        sdl::Audio audio;
        audio.open(100);
        // Ended in the middle of a tone, as a run ends in its closing sparkle.
        audio.set(440);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    SDL_Quit();
    const std::vector<float> s = Recorded(path);
    std::remove(path);
    ASSERT_GT(s.size(), 4800u) << "less than 100 ms of sound";
    EXPECT_GT(Peak(s, 0, s.size()), 0.2) << "the tone did not play";
    // The last millisecond is silence: the wave faded out before the close.
    EXPECT_LT(Peak(s, s.size() - 48, s.size()), 2e-3);
}

}  // namespace
