// The game's window: the picture scaled into it, letterboxed, the title and
// full screen. Where GL would be drawn by the processor (or there is none),
// the window's own pixels are written directly, and only where the picture
// changed; with a GPU, or a renderer asked for by name, SDL's renderer
// scales a texture.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display.h"
#include "picture.h"
#include "view.h"
#include "xput.h"

namespace sdl {

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Makes the window (scale times 320 x 240, or 320 x 200 pixel-perfect)
    // and its renderer for the GL the machine has, and shows it black.
    // gl None or Processor without a renderer asked for in SDL_RENDER_DRIVER:
    // the window's own pixels, drawn first by the first picture.
    bool open(const char* title, int scale, bool fullscreen, bool pixel_perfect, GlKind gl, bool renderer_chosen,
              std::string& error);

    // The display's refresh in Hz, or 0 when it does not tell.
    int refresh() const;

    // The picture on the screen, in two halves, so that the backend can
    // tell what the second will cost before it is done: prepare makes the
    // picture ready and says how many window pixels show_prepared will draw
    // (what changed since the last one: in the rows marked, where the last
    // one was graphics too); show_prepared is given the same picture,
    // unchanged.
    long prepare(const host::Picture& picture, const host::Rows& rows);
    void show_prepared(const host::Picture& picture);
    // The whole window again, the picture letterboxed.
    void redraw();
    // The texture went with the renderer's device: made again from the
    // picture shown (redraw shows it).
    void device_lost();

    // Between a window and the whole screen; false when it stays as it was.
    bool toggle_fullscreen();
    void set_title(const std::string& title);
    SDL_Window* handle() const { return window_; }
    // Whether the pictures since the last ask waited for the display
    // server's answer (what came with it may be read already); clears.
    bool asked_server() { return std::exchange(asked_server_, false); }

private:
    void upload();
    // The window's own pixels: the parts of the picture in boxes (picture
    // coordinates), or all of the window.
    void draw(const std::vector<Rect>* boxes);

    SDL_Window* window_ = nullptr;
    bool direct_ = false;  // the window's own pixels, no renderer
    XPut xput_;            // small changes of them, where the window is on an X server
    bool asked_server_ = false;
    Scaler scaler_;
    SDL_Surface* surface_ = nullptr;  // the window's pixels, as last drawn whole
    int surface_w_ = 0;
    int surface_h_ = 0;
    std::vector<std::uint32_t> scaled_;  // where the surface's pixels are not 0xRRGGBB
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_w_ = 0;
    int texture_h_ = 0;
    bool pixel_perfect_ = false;
    std::vector<std::uint32_t> rgb_;        // the picture shown, 0xRRGGBB
    std::vector<std::uint32_t> rgb_next_;   // the one coming
    bool prepared_ = false;                 // rgb_next_ is made, with what changed in boxes_
    bool same_size_ = false;
    int next_w_ = 0;
    int next_h_ = 0;
    std::vector<Rect> boxes_;
    std::vector<SDL_Rect> rects_;  // the window's, drawn by the last draw
    // Graphics drawn directly: what changed is found in the palette digits
    // and only that is turned into colours (a rider's step is a few pixels
    // of 64000), in rgb_ itself when it is shown.
    std::vector<std::uint8_t> digits_;       // the picture shown, when it is graphics
    std::vector<std::uint8_t> digits_next_;  // the one coming, when it is not made in place
    bool in_place_ = false;
    int pic_w_ = 0;
    int pic_h_ = 0;
};

}  // namespace sdl
