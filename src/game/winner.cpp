/*
 * Books a game's result in the scoreboard and draws the winner's screen.
 */
#include "game.h"
#include "graph.h"

void WinnerTable() {
    PString<255> title6{"No One"};
    int16 win = 0;
    for (p = 1; p <= 3; ++p) {
        if (!boom[p]) {
            // A later match overwrites an earlier one, so of several players with boom false the
            // highest number wins.
            title6 = name[p].view();
            win = p;
        }
    }
    if (win == 0) {
        win = 3;  // only the colour of "No One"; nobody scores
    } else {
        ++dati[win][swins];
    }
    ++total;
    SetTextStyle(SmallFont, HorizDir, 9);
    SetColor(3);
    Centred(39, title5);
    SetColor(win);
    Centred(99, title6.view());
    SetTextStyle(SmallFont, HorizDir, 5);
    SetColor(3);
    Centred(159, title7);
}
