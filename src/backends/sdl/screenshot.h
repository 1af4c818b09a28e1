// F12's screenshots: the picture in its own pixels and in the 4:3 view.
#pragma once

#include <chrono>
#include <string>

#include "backend.h"

namespace sdl {

// The screenshot's name for a moment: local time to the millisecond,
// "blixo-YYYYMMDD-HHMMSS-mmm", without the folder or the ending.
std::string ShotName(std::chrono::system_clock::time_point when);

// Writes name.png and name-4x3.png; false when either cannot be written.
bool SaveScreenshot(const backend::Screen& screen, const std::string& name);

}  // namespace sdl
