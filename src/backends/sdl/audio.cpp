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
    // Without a device the audio subsystem stays until SDL_Quit: quitting it
    // now would wait for its device watcher's next wake-up (100 ms), in a
    // sleep of the game's.
    if (device_ == 0) return;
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
