// One game: the arena is the screen itself. A rider crashes on any lit pixel
// and marks its way by lighting pixels in its colour; nothing else is kept.
#include <cstdint>

#include "crt.h"
#include "game.h"
#include "graph.h"
#include "scan.h"
#include "system.h"

namespace {

bool Held(int16 code) { return code >= 0 && code < static_cast<int16>(tasti.size()) && tasti[static_cast<std::size_t>(code)] == 1; }

bool HeldRole(int role) { return Held(dtas[p][role]) || phold[p][role]; }

// The first held direction key in the order Up, Right, Down, Left; 0 if none.
int16 FirstDirection() {
    for (int16 k = rUp; k <= rLeft; ++k) {
        if (HeldRole(k)) return k;
    }
    return 0;
}

}  // namespace

void GameSetup() {
    ClearDevice();
    Recscreen(0, 3);
    dati[1][sx] = 106;
    dati[2][sx] = 212;
    dati[3][sx] = 159;
    live = player;
    for (p = 1; p <= 3; ++p) {
        dati[p][sy] = 99;
        dati[p][sdir] = 1;
        dati[p][sspeed] = 10;
        dati[p][scharges] = chrg;
        dati[p][scooldown] = 0;
        if (dots == 2) {
            for (q = 1; q <= total / 2; ++q) {
                const double r1 = Random();
                const int column = static_cast<int>(r1 * 320.0);
                const double r2 = Random();
                const int row = static_cast<int>(r2 * 200.0);
                PutPixel(column, row, p);
            }
        }
        if (p <= player) {
            boom[p] = false;
            PutPixel(dati[p][sx], dati[p][sy], p);
        } else {
            boom[p] = true;
        }
    }
}

void Step() {
    auto& d = dati[p];
    const bool level = name[p] == title1 && plev[p] != 0;
    if (level) drive();
    steer();
    if (level) phold[p].fill(false);
    else if (name[p] == title1) pilot();
    d[sx] = static_cast<int16>(d[sx] + m[1][d[sdir]]);
    d[sy] = static_cast<int16>(d[sy] + m[2][d[sdir]]);
    if (!boom[p] && GetPixel(d[sx], d[sy]) != 0) {
        Explo(d[sx], d[sy], 5, p);
        boom[p] = true;
        Recscreen(0, 3);
        --live;
    }
    if (!boom[p]) PutPixel(d[sx], d[sy], p);
    if (d[scooldown] > 0) --d[scooldown];
}

void GameTick() {
    Delay(static_cast<std::uint16_t>(del));
    Emptybuffer();
    for (p = 1; p <= 3; ++p) {
        if (!boom[p]) {
            const int16 n = static_cast<int16>(dati[p][sspeed] / 10);  // fixed for this turn
            for (q = 1; q <= n; ++q) Step();
        }
    }
}

void Game() {
    GameSetup();
    Waitkey();
    // do GameTick while live >= 2: ticks that network play may play again.
    RunTicks({.tick = GameTick, .going_on = [] { return live >= 2; }, .save = SaveRun, .load = LoadRun});
}

void speedup() {
    if (mode == 1) {
        dati[p][sspeed] = 40;
    } else if (dati[p][sspeed] < 32767) {
        // Turbo has no limit of its own; the speed stops where 16 bits end.
        ++dati[p][sspeed];
    }
}

void speeddown() { dati[p][sspeed] = 10; }

void steer() {
    auto& dir = dati[p][sdir];
    if (HeldRole(rPower)) {
        // Power freezes heading and speed, whether or not a move is made.
        const int16 k = FirstDirection();
        if (k != 0) trick(k);
        return;
    }
    if (butt == 1) {
        const int16 k = FirstDirection();
        if (k != 0) dir = k;
        if (HeldRole(rSpeed)) speedup(); else speeddown();
    } else {
        const int16 k = FirstDirection();
        if (k != 0 && k == dir) {
            speedup();
        } else if (k != 0) {
            dir = k;
            speeddown();
        } else {
            speeddown();
        }
    }
}

void pilot() {
    if (!(name[p] == title1)) return;
    const int16 x = dati[p][sx];
    const int16 y = dati[p][sy];
    const int16 dir = dati[p][sdir];
    if (GetPixel(x + m[1][dir], y + m[2][dir]) == 0) return;
    csel.clear();
    for (c = 1; c <= 4; ++c) {
        if (GetPixel(x + m[1][c], y + m[2][c]) == 0) {
            cdir = Str(c);
            csel.append(cdir.view());
        }
    }
    if (csel.empty()) return;
    const double r = Random();
    const auto i = static_cast<std::size_t>(r * static_cast<double>(csel.length())) + 1;
    cdir = std::string_view(&csel.view()[i - 1], 1);
    std::int32_t heading;
    Val(cdir.view(), heading, dummy);
    dati[p][sdir] = static_cast<int16>(heading);
}

void trick(int16 numb) {
    auto& d = dati[p];
    if (d[scharges] < 1) return;
    if (d[scooldown] != 0) return;
    // The key taken relative to the heading: 1 ahead, 2 right, 3 behind, 4 left.
    int16 righ;
    for (righ = 1; righ <= d[sdir] - 1; ++righ) {
        --numb;
        if (numb == 0) numb = 4;
    }
    const int16 dir = d[sdir];
    const int16 dx = m[1][dir];
    const int16 dy = m[2][dir];
    int16 left;
    switch (numb) {
        case 1:  // beam: clears the 101 pixels ahead
            SetColor(0);
            MoveTo(d[sx] + dx, d[sy] + dy);
            LineRel(100 * dx, 100 * dy);
            Recscreen(0, 3);
            break;
        case 2:  // side jump to the right; the landing pixel is not tested
            righ = static_cast<int16>(dir == 4 ? 1 : dir + 1);
            d[sx] = static_cast<int16>(d[sx] + m[1][righ]);
            d[sy] = static_cast<int16>(d[sy] + m[2][righ]);
            break;
        case 3:  // barrier of 41 pixels across the track
            SetColor(p);
            righ = static_cast<int16>(dir + 1 == 5 ? 1 : dir + 1);
            left = static_cast<int16>(dir - 1 == 0 ? 4 : dir - 1);
            MoveTo(d[sx], d[sy]);
            LineRel(20 * m[1][righ], 20 * m[2][righ]);
            MoveTo(d[sx], d[sy]);
            LineRel(20 * m[1][left], 20 * m[2][left]);
            break;
        case 4:  // side jump to the left
            left = static_cast<int16>(dir == 1 ? 4 : dir - 1);
            d[sx] = static_cast<int16>(d[sx] + m[1][left]);
            d[sy] = static_cast<int16>(d[sy] + m[2][left]);
            break;
        default:
            break;
    }
    --d[scharges];
    d[scooldown] = 50;
}
