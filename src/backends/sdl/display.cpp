/*
 * Tells whether SDL found a display that can be seen, and whether GL draws on a GPU or on the
 * processor. RealDisplay goes by the video driver SDL settled on, so video must be up first.
 * ProbeGl tries the cheap answers before it makes a hidden window and a renderer, whose GL then
 * gives its own name. No state is kept between calls.
 */
#include "display.h"

#include <SDL.h>

#include <cstring>

#include <glob.h>

namespace sdl {

namespace {

bool OnSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    // Six characters are compared, so "opengles2" passes as well as "opengl".
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    // Looked up at run time through SDL, which needs the renderer's GL context to be current.
    const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get == nullptr) return false;
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get(kGlRenderer));
    // No name counts as not software, so ProbeGl then answers Hardware.
    if (name == nullptr) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "SWR"}) {
        if (std::strstr(name, soft) != nullptr) return true;
    }
    return false;
}

// A render node of the kernel's DRM: without one, no GPU draws GL here.
bool HasRenderNode() {
    glob_t found{};
    const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

}  // namespace

bool RealDisplay(std::string& error) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) {
        error = "no video driver";
        return false;
    }
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // A driver without a screen passes only when the variable names it, in upper or lower case.
    if (asked != nullptr && SDL_strcasecmp(asked, driver) == 0) return true;
    const char* display = SDL_getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        error = std::string("cannot connect to the display '") + display + "'";
    } else {
        error = "no display (DISPLAY is not set)";
    }
    return false;
}

GlKind ProbeGl() {
    // The question costs the GL driver, loaded (tens of MiB, a compiler for
    // its shaders); where no GPU is, the answer is known without it.
    if (!HasRenderNode()) return GlKind::Processor;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0 && !XServerRendersDirect()) return GlKind::Processor;
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return GlKind::None;
    // Stays None when no accelerated renderer can be made, or when the one made does not draw
    // through GL.
    GlKind kind = GlKind::None;
    if (SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) == 0 && std::strncmp(info.name, "opengl", 6) == 0)
            kind = OnSoftwareGl(renderer) ? GlKind::Processor : GlKind::Hardware;
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(probe);
    return kind;
}

}  // namespace sdl
