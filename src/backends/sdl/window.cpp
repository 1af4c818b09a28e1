/*
 * Puts pictures into an SDL window by one of two paths, which open chooses for the window's life:
 * scaled by the processor into the window's surface, or uploaded to a texture that a renderer
 * scales. prepare compares the coming picture with the one shown and notes what changed;
 * show_prepared then makes it the current one and draws it. Changed boxes are drawn through the
 * scaler_ left by the last whole draw, so a new picture size or a new surface needs a whole draw
 * first. redraw works from the stored picture, whatever prepare holds.
 */
#include "window.h"

#include <cstddef>
#include <cstdio>
#include <utility>

#include "screen_rgb.h"
#include "view.h"

namespace sdl {

namespace {

// Room a window manager's title bar and edges may take (typically 20 to 40).
constexpr int kFrameRoom = 48;
// Changes up to so many window pixels go to an X server in the requests
// themselves (a rider's steps); larger ones through SDL's shared memory.
constexpr long kSentArea = 20000;

// The largest scale up to the one asked for whose window, with its frame,
// fits the usable area of the display (a window larger than that puts its
// title bar off screen).
int FittedScale(int scale, int base_h, int frame_w, int frame_h, SDL_Rect& usable) {
    // Without usable bounds the scale asked for stands. Scale 1 is the floor, whether it fits or
    // not.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return scale;
    while (scale > 1 && (backend::ScreenWidth * scale + frame_w > usable.w || base_h * scale + frame_h > usable.h)) --scale;
    return scale;
}

}  // namespace

// The texture goes before its renderer, because destroying a renderer frees its textures too, and
// the renderer goes before its window. The direct path's surface belongs to the window. xput_ is
// destroyed after this body and drops its image without touching the pixels, which are gone by
// then.
Window::~Window() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

bool Window::open(const char* title, int scale, bool fullscreen, bool pixel_perfect, GlKind gl, bool renderer_chosen,
                  std::string& error) {
    pixel_perfect_ = pixel_perfect;
    direct_ = !renderer_chosen && gl != GlKind::Hardware;
    const int base_h = pixel_perfect_ ? backend::ScreenHeight : 240;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (gl == GlKind::Hardware && !renderer_chosen) flags |= SDL_WINDOW_OPENGL;
    if (gl != GlKind::Hardware) {
        // The window's pixels go straight to the window system, not through GL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // Zeroed, so that when the bounds cannot be read the test below sees a height of 0 and still
    // waits for the frame.
    SDL_Rect usable{};
    int fitted = FittedScale(scale, base_h, 0, 0, usable);
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, backend::ScreenWidth * fitted,
                               base_h * fitted, flags);
    if (window_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // The window manager's frame is known a moment after the window is
    // up (over half a second on a machine busy with other work); it is
    // waited for only where it could push the window off.
    if (!fullscreen && fitted > 1 && base_h * fitted + kFrameRoom > usable.h) {
        int top = 0, left = 0, bottom = 0, right = 0;
        // At most 150 tries of 10 ms, 1.5 seconds in all. Four borders of 0 count as not known
        // yet, so a window that gets no frame uses up every try.
        for (int tries = 0; tries < 150; ++tries) {
            SDL_PumpEvents();
            if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) break;
            if (top + left + bottom + right > 0) break;
            SDL_Delay(10);
        }
        // With 1366 x 728 usable and a base height of 240, scale 4 (960 lines) was cut to 3 (720)
        // before the window was made; a title bar of 30 now makes that 750, so the window shrinks
        // to scale 2.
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
    // The window's first Expose asks for a picture that the first present
    // draws whole anyway: taken here, it costs no second one.
    SDL_PumpEvents();
    // A 0 drops the event from the queue and a 1 keeps it, so whatever else the pump brought in is
    // still there for the event loop.
    SDL_FilterEvents(
        [](void*, SDL_Event* e) {
            return e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_EXPOSED ? 0 : 1;
        },
        nullptr);
    // The window's own pixels wait for the first picture, which comes at once.
    if (direct_) {
        // The result needs no check: on failure active() stays false and draw sends its changes
        // through SDL.
        xput_.open(window_);
        return true;
    }
    // GlKind::Processor gets here only with a renderer chosen by the caller, since direct_ has
    // returned otherwise. On failure the window stays with this object, for the destructor to
    // free.
    renderer_ = SDL_CreateRenderer(window_, -1, gl == GlKind::Processor ? SDL_RENDERER_SOFTWARE : 0);
    if (renderer_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    return true;
}

int Window::refresh() const {
    SDL_DisplayMode mode{};
    return SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// Leaves the shown picture in rgb_ and digits_ untouched, so a redraw between the two halves still
// shows the old one. An empty picture prepares nothing.
long Window::prepare(const host::Picture& picture, const host::Rows& rows) {
    if (picture.empty()) return 0;
    int w = 0;
    int h = 0;
    // Working in place needs the shown picture to be graphics of the same size, with one colour in
    // rgb_ for each digit; digits_ is empty after a text picture.
    in_place_ = direct_ && picture.graphics && !digits_.empty() && digits_.size() == picture.pixels.size() &&
                rgb_.size() == picture.pixels.size();
    if (in_place_) {
        w = backend::ScreenWidth;
        h = backend::ScreenHeight;
        same_size_ = true;
        Changes(digits_.data(), picture.pixels.data(), w, h, rows, boxes_);
    } else {
        RenderRGB(picture.screen(), rgb_next_, w, h);
        // Before the first picture pic_w_ and pic_h_ are 0, so that one counts as a new size and
        // is drawn whole.
        same_size_ = w == pic_w_ && h == pic_h_ && rgb_.size() == rgb_next_.size();
        boxes_.clear();
        if (direct_ && same_size_) boxes_ = Changes(rgb_.data(), rgb_next_.data(), w, h);
        if (picture.graphics) {
            // Kept so that the next graphics picture can be compared digit by digit, in place.
            digits_next_ = picture.pixels;
        } else {
            digits_next_.clear();
        }
    }
    next_w_ = w;
    next_h_ = h;
    prepared_ = true;
    // Either the renderer redraws everything or the new size needs a new scaler_, so the whole
    // window is the cost, bars included.
    if (!direct_ || !same_size_) {
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        return static_cast<long>(ww) * wh;
    }
    long area = 0;
    for (const Rect& box : boxes_) {
        const Rect r = scaler_.window_box(box);
        area += static_cast<long>(r.w) * r.h;
    }
    return area;
}

void Window::show_prepared(const host::Picture& picture) {
    if (!prepared_) return;
    // Cleared first, so a second call without a new prepare does nothing.
    prepared_ = false;
    if (in_place_) {
        const auto width = static_cast<std::size_t>(next_w_);
        for (const Rect& box : boxes_) {
            for (int y = box.y; y < box.y + box.h; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * width;
                // In a picture 320 wide, a box at x 5, y 2 and 3 wide covers the indexes 645 to
                // 647 in that row.
                for (std::size_t i = row + static_cast<std::size_t>(box.x); i < row + static_cast<std::size_t>(box.x + box.w); ++i) {
                    digits_[i] = picture.pixels[i];
                    // The mask keeps the index within 0 to 3: a digit of 7 reads entry 3.
                    rgb_[i] = Palette[digits_[i] & 3];
                }
            }
        }
    } else {
        // Swapping keeps both allocations for reuse; the old picture left in the next buffers is
        // replaced by a later prepare.
        std::swap(rgb_, rgb_next_);
        std::swap(digits_, digits_next_);
    }
    // Set before drawing, because upload and draw take the picture's size from here.
    pic_w_ = next_w_;
    pic_h_ = next_h_;
    if (!direct_) {
        upload();
        redraw();
    } else if (!same_size_) {
        draw(nullptr);
    } else if (!boxes_.empty()) {
        // A direct picture with no changed boxes draws nothing at all.
        draw(&boxes_);
    }
}

void Window::upload() {
    if (rgb_.empty()) return;
    // The texture is kept while the picture's size stays the same. If making one fails, texture_
    // is null, so the next upload tries again and redraw shows black until then.
    if (texture_ == nullptr || pic_w_ != texture_w_ || pic_h_ != texture_h_) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, pic_w_, pic_h_);
        if (texture_ == nullptr) return;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        texture_w_ = pic_w_;
        texture_h_ = pic_h_;
    }
    // The pitch is in bytes: 320 pixels of 4 bytes make 1280.
    SDL_UpdateTexture(texture_, nullptr, rgb_.data(), pic_w_ * static_cast<int>(sizeof(std::uint32_t)));
}

void Window::redraw() {
    if (direct_) {
        draw(nullptr);
        return;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // The copy below covers just the letterboxed part; clearing paints the bars around it.
    SDL_RenderClear(renderer_);
    if (texture_ != nullptr) {
        int w = 0;
        int h = 0;
        // Asked of the renderer in pixels, since the window's size can be in larger units on a
        // high-DPI display.
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        const Rect r = Letterbox(w, h, pixel_perfect_, texture_w_, texture_h_);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
    asked_server_ = true;
}

// Scales the stored picture into the window's surface, then sends what it touched: small changes
// through xput_, the rest through SDL. A null boxes means the whole window, and a changed surface
// turns a partial draw into one.
void Window::draw(const std::vector<Rect>* boxes) {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (s == nullptr) return;
    // A surface made anew (the window's size changed) has lost its pixels.
    if (s != surface_ || s->w != surface_w_ || s->h != surface_h_) boxes = nullptr;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    std::vector<SDL_Rect>& rects = rects_;
    rects.clear();
    const auto put = [&](const Rect& win) {
        if (win.w <= 0 || win.h <= 0) return;
        // With a pitch of 3840 and 4 bytes a pixel, x 5 and y 2 start at byte 7700. The pitch is
        // used, not the width, since rows may be padded.
        auto* first = static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(win.y) * s->pitch +
                      static_cast<std::ptrdiff_t>(win.x) * s->format->BytesPerPixel;
        if (s->format->format == SDL_PIXELFORMAT_RGB888) {
            scaler_.scale(rgb_.data(), win, reinterpret_cast<std::uint32_t*>(first),
                          static_cast<std::size_t>(s->pitch) / sizeof(std::uint32_t));
        } else {
            // Any other pixel format is scaled into a tightly packed buffer first and then
            // converted into the surface.
            scaled_.resize(static_cast<std::size_t>(win.w) * static_cast<std::size_t>(win.h));
            scaler_.scale(rgb_.data(), win, scaled_.data(), static_cast<std::size_t>(win.w));
            SDL_ConvertPixels(win.w, win.h, SDL_PIXELFORMAT_RGB888, scaled_.data(),
                              win.w * static_cast<int>(sizeof(std::uint32_t)), s->format->format, first, s->pitch);
        }
        rects.push_back(SDL_Rect{win.x, win.y, win.w, win.h});
    };
    if (boxes == nullptr) {
        surface_ = s;
        surface_w_ = s->w;
        surface_h_ = s->h;
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
        if (!rgb_.empty()) {
            // Made before put, which scales through it; later partial draws and prepare's estimate
            // use this same mapping.
            scaler_ = Scaler(Letterbox(s->w, s->h, pixel_perfect_, pic_w_, pic_h_), pic_w_, pic_h_);
            put(scaler_.view());
        }
    } else {
        for (const Rect& box : *boxes) put(scaler_.window_box(box));
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    long area = 0;
    for (const SDL_Rect& r : rects) area += static_cast<long>(r.w) * r.h;
    // The limit is on the sum of the rectangles: 100 x 200 still goes through xput_, 101 x 200
    // through SDL. This way returns without setting asked_server_, as no answer was waited for.
    if (boxes != nullptr && xput_.active() && area <= kSentArea) {
        if (!rects.empty()) xput_.put(*s, rects.data(), static_cast<int>(rects.size()));
        return;
    }
    if (boxes == nullptr) {
        SDL_UpdateWindowSurface(window_);
    } else if (!rects.empty()) {
        SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    }
    asked_server_ = true;
}

void Window::device_lost() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    // Null makes upload create a texture even though the size is unchanged; its pixels come from
    // rgb_, which lives outside the device.
    texture_ = nullptr;
    if (!direct_) upload();
}

bool Window::toggle_fullscreen() {
    // The desktop full-screen flag contains this bit, so the test holds for the mode set below.
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
    // Changed after the switch succeeded, so a failure leaves the cursor matching the mode.
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    return true;
}

void Window::set_title(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

}  // namespace sdl
