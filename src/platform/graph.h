// Graphics: one 320 x 200 store of colour indices 0..3 (CGA palette 1, high
// intensity) and the drawing operations the game asks of it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "backend.h"
#include "video.h"

using backend::ScreenHeight;
using backend::ScreenWidth;

// The one pixel store: the picture is the playfield.
const PixelStore& Pixels();

// Drivers and fonts built into the program.
enum Driver : int { CGA = 1, EGAVGA, Herc, ATT, PC3270 };
enum FontId : int { TriplexFont = 1, SmallFont = 2, SansSerifFont = 3, GothicFont = 4 };
constexpr int HorizDir = 0;
constexpr int CGAC1 = 1;

constexpr int grOk = 0;
constexpr int grInvalidDriver = -4;
constexpr int grFontNotFound = -8;
constexpr int grInvalidFont = -13;

// Registration of a built-in driver or font: checks and loads its data.
// Returns a negative error code when it cannot be used.
int RegisterDriver(Driver d);
int RegisterFont(FontId f);
int GraphResult();  // the last error, cleared by reading it
std::string_view GraphErrorMsg(int code);

void InitGraph(std::int16_t& gd, std::int16_t& gm, std::string_view path);
void CloseGraph();
bool InGraphics();

void ClearDevice();
void SetColor(int c);
int GetColor();
void PutPixel(int x, int y, int c);
// Colour at (x, y). Outside the screen it reads lit: nothing there is free.
unsigned GetPixel(int x, int y);
void Rectangle(int x1, int y1, int x2, int y2);
void Circle(int x, int y, int r);
void MoveTo(int x, int y);
void LineRel(int dx, int dy);
void Line(int x1, int y1, int x2, int y2);  // both ends drawn, current colour
int GetX();

void SetTextStyle(int font, int dir, int size);
unsigned TextWidth(std::string_view s);
unsigned TextHeight(std::string_view s);
void OutTextXY(int x, int y, std::string_view s);
