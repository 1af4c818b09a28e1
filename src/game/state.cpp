#include "state.h"

#include "system.h"

std::array<std::array<int16, 8>, 4> dati{};
std::array<bool, 4> boom{};
std::array<PString<10>, 4> name{};
std::array<std::array<int16, 7>, 4> dtas{};

int16 player, live, total, mode, butt, dots, chrg, del;
int16 p, q, c;
char answ;
PString<255> csel, cdir;
int16 dummy;
int16 gd, gm;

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
    if (del == 0) del = 10;
}

std::uint64_t StateDigest() {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](std::int64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
            h *= 0x100000001b3ULL;
        }
    };
    for (const auto& row : dati) for (int16 v : row) mix(v);
    for (bool b : boom) mix(b);
    for (const auto& n : name) {
        mix(static_cast<std::int64_t>(n.length()));
        for (char ch : n.view()) mix(ch);
    }
    for (const auto& row : dtas) for (int16 v : row) mix(v);
    for (int16 v : {player, live, total, mode, butt, dots, chrg, del, p, q, c}) mix(v);
    mix(answ);
    return h;
}
