// The computer pilot's levels, beside the game's own pilot. A level looks at
// the screen and at the riders as a player sees them, and chooses which of
// its player's keys it holds in this step; steer then reads them as it reads
// a person's keys. So a level turns, speeds up and fires power moves by the
// players' own rules, and nothing of it goes into the keys of the run.
//
// Every decision is bounded: a search claims at most a fixed number of
// pixels, so a step costs the same whatever the screen holds.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game.h"
#include "graph.h"
#include "system.h"

namespace {

constexpr int W = ScreenWidth;
constexpr int H = ScreenHeight;
constexpr int N = W * H;
constexpr std::array<int, 5> kStep = {0, -W, 1, W, -1};  // a cell's neighbour by heading

// The screen as a level weighs its moves: 0 free. A copy, so that a move can
// be tried on it and taken back.
std::array<std::uint8_t, N> g;
// Which search claimed a cell (the stamp, in steps of 4) and for whom (the
// low two bits): one small array, so that a search stays in the cache.
std::array<std::uint16_t, N> seen;
std::uint16_t stamp = 0;
std::array<std::array<std::uint16_t, N>, 3> queue;

void NewSearch() {
    stamp = static_cast<std::uint16_t>(stamp + 4);
    if (stamp == 0) {
        seen.fill(0);
        stamp = 4;
    }
}

int Cell(int x, int y) { return y * W + x; }
bool Inside(int x, int y) { return x >= 0 && x < W && y >= 0 && y < H; }
// Cells whose four neighbours are all on the screen.
bool Interior(int x, int y) { return x >= 1 && x < W - 1 && y >= 1 && y < H - 1; }
bool FreeAt(int x, int y) { return Inside(x, y) && g[Cell(x, y)] == 0; }
bool OnFrame(int x, int y) { return x == 0 || y == 0 || x == W - 1 || y == H - 1; }

int16 Right(int d) { return static_cast<int16>(d == 4 ? 1 : d + 1); }
int16 Left(int d) { return static_cast<int16>(d == 1 ? 4 : d - 1); }
// The direction key that, held with Power, makes the relative move rel
// (1 beam, 2 jump right, 3 barrier, 4 jump left) at heading d.
int16 TrickKey(int d, int rel) { return static_cast<int16>((d - 1 + rel - 1) % 4 + 1); }

// Lit pixels around a cell: a move that keeps to the walls leaves the room
// in one piece.
int Walls(int i) {
    int n = 0;
    for (int d = 1; d <= 4; ++d) n += g[static_cast<std::size_t>(i + kStep[d])] != 0;
    return n;
}

// A number from the run's seed and the rider's state: a level's chances,
// the same on every machine and in every replay, and no draw from the game's
// generator, whose numbers place the dots.
std::uint64_t Chance(std::uint64_t salt) {
    const auto& d = dati[p];
    std::uint64_t z = CurrentSeed() ^ (salt * 0x9E3779B97F4A7C15ULL);
    for (std::int64_t v : {std::int64_t{p}, std::int64_t{d[sx]}, std::int64_t{d[sy]}, std::int64_t{d[sdir]},
                           std::int64_t{d[sspeed]}, std::int64_t{d[scharges]}, std::int64_t{d[scooldown]},
                           std::int64_t{total}}) {
        z ^= static_cast<std::uint64_t>(v) + 0x9E3779B97F4A7C15ULL + (z << 6) + (z >> 2);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
    }
    return z;
}
bool OneIn(int n, std::uint64_t salt) { return Chance(salt) % static_cast<std::uint64_t>(n) == 0; }

// Who reaches each free pixel first, the riders going at their rates
// (pixels a tick) from their heads, the others a layer before us. It stops
// when every front has run out or one has claimed `cap` pixels.
struct Race {
    int n = 0;
    std::array<int, 3> start{};
    std::array<int, 3> rate{};
    std::array<int, 3> count{};
    std::array<bool, 3> open{};  // still growing when the race stopped
    bool met = false;            // our pixels border another rider's
};

void Run(Race& r, int cap) {
    NewSearch();
    std::array<int, 3> head{}, tail{};
    for (int s = 0; s < r.n; ++s) {
        const int i = r.start[static_cast<std::size_t>(s)];
        r.count[static_cast<std::size_t>(s)] = 0;
        r.open[static_cast<std::size_t>(s)] = false;
        if (i < 0) continue;
        seen[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(stamp | s);
        queue[static_cast<std::size_t>(s)][0] = static_cast<std::uint16_t>(i);
        tail[static_cast<std::size_t>(s)] = 1;
    }
    r.met = false;
    for (bool going = true; going;) {
        going = false;
        for (int k = 1; k <= r.n; ++k) {
            const auto s = static_cast<std::size_t>(k % r.n);  // the others first, we last
            auto& q = queue[s];
            for (int layer = 0; layer < r.rate[s] && head[s] < tail[s]; ++layer) {
                const int end = tail[s];
                while (head[s] < end) {
                    const int i = q[static_cast<std::size_t>(head[s]++)];
                    for (int d = 1; d <= 4; ++d) {
                        const auto j = static_cast<std::size_t>(i + kStep[static_cast<std::size_t>(d)]);
                        if (g[j] != 0) continue;
                        if ((seen[j] & ~3u) == stamp) {
                            const unsigned owner = seen[j] & 3u;
                            if (owner != s && (s == 0 || owner == 0)) r.met = true;
                            continue;
                        }
                        seen[j] = static_cast<std::uint16_t>(stamp | s);
                        q[static_cast<std::size_t>(tail[s]++)] = static_cast<std::uint16_t>(j);
                        if (++r.count[s] >= cap) {
                            for (int t = 0; t < r.n; ++t)
                                r.open[static_cast<std::size_t>(t)] = head[static_cast<std::size_t>(t)] < tail[static_cast<std::size_t>(t)];
                            r.open[s] = true;
                            return;
                        }
                    }
                }
            }
            if (head[s] < tail[s]) going = true;
        }
    }
}

// The free pixels reachable from cell i, at most cap.
int Room(int i, int cap) {
    Race r;
    r.n = 1;
    r.start[0] = i;
    r.rate[0] = 1;
    Run(r, cap);
    return r.count[0] + 1;
}

// The longest way through a closed room from cell i that a search of
// `budget` cells finds, trying the tightest way first.
int longest_found;
int nodes_left;
void Deepen(int i, int depth) {
    longest_found = std::max(longest_found, depth);
    if (--nodes_left <= 0) return;
    std::array<std::pair<int, int>, 4> next{};
    int n = 0;
    for (int d = 1; d <= 4; ++d) {
        const int j = i + kStep[static_cast<std::size_t>(d)];
        if (g[static_cast<std::size_t>(j)] != 0) continue;
        // The tightest first: fewest free neighbours.
        std::pair<int, int> e{4 - Walls(j), j};
        int k = n++;
        for (; k > 0 && e < next[static_cast<std::size_t>(k - 1)]; --k) next[static_cast<std::size_t>(k)] = next[static_cast<std::size_t>(k - 1)];
        next[static_cast<std::size_t>(k)] = e;
    }
    for (int k = 0; k < n && nodes_left > 0; ++k) {
        const auto j = static_cast<std::size_t>(next[static_cast<std::size_t>(k)].second);
        g[j] = 1;
        Deepen(static_cast<int>(j), depth + 1);
        g[j] = 0;
    }
}
int Longest(int i, int budget) {
    longest_found = 0;
    nodes_left = budget;
    Deepen(i, 0);
    return longest_found;
}

// What a level does in a step: the heading it wants, whether it holds its
// speed key, and the direction key it holds with Power (0: none).
struct Choice {
    int16 dir = 0;
    bool fast = false;
    int16 trick = 0;
};

// A move the rules allow in this step, and the pixel it leads to.
struct Move {
    int16 dir = 0;    // the heading after it
    int16 trick = 0;  // 0, or the relative move: 1 beam, 2 jump right, 3 barrier, 4 jump left
    int head = -1;    // the pixel the rider moves onto
    long value = 0;
    long theirs = 0;  // the ground the others win against it
    int walls = 0;
    int room = 0;
    bool met = false;
};

// The pixels a beam or a barrier of this rider would change, kept to be put back.
struct Patch {
    std::array<std::pair<int, std::uint8_t>, 110> was{};
    int n = 0;
    void Set(int x, int y, std::uint8_t v) {
        if (!Inside(x, y) || n == static_cast<int>(was.size())) return;
        // The frame is drawn again at once: a beam never opens it.
        if (OnFrame(x, y)) return;
        const auto i = static_cast<std::size_t>(Cell(x, y));
        was[static_cast<std::size_t>(n++)] = {static_cast<int>(i), g[i]};
        g[i] = v;
    }
    void Undo() {
        while (n > 0) {
            const auto [i, v] = was[static_cast<std::size_t>(--n)];
            g[static_cast<std::size_t>(i)] = v;
        }
    }
};

// Puts a move's changes on g: its trick's pixels and the rider's new head.
void Apply(const Move& mv, Patch& patch) {
    const auto& d = dati[p];
    const int x = d[sx], y = d[sy], dir = d[sdir];
    if (mv.trick == 1) {
        for (int k = 1; k <= 101; ++k) patch.Set(x + k * m[1][dir], y + k * m[2][dir], 0);
    } else if (mv.trick == 3) {
        const int r = Right(dir), l = Left(dir);
        for (int k = 1; k <= 20; ++k) patch.Set(x + k * m[1][r], y + k * m[2][r], static_cast<std::uint8_t>(p));
        for (int k = 1; k <= 20; ++k) patch.Set(x + k * m[1][l], y + k * m[2][l], static_cast<std::uint8_t>(p));
    }
    patch.Set(mv.head % W, mv.head / W, static_cast<std::uint8_t>(p));
}

// Every move the rules allow that leads onto a free pixel: the four
// headings, and with a charge ready the side jumps, the beam (where the way
// ahead is lit and not the frame) and the barrier.
int Moves(std::array<Move, 8>& out, bool tricks) {
    const auto& d = dati[p];
    const int x = d[sx], y = d[sy], dir = d[sdir];
    int n = 0;
    for (int16 h = 1; h <= 4; ++h) {
        if (FreeAt(x + m[1][h], y + m[2][h])) out[static_cast<std::size_t>(n++)] = {h, 0, Cell(x + m[1][h], y + m[2][h])};
    }
    if (!tricks || d[scharges] < 1 || d[scooldown] != 0) return n;
    const int ax = x + m[1][dir], ay = y + m[2][dir];
    for (int rel : {2, 4}) {
        const int side = rel == 2 ? Right(dir) : Left(dir);
        const int jx = ax + m[1][side], jy = ay + m[2][side];
        if (FreeAt(jx, jy)) out[static_cast<std::size_t>(n++)] = {static_cast<int16>(dir), static_cast<int16>(rel), Cell(jx, jy)};
    }
    if (Inside(ax, ay) && !FreeAt(ax, ay) && !OnFrame(ax, ay)) out[static_cast<std::size_t>(n++)] = {static_cast<int16>(dir), 1, Cell(ax, ay)};
    if (FreeAt(ax, ay)) out[static_cast<std::size_t>(n++)] = {static_cast<int16>(dir), 3, Cell(ax, ay)};
    return n;
}

// The riders still riding other than p: where their heads are, how fast they go.
int Others(std::array<int, 2>& cell, std::array<int, 2>& rate) {
    int n = 0;
    for (int k = 1; k <= 3; ++k) {
        if (k == p || boom[k]) continue;
        const int x = dati[k][sx], y = dati[k][sy];
        cell[static_cast<std::size_t>(n)] = Interior(x, y) ? Cell(x, y) : -1;
        rate[static_cast<std::size_t>(n)] = std::max(1, dati[k][sspeed] / 10);
        ++n;
    }
    return n;
}

// How far a pixel is from the nearest other rider.
int Towards(int i) {
    int best = 1000;
    for (int k = 1; k <= 3; ++k)
        if (k != p && !boom[k]) best = std::min(best, std::abs(dati[k][sx] - i % W) + std::abs(dati[k][sy] - i / W));
    return best;
}

int Distance(int k) { return std::abs(dati[k][sx] - dati[p][sx]) + std::abs(dati[k][sy] - dati[p][sy]); }
int Nearest() {
    int best = 1000;
    for (int k = 1; k <= 3; ++k)
        if (k != p && !boom[k]) best = std::min(best, Distance(k));
    return best;
}

bool ClearAhead(int len) {
    const auto& d = dati[p];
    for (int k = 1; k <= len; ++k)
        if (!FreeAt(d[sx] + k * m[1][d[sdir]], d[sy] + k * m[2][d[sdir]])) return false;
    return true;
}

// Of two moves: the larger value, then the one along more walls, then straight on.
bool Better(const Move& a, const Move& b) {
    if (a.value != b.value) return a.value > b.value;
    if (a.walls != b.walls) return a.walls > b.walls;
    const int16 dir = dati[p][sdir];
    return (a.dir == dir && a.trick == 0) && !(b.dir == dir && b.trick == 0);
}

Choice Take(const Move& mv, bool fast) {
    const int16 dir = dati[p][sdir];
    if (mv.trick != 0) return {dir, false, TrickKey(dir, mv.trick)};
    return {mv.dir, fast, 0};
}

// Weighs a move by the room it leaves: the pixels reachable from its head.
void WeighByRoom(Move& mv, int cap) {
    Patch patch;
    Apply(mv, patch);
    mv.room = Room(mv.head, cap);
    mv.value = mv.room;
    mv.walls = Walls(mv.head);
    patch.Undo();
}

// Level 1, a beginner: sees only the pixel ahead, turns where a short look
// shows more room but often just anywhere free, wanders off now and then,
// rides fast in bursts and spends its charges when cornered or on a whim.
Choice Beginner() {
    const auto& d = dati[p];
    std::array<Move, 8> moves{};
    const int n = Moves(moves, true);
    std::array<Move, 8> turns{};
    int nt = 0;
    const Move* straight = nullptr;
    for (int k = 0; k < n; ++k) {
        const Move& mv = moves[static_cast<std::size_t>(k)];
        if (mv.trick != 0) continue;
        if (mv.dir == d[sdir]) straight = &mv;
        turns[static_cast<std::size_t>(nt++)] = mv;
    }
    // A beginner hurries, in bursts, when another rider is near.
    const bool fast = ClearAhead(20) && Nearest() < 80 && ((d[sx] / 24 + d[sy] / 24 + p) % 3 != 0);
    if (straight != nullptr && !OneIn(400, 2)) {
        if (d[scharges] > 0 && d[scooldown] == 0 && Nearest() < 12 && OneIn(20, 3)) {
            for (int k = 0; k < n; ++k)
                if (moves[static_cast<std::size_t>(k)].trick == 3) return Take(moves[static_cast<std::size_t>(k)], false);
        }
        return Take(*straight, fast);
    }
    if (nt > 0) {
        // Deliberate: a beginner's mistake, a turn taken without looking where it leads.
        if (OneIn(12, 4)) return Take(turns[static_cast<std::size_t>(Chance(5) % static_cast<std::uint64_t>(nt))], false);
        for (int k = 0; k < nt; ++k) WeighByRoom(turns[static_cast<std::size_t>(k)], 300);
        const Move* best = &turns[0];
        for (int k = 1; k < nt; ++k)
            if (Better(turns[static_cast<std::size_t>(k)], *best)) best = &turns[static_cast<std::size_t>(k)];
        return Take(*best, false);
    }
    // Cornered: any power move that gets it out.
    for (int k = 0; k < n; ++k)
        if (moves[static_cast<std::size_t>(k)].trick != 3) return Take(moves[static_cast<std::size_t>(k)], false);
    return {d[sdir], false, 0};
}

// Level 2: takes the move that leaves it the most room (a flood fill of the
// room each move leaves), keeps to the walls, rides fast on open ground
// when another rider is near, uses a power move to get out of a small room
// and a barrier to shut a rider out of its own.
Choice Keeper() {
    const auto& d = dati[p];
    constexpr int kCap = 700;
    std::array<Move, 8> moves{};
    const int n = Moves(moves, true);
    Move best;
    bool any = false;
    for (int k = 0; k < n; ++k) {
        Move& mv = moves[static_cast<std::size_t>(k)];
        if (mv.trick != 0) continue;
        WeighByRoom(mv, kCap);
        if (!any || Better(mv, best)) best = mv;
        any = true;
    }
    if (d[scharges] > 0 && d[scooldown] == 0) {
        const bool cornered = !any || best.room < 40;
        for (int k = 0; k < n; ++k) {
            Move& mv = moves[static_cast<std::size_t>(k)];
            if (mv.trick == 0 || (mv.trick == 3) == cornered) continue;
            if (mv.trick == 3) {
                // A barrier when a rider is close beside the line it draws.
                bool close = false;
                for (int o = 1; o <= 3; ++o)
                    if (o != p && !boom[o] && Distance(o) < 16) close = true;
                if (!close || best.room < kCap) continue;
            }
            WeighByRoom(mv, kCap);
            if (!any || mv.value > best.value + 20 || (mv.trick == 3 && mv.value >= best.value)) {
                best = mv;
                any = true;
            }
        }
    }
    if (!any) return {d[sdir], false, 0};
    const bool fast = best.trick == 0 && best.dir == d[sdir] && best.room >= kCap && ClearAhead(16) && Nearest() < 80;
    return Take(best, fast);
}

// Level 3: races the others for the ground (who reaches a pixel first, each
// at its speed), rides fast while the ground is shared and slow once it has
// a room of its own, looks ahead for the longest way through a small closed
// room, and spends its charges where they win ground: a beam or a side jump
// out of a closed room, a barrier that cuts a rider off.
Choice Racer() {
    const auto& d = dati[p];
    std::array<int, 2> cells{}, rates{};
    const int others = Others(cells, rates);
    const int sources = others + 1;
    const int cap = 1200 / sources;
    const int ours = mode == 1 ? 4 : std::max(1, d[sspeed] / 10 + 1);
    std::array<Move, 8> moves{};
    const int n = Moves(moves, true);
    auto weigh = [&](Move& mv) {
        Patch patch;
        Apply(mv, patch);
        Race r;
        r.n = sources;
        r.start[0] = mv.head;
        r.rate[0] = ours;
        for (int k = 0; k < others; ++k) {
            r.start[static_cast<std::size_t>(k + 1)] = cells[static_cast<std::size_t>(k)];
            r.rate[static_cast<std::size_t>(k + 1)] = rates[static_cast<std::size_t>(k)];
        }
        Run(r, cap);
        long theirs = 0;
        bool their_open = false;
        for (int k = 1; k < sources; ++k) {
            theirs = std::max<long>(theirs, r.count[static_cast<std::size_t>(k)]);
            their_open = their_open || r.open[static_cast<std::size_t>(k)];
        }
        mv.room = r.count[0];
        mv.met = r.met;
        if (!r.open[0] && their_open) theirs = std::max<long>(theirs, cap);  // shut in while they are not
        // Both with room to spare, no telling: in a game of two towards the other,
        // to race it for the ground; among three it keeps to its own.
        if (!r.met && r.open[0] && their_open) theirs = mv.room + (player == 2 ? Towards(mv.head) : 0);
        mv.value = mv.room - theirs;
        mv.theirs = theirs;
        mv.walls = Walls(mv.head);
        mv.room = r.open[0] ? cap : mv.room;
        patch.Undo();
    };
    Move best;
    bool any = false;
    for (int k = 0; k < n; ++k) {
        Move& mv = moves[static_cast<std::size_t>(k)];
        if (mv.trick != 0) continue;
        weigh(mv);
        if (!any || Better(mv, best)) best = mv;
        any = true;
    }
    // Near the end, alone in a small room: the longest way through it.
    if (any && !best.met && best.room < 400) {
        bool first = true;
        for (int k = 0; k < n; ++k) {
            Move& mv = moves[static_cast<std::size_t>(k)];
            if (mv.trick != 0 || mv.met) continue;
            if (mv.room < 400) {
                Patch patch;
                Apply(mv, patch);
                mv.value = 1 + Longest(mv.head, 300) - mv.theirs;
                patch.Undo();
            }
            if (first || Better(mv, best)) best = mv;
            first = false;
        }
    }
    if (d[scharges] > 0 && d[scooldown] == 0) {
        const bool shut = !any || (best.room < cap && best.value < 0) || best.room < 60;
        const bool close = !shut && Nearest() < 30;  // a way out first, a barrier when there is room
        for (int k = 0; k < n; ++k) {
            Move& mv = moves[static_cast<std::size_t>(k)];
            if (mv.trick == 0) continue;
            if (mv.trick == 3 ? !close : !shut) continue;
            weigh(mv);
            // A charge is spent where it wins ground clearly.
            const long margin = mv.trick == 3 ? 150 : 40;
            if (!any || mv.value > best.value + margin) {
                best = mv;
                any = true;
            }
        }
    }
    if (!any) return {d[sdir], false, 0};
    return Take(best, best.met);
}

void CopyScreen() {
    const PixelStore& s = Pixels();
    std::copy(s.begin(), s.end(), g.begin());
}

}  // namespace

void drive() {
    auto& hold = phold[p];
    hold.fill(false);
    if (boom[p] || plev[p] < 1 || plev[p] > 3) return;
    CopyScreen();
    const Choice ch = plev[p] == 1 ? Beginner() : plev[p] == 2 ? Keeper() : Racer();
    const int16 dir = dati[p][sdir];
    if (ch.trick != 0) {
        hold[rPower] = true;
        hold[static_cast<std::size_t>(ch.trick)] = true;
    } else if (ch.dir != dir) {
        hold[static_cast<std::size_t>(ch.dir)] = true;  // a turn; in "Arrows" it lets go of the speed too
    } else if (ch.fast && butt == 2) {
        hold[static_cast<std::size_t>(dir)] = true;  // "Arrows": the key of the heading is the speed key
    }
    if (butt == 1) hold[rSpeed] = ch.fast && ch.trick == 0;
}

std::optional<std::array<int16, 4>> ReadPilots(std::string_view text) {
    std::array<int16, 4> levels{};
    if (text.empty()) return levels;
    int k = 0;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        if (++k > 3) return std::nullopt;
        if (word == "classic") levels[static_cast<std::size_t>(k)] = 0;
        else if (word.size() == 1 && word[0] >= '1' && word[0] <= '3') levels[static_cast<std::size_t>(k)] = static_cast<int16>(word[0] - '0');
        else return std::nullopt;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Players after the last one named steer as it does.
    for (int j = k + 1; j <= 3; ++j) levels[static_cast<std::size_t>(j)] = levels[static_cast<std::size_t>(k)];
    return levels;
}

std::string PilotsText(const std::array<int16, 4>& levels) {
    int last = 3;
    while (last > 1 && levels[static_cast<std::size_t>(last)] == levels[static_cast<std::size_t>(last - 1)]) --last;
    if (last == 1 && levels[1] == 0) return "";
    std::string text;
    for (int k = 1; k <= last; ++k) {
        if (k > 1) text += ',';
        const int16 v = levels[static_cast<std::size_t>(k)];
        text += v == 0 ? std::string("classic") : std::to_string(v);
    }
    return text;
}

void pilotpar() {
    const auto levels = ReadPilots(PilotOption());
    plev = levels ? *levels : std::array<int16, 4>{};
}
