// The console: the 80 x 25 text screen, the keyboard buffer, the speaker and
// the delay. Every call that waits or looks for keys lets the backend take its
// events and show the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "backend.h"

using backend::TextCols;
using backend::TextRows;
using TextStore = std::array<char, TextCols * TextRows>;
const TextStore& TextScreen();
int WhereX();
int WhereY();

void ClrScr();
void GotoXY(int x, int y);
void Write(std::string_view s);
void Write(char c);

bool KeyPressed();
char ReadKey();
// Sleeps until the backend reports the next input event (of any kind) and
// takes it. The blocking heart of every wait for a key.
void WaitEvent();

void Sound(int hz);
void NoSound();
void Delay(std::uint16_t ms);

// Takes every input event that is due now and shows the screen.
void PumpEvents();

void ResetCrt();

// The key a player has for a role (1 Up, 2 Right, 3 Down, 4 Left, 5 Speed,
// 6 Power) right now; game controllers press it. Set once by the game.
using RoleKeyFn = int (*)(int player, int role);
void SetRoleKeys(RoleKeyFn keys);
