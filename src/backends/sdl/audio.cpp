#include "audio.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "quiet.h"

namespace sdl {

namespace {

void Fill(void* user, Uint8* stream, int len) {
    static_cast<host::Tone*>(user)->fill(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float)));
}

}  // namespace

Audio::~Audio() {
    if (closing_.joinable()) closing_.join();
    if (device_ == 0) return;
    // The stream ends as every tone does, faded out, and the faded samples
    // reach the device before it closes: cut where the wave stands, it clicks.
    tone_->set(0);
    const auto give_up = std::chrono::steady_clock::now() + kFadeWait;
    unsigned after = 0;
    bool faded = false;
    while (std::chrono::steady_clock::now() < give_up) {
        if (!faded && tone_->faded()) {
            faded = true;
            after = tone_->fills() + 1;
        }
        if (faded && tone_->fills() > after) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SDL_CloseAudioDevice(device_);
}

void Audio::open(int volume) {
    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;  // no sound here: play silently
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 256;
    want.callback = Fill;
    SDL_AudioSpec have{};
    // The device opens paused: the rate can still follow what it gives.
    auto tone = std::make_unique<host::Tone>(want.freq);
    want.userdata = tone.get();
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    // Without a device the driver goes at once, on a thread of its own: its
    // device watcher (ALSA's) wakes ten times a second for nothing, as the
    // game opens no device later, and ending it waits for its next wake-up
    // (up to 100 ms), which would be a sleep of the game's. SDL_Quit then
    // finds the driver gone and leaves it.
    if (device_ == 0) {
        closing_ = std::thread([] { SDL_AudioQuit(); });
        return;
    }
    tone->set_rate(have.freq);
    tone->set_volume(volume);
    tone_ = std::move(tone);
    SDL_PauseAudioDevice(device_, 0);
}

void Audio::set_volume(int volume) {
    if (tone_ != nullptr) tone_->set_volume(volume);
}

void Audio::set(int hz) {
    if (tone_ != nullptr) tone_->set(std::max(hz, 0));
}

}  // namespace sdl
