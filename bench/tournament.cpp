// The pilot levels' tournament: whole games on the headless game, in this
// process, from fixed seeds: every level against the others and against the
// game's own pilot, two and three riders, with and without dots and charges,
// both speed modes and both speed-key modes. It prints win rates with their
// 95 % intervals, the ticks each survives, the cost of a level's decision
// and every crash into a lit pixel while a free one was in reach.
//
//   blixo_tournament [GAMES_PER_MATCH] [WORKERS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "game.h"
#include "graph.h"
#include "headless.h"
#include "platform.h"
#include "scan.h"
#include "system.h"

namespace {

constexpr int kMaxTicks = 40000;  // a game this long counts as a draw

const char* LevelName(int v) {
    static const char* const names[] = {"classic", "level 1", "level 2", "level 3"};
    return names[v];
}

struct Match {
    int a, b;     // a against b
    int riders;   // 2: a and b; 3: a against two of b
};

// One game's settings, from its number: every fourth game in each of the
// four kinds (dots, charges), speed modes and speed-key modes by turns.
struct Kind {
    bool dots, charges;
    int16 mode, butt;
};
Kind KindOf(int game) {
    const int k = game % 4;
    return {k == 1 || k == 3, k >= 2, static_cast<int16>(1 + (game / 4) % 2), static_cast<int16>(1 + (game / 8) % 2)};
}

// A way out by the rules for player p: a free heading, or with a charge
// ready a side jump onto a free pixel, or a beam through the lit pixel ahead
// (not the frame, which is drawn again at once).
bool WayOut() {
    const auto& d = dati[p];
    const int x = d[sx], y = d[sy], dir = d[sdir];
    for (int h = 1; h <= 4; ++h)
        if (GetPixel(x + m[1][h], y + m[2][h]) == 0) return true;
    if (d[scharges] < 1 || d[scooldown] != 0) return false;
    const int ax = x + m[1][dir], ay = y + m[2][dir];
    for (int side : {dir == 4 ? 1 : dir + 1, dir == 1 ? 4 : dir - 1})
        if (GetPixel(ax + m[1][side], ay + m[2][side]) == 0) return true;
    return ax > 0 && ax < ScreenWidth - 1 && ay > 0 && ay < ScreenHeight - 1;
}

struct Tally {
    long games = 0, wins_a = 0, wins_b = 0, draws = 0;
    long ticks_a = 0, ticks_b = 0;  // ticks survived, summed over the riders of each side
    long riders_a = 0, riders_b = 0;
};

struct Cost {
    long n = 0;
    double sum = 0, max = 0;
    std::array<long, 2001> hist{};  // 0.1 us buckets up to 200 us
    void Add(double us) {
        ++n;
        sum += us;
        max = std::max(max, us);
        ++hist[static_cast<std::size_t>(std::min(2000.0, us * 10.0))];
    }
    double Quantile(double q) const {
        long want = static_cast<long>(std::ceil(q * static_cast<double>(n))), seen = 0;
        for (std::size_t i = 0; i < hist.size(); ++i)
            if ((seen += hist[i]) >= want) return static_cast<double>(i) / 10.0;
        return max;
    }
};

struct Results {
    std::vector<Tally> tallies;
    std::array<Cost, 4> cost;
    std::array<long, 4> blunders{};     // into a lit pixel with a way out
    std::array<long, 4> crash_steps{};  // crashes of each level
    std::array<std::array<long, 5>, 4> moves{};  // power moves made, by kind: 1 beam, 2 and 4 side jumps, 3 barrier
};

// Plays game number `game` of a match; returns the seat of the winner (0: none).
int Play(const Match& match, int game, Results& out, Tally& t) {
    const Kind kind = KindOf(game);
    const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(game);
    SetFixedSeed(seed);
    Randomize();
    player = static_cast<int16>(match.riders);
    mode = kind.mode;
    butt = kind.butt;
    dots = static_cast<int16>(kind.dots ? 2 : 1);
    total = static_cast<int16>(kind.dots ? 40 : 0);  // 20 dots of each colour
    chrg = static_cast<int16>(kind.charges ? 5 : 0);
    // Seats by turns, so that moving first favours neither side.
    std::array<int, 4> side{};  // 1: a, 2: b
    const int a_seat = 1 + game % match.riders;
    for (int k = 1; k <= 3; ++k) {
        side[static_cast<std::size_t>(k)] = k == a_seat ? 1 : 2;
        plev[static_cast<std::size_t>(k)] = static_cast<int16>(k == a_seat ? match.a : match.b);
        name[static_cast<std::size_t>(k)] = title1;
    }
    GameSetup();
    std::array<long, 4> survived{};
    long ticks = 0;
    while (live >= 2 && ticks < kMaxTicks) {
        ++ticks;
        for (p = 1; p <= 3; ++p) {
            if (boom[p]) continue;
            ++survived[static_cast<std::size_t>(p)];
            const int16 steps = static_cast<int16>(dati[p][sspeed] / 10);
            for (q = 1; q <= steps; ++q) {
                const int level = plev[p];
                const bool riding = !boom[p];
                const bool way_out = riding && level != 0 && WayOut();
                if (level != 0 && riding) {
                    // A decision changes nothing but the keys it holds: one
                    // that took long is made again, and the least time
                    // counts, so that a wait for the processor is not taken
                    // for the decision's own cost.
                    double least = 1e9;
                    for (int again = 0; again < 5; ++again) {
                        const auto t0 = std::chrono::steady_clock::now();
                        drive();
                        const auto t1 = std::chrono::steady_clock::now();
                        least = std::min(least, std::chrono::duration<double, std::micro>(t1 - t0).count());
                        if (least < 20) break;
                    }
                    out.cost[static_cast<std::size_t>(level)].Add(least);
                }
                const int16 charges = dati[p][scharges];
                int made = 0;
                if (level != 0 && phold[p][rPower])
                    for (int k = 1; k <= 4; ++k)
                        if (phold[p][k]) made = (k - dati[p][sdir] + 4) % 4 + 1;
                Step();
                if (made != 0 && dati[p][scharges] < charges) ++out.moves[static_cast<std::size_t>(level)][static_cast<std::size_t>(made)];
                if (riding && boom[p] && level != 0) {
                    ++out.crash_steps[static_cast<std::size_t>(level)];
                    if (way_out) ++out.blunders[static_cast<std::size_t>(level)];
                }
            }
        }
    }
    int winner = 0;
    if (live == 1)
        for (int k = 1; k <= match.riders; ++k)
            if (!boom[k]) winner = k;
    ++t.games;
    for (int k = 1; k <= match.riders; ++k) {
        if (side[static_cast<std::size_t>(k)] == 1) {
            t.ticks_a += survived[static_cast<std::size_t>(k)];
            ++t.riders_a;
        } else {
            t.ticks_b += survived[static_cast<std::size_t>(k)];
            ++t.riders_b;
        }
    }
    if (std::getenv("BLIXO_LOSSES") != nullptr && (winner == 0 || side[static_cast<std::size_t>(winner)] != 1))
        std::fprintf(stderr, "%s against %s, %d riders: game %d %s (seat %d)\n", LevelName(match.a), LevelName(match.b), match.riders,
                     game, winner == 0 ? "drawn" : "lost", a_seat);
    if (winner == 0) ++t.draws;
    else if (side[static_cast<std::size_t>(winner)] == 1) ++t.wins_a;
    else ++t.wins_b;
    return winner;
}

// Wilson's 95 % interval of k in n.
std::pair<double, double> Wilson(long k, long n) {
    if (n == 0) return {0, 0};
    const double z = 1.96, ph = static_cast<double>(k) / static_cast<double>(n), nn = static_cast<double>(n);
    const double centre = (ph + z * z / (2 * nn)) / (1 + z * z / nn);
    const double half = z * std::sqrt(ph * (1 - ph) / nn + z * z / (4 * nn * nn)) / (1 + z * z / nn);
    return {centre - half, centre + half};
}

// BLIXO_MATCHES=0,3 plays only those rows of the table (to study a level).
bool Wanted(std::size_t row) {
    const char* only = std::getenv("BLIXO_MATCHES");
    if (only == nullptr) return true;
    for (const char* s = only; *s != 0;) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(s, &end, 10);
        if (end == s) return false;
        if (n == row) return true;
        s = *end == ',' ? end + 1 : end;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::atoi(argv[1]) : 200;
    const int workers = std::clamp(argc > 2 ? std::atoi(argv[2]) : 4, 1, 4);
    const std::vector<Match> matches = {
        {1, 0, 2}, {2, 1, 2}, {3, 2, 2}, {2, 0, 2}, {3, 1, 2}, {3, 0, 2},
        {1, 0, 3}, {2, 1, 3}, {3, 2, 3}, {3, 0, 3},
    };
    std::vector<int> fds;
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) {
        int fd[2];
        if (pipe(fd) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            headless::HeadlessBackend back{std::vector<headless::Command>{}};
            ResetPlatform();
            SetParams({});
            backend::install(&back);
            std::int16_t gdv = 1, gmv = 1;
            InitGraph(gdv, gmv, "");
            interpar();
            Initvar();
            Tast_On();
            Results r;
            r.tallies.resize(matches.size());
            for (std::size_t mi = 0; mi < matches.size(); ++mi)
                if (Wanted(mi))
                    for (int gi = w; gi < games; gi += workers) Play(matches[mi], gi, r, r.tallies[mi]);
            FILE* f = fdopen(fd[1], "w");
            for (const Tally& t : r.tallies)
                std::fprintf(f, "%ld %ld %ld %ld %ld %ld %ld %ld\n", t.games, t.wins_a, t.wins_b, t.draws, t.ticks_a, t.ticks_b,
                             t.riders_a, t.riders_b);
            for (int l = 1; l <= 3; ++l) {
                const Cost& cost = r.cost[static_cast<std::size_t>(l)];
                std::fprintf(f, "%ld %.17g %.17g %ld %ld", cost.n, cost.sum, cost.max, r.blunders[static_cast<std::size_t>(l)],
                             r.crash_steps[static_cast<std::size_t>(l)]);
                for (int k = 1; k <= 4; ++k) std::fprintf(f, " %ld", r.moves[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)]);
                for (long h : cost.hist) std::fprintf(f, " %ld", h);
                std::fprintf(f, "\n");
            }
            std::fclose(f);
            Tast_Off();
            backend::install(nullptr);
            _exit(0);
        }
        close(fd[1]);
        fds.push_back(fd[0]);
        pids.push_back(pid);
    }
    Results all;
    all.tallies.resize(matches.size());
    for (int fd : fds) {
        FILE* f = fdopen(fd, "r");
        for (Tally& t : all.tallies) {
            Tally x;
            if (std::fscanf(f, "%ld %ld %ld %ld %ld %ld %ld %ld", &x.games, &x.wins_a, &x.wins_b, &x.draws, &x.ticks_a, &x.ticks_b,
                            &x.riders_a, &x.riders_b) != 8)
                return 1;
            t.games += x.games, t.wins_a += x.wins_a, t.wins_b += x.wins_b, t.draws += x.draws;
            t.ticks_a += x.ticks_a, t.ticks_b += x.ticks_b, t.riders_a += x.riders_a, t.riders_b += x.riders_b;
        }
        for (int l = 1; l <= 3; ++l) {
            Cost& cost = all.cost[static_cast<std::size_t>(l)];
            long n = 0, bl = 0, cr = 0;
            double sum = 0, mx = 0;
            if (std::fscanf(f, "%ld %lg %lg %ld %ld", &n, &sum, &mx, &bl, &cr) != 5) return 1;
            for (int k = 1; k <= 4; ++k) {
                long v = 0;
                if (std::fscanf(f, "%ld", &v) != 1) return 1;
                all.moves[static_cast<std::size_t>(l)][static_cast<std::size_t>(k)] += v;
            }
            cost.n += n, cost.sum += sum, cost.max = std::max(cost.max, mx);
            all.blunders[static_cast<std::size_t>(l)] += bl;
            all.crash_steps[static_cast<std::size_t>(l)] += cr;
            for (long& h : cost.hist) {
                long v = 0;
                if (std::fscanf(f, "%ld", &v) != 1) return 1;
                h += v;
            }
        }
        std::fclose(f);
    }
    int status = 0;
    for (pid_t pid : pids) waitpid(pid, &status, 0);

    std::printf("| match | riders | games | wins | win rate (95 %% interval) | draws | mean ticks survived | goal | met |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t mi = 0; mi < matches.size(); ++mi) {
        const Match& mt = matches[mi];
        const Tally& t = all.tallies[mi];
        const auto [lo, hi] = Wilson(t.wins_a, t.games);
        const double rate = static_cast<double>(t.wins_a) / static_cast<double>(std::max(1L, t.games));
        std::string goal = "", met = "";
        if (mt.riders == 2 && mt.a == 3 && mt.b == 0) goal = "≥ 95 %", met = rate >= 0.95 ? "yes" : "no";
        else if (mt.riders == 2 && mt.a == mt.b + 1) goal = "≥ 65 %", met = rate >= 0.65 ? "yes" : "no";
        else if (mt.riders == 3) goal = "(even: 33 %)";
        std::printf("| %s against %s%s | %d | %ld | %ld : %ld | %.1f %% (%.1f–%.1f) | %ld | %.0f : %.0f | %s | %s |\n",
                    LevelName(mt.a), mt.riders == 3 ? "two of " : "", LevelName(mt.b), mt.riders, t.games, t.wins_a, t.wins_b,
                    100 * rate, 100 * lo, 100 * hi, t.draws, static_cast<double>(t.ticks_a) / static_cast<double>(std::max(1L, t.riders_a)),
                    static_cast<double>(t.ticks_b) / static_cast<double>(std::max(1L, t.riders_b)), goal.c_str(), met.c_str());
    }
    std::printf("\n| level | decisions | mean | p99 | p99.99 | worst | goal (worst) | met | crashes | into a lit pixel with a way out | goal | met |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int l = 1; l <= 3; ++l) {
        const Cost& cost = all.cost[static_cast<std::size_t>(l)];
        std::printf("| %s | %ld | %.1f µs | %.1f µs | %.1f µs | %.1f µs | < 100 µs | %s | %ld | %ld | 0 | %s |\n", LevelName(l), cost.n,
                    cost.sum / static_cast<double>(std::max(1L, cost.n)), cost.Quantile(0.99), cost.Quantile(0.9999), cost.max,
                    cost.max < 100 ? "yes" : "no", all.crash_steps[static_cast<std::size_t>(l)],
                    all.blunders[static_cast<std::size_t>(l)], all.blunders[static_cast<std::size_t>(l)] == 0 ? "yes" : "no");
    }
    std::printf("\n| level | beams | side jumps | barriers |\n|---|---|---|---|\n");
    for (int l = 1; l <= 3; ++l) {
        const auto& mv = all.moves[static_cast<std::size_t>(l)];
        std::printf("| %s | %ld | %ld | %ld |\n", LevelName(l), mv[1], mv[2] + mv[4], mv[3]);
    }
    return 0;
}
