// The speaker: a square tone through SDL's audio device.
#pragma once

#include <SDL.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tone.h"

namespace sdl {

class Audio {
public:
    Audio() = default;
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // Opens the device at volume 0..100; without one the game plays silently.
    void open(int volume);
    // A steady tone of hz Hz; 0 is silence.
    void set(int hz);
    // 0..100, once open.
    void set_volume(int volume);
    bool is_open() const { return device_ != 0; }

private:
    // At most this long for the last tone to fade out at the close.
    static constexpr std::chrono::milliseconds kFadeWait{250};

    SDL_AudioDeviceID device_ = 0;
    std::unique_ptr<host::Tone> tone_;
    std::thread closing_;  // takes SDL's audio driver down where no device opened
};

}  // namespace sdl
