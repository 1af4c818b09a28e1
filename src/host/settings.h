// What the player can set for a window and its sound: defaults and ranges,
// for the command line and the backends alike.
#pragma once

namespace host {

// Window size: scale times 320 x 240 (4:3), or 320 x 200 pixel-perfect.
constexpr int kDefaultScale = 3;
constexpr int kMinScale = 1;
constexpr int kMaxScale = 10;

// Sound volume; 0 is silence.
constexpr int kDefaultVolume = 40;
constexpr int kMaxVolume = 100;
// A press of a volume key moves the volume by this much.
constexpr int kVolumeStep = 10;

// The window's and the sound's settings, as a run has them.
struct Settings {
    int scale = kDefaultScale;
    bool pixel_perfect = false;
    bool fullscreen = false;
    int volume = kDefaultVolume;
    bool mute = false;
    bool operator==(const Settings&) const = default;
};

}  // namespace host
