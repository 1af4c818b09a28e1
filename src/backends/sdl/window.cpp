#include "window.h"

#include <cstdio>

#include "screen_rgb.h"
#include "view.h"

namespace sdl {

namespace {

// Room a window manager's title bar and edges may take (typically 20 to 40).
constexpr int kFrameRoom = 48;

// The largest scale up to the one asked for whose window, with its frame,
// fits the usable area of the display (a window larger than that puts its
// title bar off screen).
int FittedScale(int scale, int base_h, int frame_w, int frame_h, SDL_Rect& usable) {
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return scale;
    while (scale > 1 && (backend::ScreenWidth * scale + frame_w > usable.w || base_h * scale + frame_h > usable.h)) --scale;
    return scale;
}

}  // namespace

Window::~Window() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

bool Window::open(const char* title, int scale, bool fullscreen, bool pixel_perfect, GlKind gl, std::string& error) {
    pixel_perfect_ = pixel_perfect;
    const int base_h = pixel_perfect_ ? backend::ScreenHeight : 240;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (gl == GlKind::Hardware) flags |= SDL_WINDOW_OPENGL;
    if (gl == GlKind::Processor) {
        // The window's pixels go straight to the window system, not through GL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    SDL_Rect usable{};
    int fitted = FittedScale(scale, base_h, 0, 0, usable);
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, backend::ScreenWidth * fitted,
                               base_h * fitted, flags);
    if (window_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // The window manager's frame is known a moment after the window is
    // up (half a second at most, on a busy machine); it is waited for only
    // where it could push the window off.
    if (!fullscreen && fitted > 1 && base_h * fitted + kFrameRoom > usable.h) {
        int top = 0, left = 0, bottom = 0, right = 0;
        for (int tries = 0; tries < 50; ++tries) {
            SDL_PumpEvents();
            if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) break;
            if (top + left + bottom + right > 0) break;
            SDL_Delay(10);
        }
        const int framed = FittedScale(fitted, base_h, left + right, top + bottom, usable);
        if (framed < fitted) {
            fitted = framed;
            SDL_SetWindowSize(window_, backend::ScreenWidth * fitted, base_h * fitted);
            SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    if (fitted < scale) {
        std::fprintf(stderr, "blixo: a window of scale %d does not fit the display (%d x %d usable): scale %d, %d x %d\n",
                     scale, usable.w, usable.h, fitted, backend::ScreenWidth * fitted, base_h * fitted);
    }
    SDL_SetWindowMinimumSize(window_, backend::ScreenWidth, base_h);
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    renderer_ = SDL_CreateRenderer(window_, -1, gl == GlKind::Processor ? SDL_RENDERER_SOFTWARE : 0);
    if (renderer_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // A first, black frame, so the window never shows garbage.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return true;
}

int Window::refresh() const {
    SDL_DisplayMode mode{};
    return SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void Window::show(const host::Picture& picture) {
    upload(picture);
    redraw();
}

void Window::upload(const host::Picture& picture) {
    if (picture.empty()) return;
    int w = 0;
    int h = 0;
    RenderRGB(picture.screen(), rgb_, w, h);
    if (texture_ == nullptr || w != texture_w_ || h != texture_h_) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (texture_ == nullptr) return;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        texture_w_ = w;
        texture_h_ = h;
    }
    SDL_UpdateTexture(texture_, nullptr, rgb_.data(), w * static_cast<int>(sizeof(std::uint32_t)));
}

void Window::redraw() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ != nullptr) {
        int w = 0;
        int h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        const Rect r = Letterbox(w, h, pixel_perfect_, texture_w_, texture_h_);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
}

void Window::device_lost(const host::Picture& picture) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    upload(picture);
}

bool Window::toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    return true;
}

void Window::set_title(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

}  // namespace sdl
