// The game's window: the picture scaled into it, letterboxed, the title and
// full screen.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display.h"
#include "picture.h"

namespace sdl {

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Makes the window (scale times 320 x 240, or 320 x 200 pixel-perfect)
    // and its renderer for the GL the machine has, and shows it black.
    bool open(const char* title, int scale, bool fullscreen, bool pixel_perfect, GlKind gl, std::string& error);

    // The display's refresh in Hz, or 0 when it does not tell.
    int refresh() const;

    // The picture into the texture, then on the screen.
    void show(const host::Picture& picture);
    // The texture onto the window again, letterboxed, and on the screen.
    void redraw();
    // The texture went with the renderer's device: made again from picture
    // (redraw shows it).
    void device_lost(const host::Picture& picture);

    // Between a window and the whole screen; false when it stays as it was.
    bool toggle_fullscreen();
    void set_title(const std::string& title);

private:
    void upload(const host::Picture& picture);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_w_ = 0;
    int texture_h_ = 0;
    bool pixel_perfect_ = false;
    std::vector<std::uint32_t> rgb_;
};

}  // namespace sdl
