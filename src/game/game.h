// The game's procedures, in the order a run meets them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "state.h"

// The keyboard buffer.
void Emptybuffer();
void Waitkey();

// Flow.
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
// A pilot level's step: which of player p's keys it holds (phold).
void drive();
// The levels of --pilot's text (LEVEL or LEVEL,LEVEL[,LEVEL]; classic or
// 1..3; players after the last named steer as it does), nullopt when bad.
std::optional<std::array<int16, 4>> ReadPilots(std::string_view text);
// The shortest text that reads back as these levels: "" when all are classic.
std::string PilotsText(const std::array<int16, 4>& levels);
// plev from the run's pilot option.
void pilotpar();
void WinnerTable();

// Screens.
// Where a text in the current style stands centred (x = 159 - width div 2),
// and the text drawn there.
int CentredX(std::string_view s);
void Centred(int y, std::string_view s);
void Copyright();
void Presentation();
void Masterscreen();
void NameEntry();
void Redefine();
