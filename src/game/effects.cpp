#include "crt.h"
#include "game.h"
#include "graph.h"

void Recscreen(int16 num, int16 col) {
    SetColor(col);
    for (int f = 0; f <= num; ++f) Rectangle(2 * f, 2 * f, 319 - 2 * f, 199 - 2 * f);
}

void Explo(int16 x, int16 y, int16 ray, int16 col) {
    SetColor(col);
    for (int f = 1; f <= ray; ++f) Circle(x, y, 2 * f);
    // Deliberate: drawing the rings took long enough to be seen on the
    // machine the game was made for; here a window shows them for a frame.
    ShowNow();
    SetColor(0);
    for (int f = 1; f <= ray; ++f) Circle(x, y, 2 * f);
}

namespace {

void Corners(int x1, int y1, int f, int colour) {
    PutPixel(x1 - f, y1 - f, colour);
    PutPixel(x1 + f, y1 - f, colour);
    PutPixel(x1 + f, y1 + f, colour);
    PutPixel(x1 - f, y1 + f, colour);
}

}  // namespace

void Blink(int16 x1, int16 y1, int16 ray, int16 pause) {
    for (int f = 0; f <= ray; ++f) {
        Sound(2000 + f);
        Corners(x1, y1, f, 1);
        Delay(static_cast<std::uint16_t>(pause));
    }
    for (int f = ray; f >= 0; --f) {
        Sound(3000 + 10 * f);
        Corners(x1, y1, f, 0);
        Delay(static_cast<std::uint16_t>(pause));
    }
    NoSound();
}
