// Name entry on the menu screen, and the key redefinition screen.
#include "crt.h"
#include "game.h"
#include "graph.h"
#include "scan.h"
#include "system.h"

namespace {

char& key1 = game.key1;    // the character just read in the name entry
char& key2 = game.key2;    // characters read and dropped while a key is awaited
int16& tasto = game.tasto;  // the scan code being looked at

constexpr std::size_t kBackspace = 14;
constexpr std::size_t kEnter = 28;

bool Accepted(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ';
}

void DrawName(int colour) {
    SetColor(colour);
    OutTextXY(10, 20 * p - 10, name[p]);
}

}  // namespace

void NameEntry() {
    SetTextStyle(SmallFont, HorizDir, 7);
    for (p = 1; p <= 3; ++p) {
        DrawName(0);
        name[p].clear();
        do {
            key1 = ReadKey();
            if (Accepted(key1)) {
                DrawName(0);
                name[p].append(key1);
                DrawName(p);
            }
            // Backspace and Enter count by their held state, not their characters.
            if (tasti[kBackspace] == 1) {
                DrawName(0);
                name[p].drop_last();
                DrawName(p);
            }
        } while (tasti[kEnter] != 1);
        if (name[p].empty()) {
            name[p] = title1;
            DrawName(p);
        }
    }
}

void Redefine() {
    ClearDevice();
    Recscreen(2, 1);
    SetTextStyle(SmallFont, HorizDir, 7);
    for (p = 1; p <= 3; ++p) {
        SetColor(p);
        for (int r = 1; r <= 6; ++r) OutTextXY(10, 28 * r, ntast[static_cast<std::size_t>(r)]);
        OutTextXY(80 * p, 5, name[p]);
        for (q = 1; q <= 6; ++q) {
            SetColor(p);
            OutTextXY(80 * p, 28 * q, "Press");
            dtas[p][q] = 0;
            key2 = ReadKey();
            while (KeyPressed()) key2 = ReadKey();
            for (;;) {
                SetColor(p);
                for (tasto = 1; tasto <= 127; ++tasto) {
                    if (tasti[static_cast<std::size_t>(tasto)] == 1) {
                        Sound(300 * p);
                        dtas[p][q] = tasto;
                        SetColor(0);
                        OutTextXY(80 * p, 28 * q, "Press");
                        SetColor(p);
                        OutTextXY(80 * p, 28 * q, "O.K.");
                        NoSound();
                    }
                }
                if (dtas[p][q] != 0) break;
                // Deliberate: the rescan sleeps until the next key event; the
                // table cannot change before one comes.
                WaitEvent();
            }
        }
    }
}
