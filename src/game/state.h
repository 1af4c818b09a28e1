// The whole state of the game: fixed globals, shared by every procedure,
// set to their defaults once a run. Arrays keep the game's 1-based indices;
// entry 0 is never used. The globals are the members of one value, so that a
// run saved before a tick and loaded again holds every one of them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pstring.h"

using int16 = std::int16_t;

// Slots of a player's entry in dati.
constexpr int sx = 1, sy = 2, sdir = 3, sspeed = 4, swins = 5, scharges = 6, scooldown = 7;

// Key roles.
constexpr int rUp = 1, rRight = 2, rDown = 3, rLeft = 4, rSpeed = 5, rPower = 6;

// Fixed-width members ordered by size: the digest hashes the bytes, so
// there is no padding and the layout is the same on every machine.
struct GameState {
    std::array<std::array<int16, 8>, 4> dati{};  // [player 1..3][slot 1..7]
    std::array<std::array<int16, 7>, 4> dtas{};  // [player][role 1..6]: scan codes
    int16 player, live, total, mode, butt, dots, chrg, del;
    int16 p, q, c;
    int16 dummy;
    int16 gd, gm;
    std::array<int16, 4> plev{};  // how each player named BLIXO steers (levels.cpp)
    int16 tasto;     // the name entry's and the key redefinition's own
    char key1, key2;
    std::array<bool, 4> boom{};                  // [player]: not riding
    std::array<std::array<bool, 7>, 4> phold{};  // [player][role]: the keys a level holds in a step
    std::array<PString<10>, 4> name{};           // [player]
    PString<255> csel, cdir;
    char answ;
    // The keyboard scanner (scan.h): its table, 1 while the key is held, and
    // whether it is on.
    std::array<std::uint8_t, 128> tasti{};
    bool scanning = false;
};
static_assert(std::is_trivially_copyable_v<GameState>);
static_assert(std::has_unique_object_representations_v<GameState>, "no padding: the digest hashes every byte");

extern GameState game;

// The game's names for its state.
extern std::array<std::array<int16, 8>, 4>& dati;
extern std::array<bool, 4>& boom;
extern std::array<PString<10>, 4>& name;
extern std::array<std::array<int16, 7>, 4>& dtas;

extern int16 &player, &live, &total, &mode, &butt, &dots, &chrg, &del;
extern int16 &p, &q, &c;
extern char& answ;
extern PString<255> &csel, &cdir;
extern int16& dummy;
extern int16 &gd, &gm;

// How each player named BLIXO is steered: 0 the game's own pilot, 1..3 a
// level (--pilot). Set once a run.
extern std::array<int16, 4>& plev;
// The keys (by role) a level holds for its player in the step under way;
// steer reads them beside the keyboard's.
extern std::array<std::array<bool, 7>, 4>& phold;

// Direction table: m[1][d] the x step, m[2][d] the y step of heading d.
constexpr std::array<std::array<int16, 5>, 3> m = {{
    {0, 0, 0, 0, 0},
    {0, 0, 1, 0, -1},
    {0, -1, 0, 1, 0},
}};

constexpr std::array<std::string_view, 3> mname = {"", "Fixed", "Turbo"};
constexpr std::array<std::string_view, 3> kname = {"", "Button", "Arrows"};
constexpr std::array<std::string_view, 3> dname = {"", "Off", "On"};
constexpr std::array<std::string_view, 7> ntast = {"", "Up", "Right", "Down", "Left", "Speed", "Power"};
constexpr std::array<std::string_view, 9> title = {
    "",
    "Press P to change number of players",
    "Press C to clear scoreboard",
    "Press N to change names",
    "Press A to select speed mode",
    "Press B to change speed key",
    "Press D to select dots",
    "Press S to set charges",
    "Press R to redefine keys",
};

constexpr std::string_view title1 = "BLIXO";
constexpr std::string_view title2 = "by";
constexpr std::string_view title3 = "Zelk Soft";
constexpr std::string_view title4 = "V " BLIXO_VERSION;
constexpr std::string_view title5 = "The Winner is";
constexpr std::string_view title7 = "Press <ESC> to quit, other to continue";
constexpr std::string_view titolo = "ZELK SOFT Presents...";
// The credit line typed into the bottom row: exactly 25 characters.
constexpr std::string_view cright = "(C) 1991-2026 Zelk Soft  ";
static_assert(cright.size() == 25 && titolo.size() == 21);

void Initvar();
void interpar();

// The whole run as it stands, the game's state and the platform's parts, as
// bytes: the same on every machine at the same point of a run.
using RunState = std::vector<std::uint8_t>;
void SaveRun(RunState& out);
void LoadRun(const RunState& in);

// A digest of the whole run's state, to tell whether two runs that must be
// the same still are.
std::uint64_t StateDigest();
