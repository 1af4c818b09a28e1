// The menu: scoreboard and options before every game. A value is changed in
// place: the old text is drawn again in colour 0, then the new one.
#include <string>

#include "crt.h"
#include "game.h"
#include "graph.h"
#include "system.h"

namespace {

// ShowNumber overwrites it at each call, so it holds just the number drawn last.
std::string trans;  // the working text of a number being shown

void Tone(int hz) {
    Sound(hz);
    Delay(10);
    NoSound();
}

void ShowNumber(int x, int y, int value) {
    trans = Str(value);
    OutTextXY(x, y, trans);
}

// Erases the text at (x, y), runs the change, draws the new text in colour.
template <typename Change, typename Text>
void Replace(int x, int y, int colour, Text text, Change change) {
    // text() runs once before change() and once after it, so it must read the live value; a string
    // built beforehand would rub out and redraw the same characters. The caller sets the font the
    // old text was drawn in, as another size would not cover it.
    SetColor(0);
    OutTextXY(x, y, text());
    change();
    SetColor(colour);
    OutTextXY(x, y, text());
}

// Command repeats these positions, fonts and colours to rub out old values, so a row moved here
// must move there too.
void DrawMenu() {
    ClearDevice();
    Recscreen(2, 1);
    SetTextStyle(SmallFont, HorizDir, 7);
    for (p = 1; p <= 3; ++p) {
        SetColor(p);
        OutTextXY(10, 20 * p - 10, name[p]);
        ShowNumber(250, 20 * p - 10, dati[p][swins]);
    }
    SetColor(3);
    OutTextXY(10, 80, "GAMES");
    ShowNumber(250, 80, total);
    SetTextStyle(SmallFont, HorizDir, 5);
    SetColor(1);
    OutTextXY(10, 110, title[1]);
    ShowNumber(300, 110, player);
    SetColor(2);
    OutTextXY(10, 120, title[2]);
    SetColor(3);
    OutTextXY(10, 130, title[3]);
    SetColor(1);
    OutTextXY(10, 140, title[4]);
    OutTextXY(260, 140, mname[mode]);
    SetColor(2);
    OutTextXY(10, 150, title[5]);
    OutTextXY(260, 150, kname[butt]);
    SetColor(3);
    OutTextXY(10, 160, title[6]);
    OutTextXY(260, 160, dname[dots]);
    SetColor(1);
    OutTextXY(10, 170, title[7]);
    ShowNumber(260, 170, chrg);
    SetColor(2);
    OutTextXY(10, 180, title[8]);
}

// R is not in the list: it ends the inner loop of Masterscreen, and the outer loop then draws the
// menu afresh.
bool IsMenuCommand(char a) {
    return a == 'P' || a == 'C' || a == 'N' || a == 'A' || a == 'B' || a == 'D' || a == 'S';
}

void Command() {
    // The closure keeps a reference to the caller's variable, not a copy, so that Replace sees the
    // value before and after the change. Given a temporary, it would dangle.
    auto number = [](const int16& v) { return [&v] { return Str(v); }; };
    switch (answ) {
        case 'P':
            SetTextStyle(SmallFont, HorizDir, 5);
            // 5 - player swaps 2 and 3.
            Replace(300, 110, 1, number(player), [] { player = static_cast<int16>(5 - player); });
            Tone(player * 200);
            break;
        case 'C':
            SetTextStyle(SmallFont, HorizDir, 7);
            for (p = 1; p <= 3; ++p) {
                Tone(p * 100);
                Replace(250, 20 * p - 10, p, number(dati[p][swins]), [] { dati[p][swins] = 0; });
            }
            Replace(250, 80, 3, number(total), [] { total = 0; });
            break;
        case 'N':
            NameEntry();
            break;
        case 'A':
            SetTextStyle(SmallFont, HorizDir, 5);
            // 3 - mode swaps 1 and 2, the filled entries of mname; butt and dots turn over the
            // same way.
            Replace(260, 140, 1, [] { return mname[mode]; }, [] { mode = static_cast<int16>(3 - mode); });
            Tone(mode * 300);
            break;
        case 'B':
            SetTextStyle(SmallFont, HorizDir, 5);
            Replace(260, 150, 2, [] { return kname[butt]; }, [] { butt = static_cast<int16>(3 - butt); });
            Tone(butt * 300);
            break;
        case 'D':
            SetTextStyle(SmallFont, HorizDir, 5);
            Replace(260, 160, 3, [] { return dname[dots]; }, [] { dots = static_cast<int16>(3 - dots); });
            Tone(dots * 300);
            break;
        case 'S':
            SetTextStyle(SmallFont, HorizDir, 5);
            // The wrap comes before the new text is drawn, so 10 is followed by 0 and 11 is not
            // shown.
            Replace(260, 170, 1, number(chrg), [] {
                ++chrg;
                if (chrg == 11) chrg = 0;
            });
            // One is added so that 0 charges still gives a tone, 100 Hz; 10 charges give 1100 Hz.
            Tone((chrg + 1) * 100);
            break;
        case 'R':
            Redefine();
            break;
        default:
            break;
    }
}

}  // namespace

void Masterscreen() {
    do {
        DrawMenu();
        do {
            // Waitkey empties the whole buffer into answ, so of several keys typed ahead the last
            // one counts.
            Waitkey();
            answ = UpCase(answ);
            Command();
        } while (IsMenuCommand(answ));
    } while (answ == 'R');
}
