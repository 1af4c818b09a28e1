// The event pump: every call that waits or looks for keys shows the screen
// and lets the backend's input events in (keys, controllers, the window
// closing), and the speaker and the delay that go with them.
#pragma once

#include <cstdint>

#include "backend.h"

bool KeyPressed();
char ReadKey();
// Sleeps until the backend reports the next input event (of any kind) and
// takes it. The blocking heart of every wait for a key.
void WaitEvent();

void Sound(int hz);
void NoSound();
void Delay(std::uint16_t ms);

// The loop's ticks, played by the backend, which may play them again
// (backend::Backend::run_ticks).
void RunTicks(const backend::TickLoop& loop);

// Takes every input event that is due now and shows the screen.
void PumpEvents();

// The screen as drawn so far on the display for a frame, the program's time
// standing still (drawing that is undone in the same moment).
void ShowNow();
