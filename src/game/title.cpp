/*
 * Types two lines of text character by character, draws the title screen, and centres text for it
 * and for the winner's screen.
 */
#include "crt.h"
#include "game.h"
#include "graph.h"

void Copyright() {
    for (int f = 1; f <= 25; ++f) {
        GotoXY(55 + f, 24);
        Write(cright[static_cast<std::size_t>(f - 1)]);
        Delay(150);
    }
    for (int f = 1; f <= 21; ++f) {
        GotoXY(5 + f, 5);
        Write(titolo[static_cast<std::size_t>(f - 1)]);
        Delay(150);
    }
}

// TextWidth measures in the font now set, so SetTextStyle must come first; a width of 100 gives
// 159 - 50 = 109.
int CentredX(std::string_view s) { return 159 - static_cast<int>(TextWidth(s) / 2); }

void Centred(int y, std::string_view s) { OutTextXY(CentredX(s), y, s); }

void Presentation() {
    Recscreen(2, 3);
    SetTextStyle(SansSerifFont, HorizDir, 9);
    SetColor(1);
    Centred(5, title1);
    SetTextStyle(TriplexFont, HorizDir, 4);
    SetColor(2);
    Centred(129, title2);
    Centred(159, title3);
    SetTextStyle(SmallFont, HorizDir, 4);
    Centred(109, title4);
}
