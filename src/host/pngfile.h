// Pictures as PNG files, for screenshots.
#pragma once

#include <cstdint>
#include <string>

// Writes w x h pixels of 0xRRGGBB, row by row, as an RGB PNG; false when
// the file cannot be written.
bool WritePng(const std::string& path, const std::uint32_t* rgb, int w, int h);
