// The game's procedures, in the order a run meets them.
#pragma once

#include "state.h"

// Flow and the keyboard buffer.
void Emptybuffer();
void Waitkey();
void RegisterBuiltins();  // drivers and fonts; ends the run through Abort on failure
[[noreturn]] void Abort(std::string_view msg);
void OpenGraph();
// The whole run; returns the exit code.
int RunProgram();

// Drawing effects.
void Recscreen(int16 num, int16 col);
void Explo(int16 x, int16 y, int16 ray, int16 col);
void Blink(int16 x1, int16 y1, int16 ray, int16 pause);  // pause: ms a step

// One game: set-up, start wait, ticks.
void Game();
void GameSetup();
void GameTick();
void Step();
void steer();
void speedup();
void speeddown();
void pilot();
void trick(int16 numb);
void WinnerTable();

// Screens.
void Copyright();
void Presentation();
void Masterscreen();
void NameEntry();
void Redefine();
