// Xlib's errors that SDL leaves to the default handler, which ends the program.
#pragma once

namespace sdl {

// Lets pass the X error of SDL's wake-up event that reaches a window closed
// meanwhile; every other error goes on to the handler found before. To be
// called before SDL_Init. Without Xlib at build time, does nothing.
void GuardLateWakeups();

}  // namespace sdl
