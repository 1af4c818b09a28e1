#include "screenshot.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "screen_rgb.h"
#include "pngfile.h"
#include "view.h"

namespace sdl {

std::string ShotName(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "blixo-%Y%m%d-%H%M%S", &local);
    char full[80];
    std::snprintf(full, sizeof full, "%s-%03d", name, static_cast<int>(ms));
    return full;
}

bool SaveScreenshot(const backend::Screen& screen, const std::string& name) {
    std::vector<std::uint32_t> rgb;
    int w = 0;
    int h = 0;
    RenderRGB(screen, rgb, w, h);
    return WritePng(name + ".png", rgb.data(), w, h) &&
           WritePng(name + "-4x3.png", FourThirds(rgb, w, h).data(), w * 5, h * 6);
}

}  // namespace sdl
