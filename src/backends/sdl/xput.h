// Small changes of the window's own pixels sent to the X server as they
// are, without waiting for its answer. SDL hands the server its shared
// memory and waits until the server has read it (a round trip, and a
// wake-up, a picture); pixels sent in the request itself need no wait, and
// a rider's step is a few of them.
#pragma once

#include <SDL.h>

namespace sdl {

class XPut {
public:
    XPut() = default;
    ~XPut();
    XPut(const XPut&) = delete;
    XPut& operator=(const XPut&) = delete;

    // False where the window is not on an X server (or the build has no
    // Xlib): SDL sends them all.
    bool open(SDL_Window* window);
    bool active() const { return gc_ != nullptr; }

    // The rectangles of the window's surface (as SDL made it for this
    // window), on their way to the server once this returns.
    void put(const SDL_Surface& surface, const SDL_Rect* rects, int count);

private:
    void* display_ = nullptr;  // Xlib's, kept out of this header
    unsigned long window_ = 0;
    void* visual_ = nullptr;
    int depth_ = 0;
    void* gc_ = nullptr;
    // An image of the surface's pixels where they are, kept while the
    // surface is the same: Xlib copies the rectangles into its requests.
    void* image_ = nullptr;
};

}  // namespace sdl
