// What the machine shows pictures with: a display at all, and how GL draws.
#pragma once

#include <string>

namespace sdl {

// After SDL_Init: SDL falls back on a window that nobody sees when there is
// no display; that counts as no display, unless asked for by name in
// SDL_VIDEODRIVER. False with a one-line reason in error.
bool RealDisplay(std::string& error);

// What GL the machine draws with, asked of a hidden window of its own: the
// game's window is then made once, with the flags its renderer needs, and is
// never made again under the feet of a window manager or a test. Processor:
// a GL that the processor itself rasterizes (as on a virtual X server),
// where SDL's own software renderer does the same picture at a fraction of
// the cost. Without a GPU, or on an X server that cannot give one to its
// clients, the answer comes without loading GL.
enum class GlKind { None, Hardware, Processor };
GlKind ProbeGl();

// Whether the X server lets a client's GL draw on a GPU (DRI2 or DRI3): a
// virtual X server does not, whatever the machine has. True when it cannot
// be told.
bool XServerRendersDirect();

}  // namespace sdl
