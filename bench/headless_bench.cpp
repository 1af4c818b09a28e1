// Throughput of the headless game: whole games of computer-steered riders
// (for large scripted test suites and for studying the pilot), a whole
// scripted run, and the work of one tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "game.h"
#include "graph.h"
#include "headless.h"
#include "platform.h"
#include "scan.h"
#include "script.h"
#include "system.h"

namespace {

// A headless backend without a script, the keyboard recorded, defaults set.
struct Table {
    headless::HeadlessBackend back{std::vector<headless::Command>{}};
    explicit Table(int players) {
        ResetPlatform();
        SetParams({});
        SetFixedSeed(1);
        backend::install(&back);
        std::int16_t d = 1, mo = 1;
        InitGraph(d, mo, "");
        interpar();
        Initvar();
        Tast_On();
        Randomize();
        player = static_cast<int16>(players);
        for (int k = 1; k <= 3; ++k) name[k] = title1;  // every rider the computer's
    }
    ~Table() {
        Tast_Off();
        backend::install(nullptr);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

// Steps made in a tick: every riding rider's speed / 10.
long StepsOfTick() {
    long n = 0;
    for (int k = 1; k <= 3; ++k)
        if (!boom[k]) n += dati[k][sspeed] / 10;
    return n;
}

void BM_PilotGame(benchmark::State& state) {
    Table table(static_cast<int>(state.range(0)));
    dots = static_cast<int16>(state.range(1) != 0 ? 2 : 1);
    long ticks = 0;
    long steps = 0;
    for (auto _ : state) {
        GameSetup();
        while (live >= 2) {
            steps += StepsOfTick();
            GameTick();
            ++ticks;
        }
        WinnerTable();
        if (total >= 20) total = 0;  // dots grow with the games: keep their number bounded
    }
    state.counters["games/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["ticks/game"] = static_cast<double>(ticks) / static_cast<double>(state.iterations());
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PilotGame)->ArgNames({"players", "dots"})->Args({2, 0})->Args({3, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);

// One tick of a two-rider game, the riders kept alive by a fresh arena when
// they crash: the game's own work between two sleeps.
void BM_Tick(benchmark::State& state) {
    Table table(2);
    GameSetup();
    for (auto _ : state) {
        GameTick();
        if (live < 2) {
            state.PauseTiming();
            GameSetup();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// A whole run from a script: the credit line, the title, names left empty so
// the computer steers all three, one game of three, the winner screen, Esc.
void BM_ScriptedRun(benchmark::State& state) {
    const std::string text =
        "wait 7600\npress Enter\nrelease Enter\nwait 50\n"
        "type p\nwait 50\ntype n\nwait 20\n"
        "press Enter\nwait 20\nrelease Enter\nwait 20\n"
        "press Enter\nwait 20\nrelease Enter\nwait 20\n"
        "press Enter\nwait 20\nrelease Enter\nwait 20\n"
        "type g\nwait 50\ntype g\n"
        "wait 600000\ntype g\nwait 50\npress Esc\nwait 50\nrelease Esc\n";
    std::vector<headless::Command> commands;
    std::string error;
    if (!headless::ParseScript(text, commands, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    long games = 0;
    for (auto _ : state) {
        headless::HeadlessBackend back(commands);
        back.keep_dumps_in_memory(true);
        ResetPlatform();
        SetParams({});
        SetFixedSeed(static_cast<std::uint64_t>(state.iterations()));
        backend::install(&back);
        const int code = RunProgram();
        backend::install(nullptr);
        if (code != 0) {
            state.SkipWithError("the run did not end with 0");
            break;
        }
        games += total;
    }
    state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["games/run"] = static_cast<double>(games) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScriptedRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
