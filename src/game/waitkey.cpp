// The keyboard buffer as every screen uses it: emptied, or waited on.
#include "crt.h"
#include "game.h"

void Emptybuffer() {
    while (KeyPressed()) answ = ReadKey();
}

void Waitkey() {
    // Deliberate: the wait sleeps on the keyboard instead of spinning, and
    // ends exactly where a busy poll of KeyPressed would.
    while (!KeyPressed()) WaitEvent();
    Emptybuffer();
}
