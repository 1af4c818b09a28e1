#include "xput.h"

#ifdef BLIXO_SDL_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#endif

#include "xerrors.h"

namespace sdl {

#ifdef BLIXO_SDL_X11
namespace {

// The image only describes the surface's pixels: they stay the surface's.
void Forget(XImage* image) {
    if (image == nullptr) return;
    image->data = nullptr;
    XDestroyImage(image);
}

}  // namespace

XPut::~XPut() {
    Forget(static_cast<XImage*>(image_));
    // A display that is gone is asked nothing more.
    if (gc_ != nullptr && !DisplayLost()) XFreeGC(static_cast<Display*>(display_), static_cast<GC>(gc_));
}

bool XPut::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) return false;
    display_ = display;
    window_ = info.info.x11.window;
    visual_ = attributes.visual;
    depth_ = attributes.depth;
    gc_ = XCreateGC(display, info.info.x11.window, 0, nullptr);
    return gc_ != nullptr;
}

void XPut::put(const SDL_Surface& surface, const SDL_Rect* rects, int count) {
    auto* display = static_cast<Display*>(display_);
    auto* image = static_cast<XImage*>(image_);
    if (image == nullptr || image->data != surface.pixels || image->width != surface.w ||
        image->height != surface.h || image->bytes_per_line != surface.pitch) {
        Forget(image);
        image = XCreateImage(display, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0,
                             static_cast<char*>(surface.pixels), static_cast<unsigned>(surface.w),
                             static_cast<unsigned>(surface.h), 32, surface.pitch);
        image_ = image;
        if (image == nullptr) return;
    }
    for (int i = 0; i < count; ++i) {
        const SDL_Rect& r = rects[i];
        XPutImage(display, window_, static_cast<GC>(gc_), image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                  static_cast<unsigned>(r.h));
    }
    // Sent as XFlush sends, without its look for what came in: a read of
    // the connection that finds nothing at nearly every present, where the
    // next wait watches the connection anyway.
    LockDisplay(display);
    _XSend(display, nullptr, 0);
    UnlockDisplay(display);
}
#else
XPut::~XPut() = default;
bool XPut::open(SDL_Window*) { return false; }
void XPut::put(const SDL_Surface&, const SDL_Rect*, int) {}
#endif

}  // namespace sdl
