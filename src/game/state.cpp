/*
 * Defines the one game value and the short names that refer into it, so that a write through a
 * name such as dati changes the very bytes that SaveRun copies and StateDigest hashes. Initvar
 * fills in the defaults, and interpar takes del from the command line. A saved run is the raw
 * bytes of game with the platform's part behind them, and LoadRun reads them back in that order.
 */
#include "state.h"

#include <cstring>
#include <span>

#include "platform.h"
#include "system.h"

GameState game;

std::array<std::array<int16, 8>, 4>& dati = game.dati;
std::array<bool, 4>& boom = game.boom;
std::array<PString<10>, 4>& name = game.name;
std::array<std::array<int16, 7>, 4>& dtas = game.dtas;

int16 &player = game.player, &live = game.live, &total = game.total, &mode = game.mode, &butt = game.butt,
      &dots = game.dots, &chrg = game.chrg, &del = game.del;
int16 &p = game.p, &q = game.q, &c = game.c;
char& answ = game.answ;
PString<255> &csel = game.csel, &cdir = game.cdir;
int16& dummy = game.dummy;
int16 &gd = game.gd, &gm = game.gm;
std::array<int16, 4>& plev = game.plev;
std::array<std::array<bool, 7>, 4>& phold = game.phold;

namespace {

constexpr std::array<std::array<int16, 7>, 4> default_keys = {{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0x11, 0x20, 0x2D, 0x1E, 0x2A, 0x1D},  // W D X A, Left Shift, Ctrl
    {0, 0x48, 0x4D, 0x50, 0x4B, 0x52, 0x53},  // arrows, Insert, Delete
    {0, 0x17, 0x26, 0x33, 0x24, 0x39, 0x53},  // I L , J, Space, Delete
}};

}  // namespace

void Initvar() {
    name[1] = "ALFA";
    name[2] = "BETA";
    name[3] = "GAMMA";
    dtas = default_keys;
    for (p = 1; p <= 3; ++p) dati[p][swins] = 0;
    player = 2;
    total = 0;
    mode = 1;
    butt = 1;
    dots = 1;
    chrg = 0;
}

void interpar() {
    del = 0;
    if (ParamCount() >= 1) {
        std::int32_t value;
        Val(ParamStr(1), value, dummy);
        // Only the low 16 bits count, read as a signed value.
        del = static_cast<int16>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
    }
    // An argument of 65536 ends up here too, as its low 16 bits are 0.
    if (del == 0) del = 10;
}

void SaveRun(RunState& out) {
    // Cuts off what a longer, reused buffer held, so that no old platform bytes stay behind the
    // new state.
    out.resize(sizeof game);
    std::memcpy(out.data(), &game, sizeof game);
    SavePlatform(out);
}

void LoadRun(const RunState& in) {
    // A run too short to hold game is dropped whole, without a report, and the current state
    // stays.
    if (in.size() < sizeof game) return;
    std::memcpy(&game, in.data(), sizeof game);
    LoadPlatform(std::span(in).subspan(sizeof game));
}

std::uint64_t StateDigest() {
    RunState bytes;
    SaveRun(bytes);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}
