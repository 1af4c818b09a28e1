// The 80 x 25 text screen: characters written at the cursor, as the console
// writes them.
#pragma once

#include <string_view>

#include "backend.h"
#include "video.h"

using backend::TextCols;
using backend::TextRows;
const TextStore& TextScreen();
int WhereX();
int WhereY();

void ClrScr();
void GotoXY(int x, int y);
void Write(std::string_view s);
void Write(char c);
